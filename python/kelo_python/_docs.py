"""What each proxy class is and how a program gets one: the class docstrings' first paragraphs.

The ownership paragraph of each docstring is added from the class index (constructible or not,
callback class or not) unless the entry here gives its own as a third item.
"""

OWNED = ("Ownership: an object made by calling the class is owned by Python and deleted when it is "
         "collected. Objects of this class that the SDK hands out are borrowed: they are valid only "
         "while the object they came from lives, and collecting them frees nothing.")
BORROWED = ("Ownership: always borrowed from the SDK. Valid only while the object it came from lives; "
            "collecting it frees nothing.")
CALLBACKS = ("Ownership: the subclass instance owns its native side. Keep it alive while the SDK may "
             "call it. Once the SDK has called it, the instance and its native side keep each other "
             "alive until it is deleted explicitly with _kelo_python.delete_{name}(obj).")
FREE = ("Ownership: borrowed. {made} makes one that lives until you pass it to {free}; delete it "
        "only after everything made over it (streams, pipelines, adapters) is gone.")

# name: (what it is, how to get one[, ownership])
CLASSES = {
    # Results, strings, logging
    'TqResult': ("The SDK's result: a code (TQ_OK, TQ_TIMEOUT, ...), an operating-system code, an "
                 "internal code and an optional description.",
                 "Nearly every call returns one, alone or first in a [TqResult, value] list or a tuple. "
                 "Test it with IsOK() (or IsFailure(), GetCode() == TQ_...): the object itself is always "
                 "true. TqResult(code[, description]) makes one.",
                 "Ownership: every result the SDK returns is a new object owned by Python."),
    'TqString': ("The SDK's string. str(s) gives its text; every function that takes a TqString also "
                 "takes a str.",
                 "TqString(text). Getters such as GetVendorName() return new ones (owned); values given "
                 "to callbacks are borrowed and valid only during the call."),
    'TqLogger': ("A named logger. LogDebug/LogInfo/LogWarning/LogError/LogCritical(file, line, function, "
                 "message) make a record that every receiving TqLogSink gets, when its level is at least "
                 "the logger's priority (SetLogPriority).",
                 "TqLogger(name)."),
    'TqLogSink': ("Receives the log records of every TqLogger of the process, the SDK's own (logger name "
                  "\"TqSDK\") included: Log(level, file, line, function, message, logger) is called on "
                  "the thread that logs, with texts as str or None.",
                  "Subclass it, define Log, and construct the subclass: it receives from then on."),
    # Discovery and devices
    'TqSystem': ("The starting point of discovery: Find() lists the interfaces (network adapters, USB "
                 "host controllers) and the devices on them.",
                 "TqSystem(); then SetDetectionTimeout(ms), Find(), GetInterface(i) / GetDeviceInfo(i). "
                 "The interfaces and device information it hands out belong to it: keep the system alive "
                 "while you use them."),
    'TqInterface': ("A network adapter or USB host controller of the machine, with the devices found "
                    "on it.",
                    "TqSystem.GetInterface(i), as its own kind (TqNetworkAdapter, TqUSBHostController).",
                    "Ownership: borrowed from the system. Copy() makes a copy that you free with "
                    "_kelo_python.delete_TqInterface(copy)."),
    'TqNetworkAdapter': ("A network adapter: its name, addresses and the GigE Vision devices found "
                         "on it.",
                         "TqSystem.GetInterface(i) after Find()."),
    'TqUSBHostController': ("A USB host controller and the USB3 Vision devices found on it.",
                            "TqSystem.GetInterface(i) after Find() (simulated controllers appear when "
                            "KELO_SIM_DEVICES is set)."),
    'TqDeviceInfo': ("What discovery reports of one device: vendor, model, serial number, IDs and its "
                     "kind (GetType(): TqDeviceInfoTypeGEV, ...U3V, ...USB, ...DravonProtocol).",
                     "TqSystem.GetDeviceInfo(i) or TqInterface.GetDeviceInfo(i); GigE Vision devices "
                     "come as TqDeviceInfoGEV, every other kind as TqDeviceInfo. Pass it to "
                     "TqDevice.CreateAndConnect and TqStream.CreateAndOpen.",
                     "Ownership: borrowed from the system that found it. Copy() makes a copy that you "
                     "free with _kelo_python.delete_TqDeviceInfo(copy)."),
    'TqDeviceInfoGEV': ("What discovery reports of a GigE Vision device: beside the common fields its "
                        "IP address, subnet mask, gateway, MAC address and IP configuration options.",
                        "TqSystem.GetDeviceInfo(i) after Find(); TqDeviceInfoGEV() makes an empty one."),
    'TqDeviceInfoU3V': ("What is known of a USB3 Vision device: GUID, speeds, versions.",
                        "TqDeviceInfoU3V() makes an empty one; discovery reports USB3 Vision devices as "
                        "plain TqDeviceInfo objects."),
    'TqDeviceInfoUSB': ("What is known of a plain USB device (found, not connectable).",
                        "TqDeviceInfoUSB() makes an empty one; discovery reports such devices as plain "
                        "TqDeviceInfo objects."),
    'TqDeviceInfoDravonProtocol': ("What is known of a device behind the maker's own network driver "
                                   "(Dravon protocol).",
                                   "TqDeviceInfoDravonProtocol() makes an empty one; discovery reports "
                                   "such devices as plain TqDeviceInfo objects."),
    'TqSessionInfo': ("A record of one stream session that TqSystem.DiscoverSessions found: mName, "
                      "mAddress, mPort, mLocalAddress.",
                      "TqSessionInfo(), filled by TqSystem.GetSessionInfo(i, record)."),
    'IPConfig': ("An IP address and subnet mask pair (mIPAddress, mSubnetMask, as str).",
                 "IPConfig()."),
    'TqDevice': ("A connected camera: its features (GetParameters()), memory, payload size, event "
                 "sinks and thread priorities.",
                 "TqDevice.CreateAndConnect(info or address) returns (TqResult, device), the device as "
                 "its own kind (TqDeviceGEV, TqDeviceU3V).",
                 FREE.format(made="CreateAndConnect", free="TqDevice.Free(device)")),
    'TqDeviceGEV': ("A GigE Vision camera: beside TqDevice its registers, its IP and MAC addresses and "
                    "its stream channels. Before streaming, point the channel at your stream with "
                    "SetStreamDestination(stream.GetLocalIPAddress(), stream.GetLocalPort()).",
                    "TqDevice.CreateAndConnect(...) for a GigE Vision device; or TqDeviceGEV() and "
                    "Connect(info or address).",
                    "Ownership: from CreateAndConnect, borrowed: it lives until TqDevice.Free(device). "
                    "Made by TqDeviceGEV(), owned by Python and deleted when collected."),
    'TqDeviceU3V': ("A USB3 Vision camera (simulated on this system, see KELO_SIM_DEVICES).",
                    "TqDevice.CreateAndConnect(info) for a USB3 Vision device; or TqDeviceU3V() and "
                    "Connect(info or GUID).",
                    "Ownership: from CreateAndConnect, borrowed: it lives until TqDevice.Free(device). "
                    "Made by TqDeviceU3V(), owned by Python and deleted when collected."),
    'TqDeviceDravonProtocol': ("The static operations for devices behind the maker's own network driver "
                               "(SetIPConfiguration).",
                               "Not constructed: call its static operations on the class."),
    'TqDeviceEventSink': ("Receives a device's notifications: OnLinkDisconnected(device), "
                          "OnEvent(device, event_id, channel, block_id, timestamp, data), "
                          "OnEventGenICam(device, event_id, channel, block_id, timestamp, features), "
                          "OnCmdLinkRead((data, address)), OnCmdLinkWrite((data, address)).",
                          "Subclass it, override what you need, construct the subclass and pass it to "
                          "device.RegisterEventSink(sink). Data arrays are views valid during the call."),
    'TqDeviceAdapter': ("A device seen through one simple interface: features by name, registers, "
                        "memory and events, for GigE Vision and USB3 Vision alike.",
                        "TqDeviceAdapter(device); the device must outlive it."),
    'TqDeviceSerialPort': ("A serial port (UART) of a device, reached through its registers.",
                           "TqDeviceSerialPort(), then Open(adapter, port)."),
    # Features
    'TqGenParameterArray': ("A device's GenICam features: read and write them by name "
                            "(GetIntegerValue('Width') -> [TqResult, value], SetIntegerValue('Width', "
                            "640) -> TqResult, ExecuteCommand('AcquisitionStart')), or get a feature "
                            "object with Get(name or index).",
                            "device.GetParameters() (None while not connected), "
                            "device.GetCommunicationParameters(), stream.GetParameters().",
                            "Ownership: arrays from devices and streams are borrowed: valid while that "
                            "device or stream lives. TqGenParameterArray() makes an empty one, owned by "
                            "Python."),
    'TqGenParameter': ("One GenICam feature: name, kind, access flags, category, text value "
                       "(ToString/FromString), selectors.",
                       "features.Get(name or index), which gives the most-derived kind (TqGenInteger, "
                       "TqGenFloat, TqGenEnum, TqGenBoolean, TqGenString, TqGenCommand, TqGenRegister) "
                       "or TqGenParameter for other nodes."),
    'TqGenInteger': ("An integer feature: GetValue() -> [TqResult, int], SetValue(int), "
                     "GetMin/GetMax/GetIncrement, unit and representation.",
                     "features.Get(name) or features.GetInteger(name)."),
    'TqGenFloat': ("A floating-point feature: GetValue() -> [TqResult, float], SetValue(number), "
                   "GetMin/GetMax, unit.",
                   "features.Get(name) or features.GetFloat(name)."),
    'TqGenEnum': ("An enumeration feature: GetValueString/GetValueInt, SetValue(name or int), its "
                  "entries (GetEntriesCount, GetEntryByIndex/Name/Value).",
                  "features.Get(name) or features.GetEnum(name)."),
    'TqGenEnumEntry': ("One entry of an enumeration feature: name, value, availability.",
                       "enum.GetEntryByIndex(i), GetEntryByName(name), GetEntryByValue(value)."),
    'TqGenBoolean': ("A boolean feature: GetValue() -> [TqResult, bool], SetValue(True or False).",
                     "features.Get(name) or features.GetBoolean(name)."),
    'TqGenString': ("A string feature: GetValue() -> [TqResult, str], SetValue(text), GetMaxLength().",
                    "features.Get(name) or features.GetString(name)."),
    'TqGenCommand': ("A command feature: Execute() -> TqResult, IsDone().",
                     "features.Get(name) or features.GetCommand(name)."),
    'TqGenRegister': ("A register feature: raw bytes, GetLength(), Get(bytearray, length), "
                      "Set(bytes, length).",
                      "features.Get(name) or features.GetRegister(name)."),
    'TqGenCategory': ("A feature category (a named group of the feature tree). A feature names its "
                      "category with GetCategory(); how categories nest is in the device's GenICam XML "
                      "(device.DumpGenICamXML(path)).",
                      "features.GetCategory(index or name), GetCategoryCount()."),
    'TqGenParameterList': ("An ordered list of features with a cursor (GetFirst, GetNext, GetItem). "
                           "len() and iteration work.",
                           "TqGenParameterList(); lists given to callbacks (OnEventGenICam) are "
                           "borrowed and valid during the call."),
    'TqGenStateStack': ("Sets features through itself and restores every value it set, the last one "
                        "first, when it is deleted.",
                        "TqGenStateStack(features); the feature array must outlive it."),
    'TqGenEventSink': ("The SDK's interface for feature update notifications (a TqDeviceAdapter is "
                       "one).",
                       "Not constructed from Python."),
    # Buffers and images
    'TqBuffer': ("A data buffer: the memory a stream fills and a channel source sends, with its "
                 "payload (GetImage(), GetRawData(), GetChunkData(), GetMultiPartContainer()), block "
                 "ID, timestamp, operation result and packet statistics.",
                 "TqBuffer() then Alloc(size) or Attach(uint8 array); streams and pipelines hand "
                 "buffers back from RetrieveBuffer/RetrieveNextBuffer (borrowed).",
                 "Ownership: TqBuffer() is owned by Python and deleted when collected; keep it alive "
                 "while a stream holds it. Buffers handed back by streams, pipelines and callbacks are "
                 "borrowed: valid while their owner keeps them (a pipeline's until ReleaseBuffer)."),
    'TqImage': ("The image inside a buffer: geometry, pixel type, paddings, and the pixels as a numpy "
                "view (GetDataPointer(), shaped (height, width) or (height, width, channels)).",
                "buffer.GetImage(). Alloc(width, height, pixel_type) gives a buffer image its own "
                "memory; the view is valid while that memory is."),
    'ITqImage': ("The image interface shared by buffer images and multi-part sections: geometry, pixel "
                 "type, and GetDataPointer(), a numpy view of the pixels (no copy).",
                 "buffer.GetImage(), section.GetImage()."),
    'ITqImageJPEG': ("A JPEG image inside a buffer or multi-part section: its data as a uint8 view.",
                     "section.GetJPEG()."),
    'TqRawData': ("The raw (non-image) payload of a buffer.",
                  "buffer.GetRawData()."),
    'TqChunkData': ("The chunk payload of a buffer.",
                    "buffer.GetChunkData()."),
    'ITqChunkData': ("Chunk access shared by buffers and chunk payloads: chunk count, IDs, sizes and "
                     "the bytes of each chunk.",
                     "A TqBuffer is one; buffer.GetChunkData()."),
    'ITqMultiPartContainer': ("A multi-part payload: its parts (reader) and how to build it (writer).",
                              "buffer.GetMultiPartContainer()."),
    'ITqMultiPartContainerReader': ("Reads the parts of a multi-part payload: GetPartCount(), "
                                    "GetPart(i).",
                                    "buffer.GetMultiPartContainer()."),
    'ITqMultiPartContainerWriter': ("Builds a multi-part payload: AddImagePart, AddChunkPart, "
                                    "AllocAllParts, ...",
                                    "buffer.GetMultiPartContainer()."),
    'ITqMultiPartSection': ("One part of a multi-part payload: its kind, image, JPEG, chunks and data "
                            "view.",
                            "container.GetPart(i)."),
    'TqBufferConverter': ("Converts images between pixel types (Bayer demosaicing, colour, mono, bit "
                          "depths). The destination buffer's image pixel type, set before the call, "
                          "selects the target: Convert(source, destination) -> (TqResult, "
                          "destination).",
                          "TqBufferConverter([threads])."),
    'TqBufferConverterRGBFilter': ("Gains and offsets per colour applied by a converter "
                                   "(SetRGBFilter); WhiteBalance(buffer) computes gains.",
                                   "TqBufferConverterRGBFilter()."),
    'TqCompressionFilter': ("Compresses an image buffer into another buffer (encoding "
                            "TqEncodingKRV1): Execute(input, output) -> (TqResult, output).",
                            "TqCompressionFilter()."),
    'TqDecompressionFilter': ("Gives back the image of a buffer made by TqCompressionFilter: "
                              "Execute(input, output) -> (TqResult, output).",
                              "TqDecompressionFilter()."),
    'TqFPSStabilizer': ("Paces a display: IsTimeToDisplay(fps) says whether to show the frame at "
                        "hand so that at most fps frames a second are shown; GetAverage() the rate "
                        "shown.",
                        "TqFPSStabilizer()."),
    # Streams
    'TqStream': ("A stream receiver: you lend it buffers (QueueBuffer) and take them back filled "
                 "(RetrieveBuffer(timeout) -> [TqResult, buffer, operation result]).",
                 "TqStream.CreateAndOpen(info or address) returns (TqResult, stream) of the device's "
                 "kind (TqStreamGEV, TqStreamU3V); or construct a kind and Open(...).",
                 FREE.format(made="CreateAndOpen", free="TqStream.Free(stream)")),
    'TqStreamGEV': ("A GigE Vision stream receiver. It listens on GetLocalIPAddress():"
                    "GetLocalPort(); the camera sends there only once told with "
                    "device.SetStreamDestination(...). It reads through the kernel's packet ring "
                    "when the process may (CAP_NET_RAW), else through its socket; the feature "
                    "GetParameters()['ReceiverPath'] says which.",
                    "TqStream.CreateAndOpen(info or address), or TqStreamGEV() and Open(...).",
                    "Ownership: from CreateAndOpen, borrowed: it lives until TqStream.Free(stream). "
                    "Made by TqStreamGEV(), owned by Python and deleted when collected."),
    'TqStreamU3V': ("A USB3 Vision stream receiver (simulated cameras, see KELO_SIM_DEVICES).",
                    "TqStream.CreateAndOpen(info), or TqStreamU3V() and Open(...).",
                    "Ownership: from CreateAndOpen, borrowed: it lives until TqStream.Free(stream). "
                    "Made by TqStreamU3V(), owned by Python and deleted when collected."),
    'TqStreamRTP': ("An RTP stream receiver (RFC 4175 images or H.264, over UDP or from an RTP server "
                    "over TCP).",
                    "TqStreamRTP(), PrepareFor(...) or PrepareForH264(), then Open(...) or OpenTCP(...)."),
    'TqPipeline': ("Keeps a pool of buffers queued in a stream on a thread of its own: Start(), "
                   "RetrieveNextBuffer(timeout) -> (TqResult, buffer, operation result), "
                   "ReleaseBuffer(buffer), Stop().",
                   "TqPipeline(stream); the stream must stay open while the pipeline exists.",
                   "Ownership: owned by Python; deleting it deletes its buffers, so delete it before "
                   "the stream and use no buffer of it afterwards. Buffers it hands out are borrowed "
                   "until ReleaseBuffer."),
    'TqPipelineEventSink': ("Receives a pipeline's notifications: OnStart, OnStop, OnReset (on the "
                            "calling thread), OnBufferCreated, OnBufferDeleted, OnBufferReady, "
                            "OnBufferTooSmall (on the pipeline's thread).",
                            "Subclass it, construct the subclass and pass it to "
                            "pipeline.RegisterEventSink(sink)."),
    # Software device
    'TqSoftDeviceGEV': ("A software GigE Vision camera served by this process: add image sources "
                        "(AddStream), optional sinks, then Start(mac) and Stop(). It answers on "
                        "the address in the environment variable KELO_SOFTDEVICE_ADDRESS (default "
                        "127.0.0.1) when started with the loopback MAC 00:00:00:00:00:00.",
                        "TqSoftDeviceGEV(). Sources and sinks given to it stay yours: keep them alive "
                        "until Stop()."),
    'ITqSoftDeviceGEV': ("The software device as its callbacks see it.",
                         "Passed to ITqSoftDeviceGEVEventSink callbacks; a TqSoftDeviceGEV is one."),
    'ITqSoftDeviceGEVInfo': ("The software device's identity: manufacturer, model, serial number, "
                             "versions, GenICam XML version and GUIDs.",
                             "device.GetInfo() (None before Start; live from the start of Start, so "
                             "creation callbacks can set it)."),
    'ITqSoftDeviceGEVStatistics': ("Counters of the software device's control traffic.",
                                   "device.GetStatistics() (None before Start)."),
    'ITqMessageChannel': ("The software device's messaging channel: FireEvent(...) sends an event to "
                          "the controller.",
                          "device.GetMessagingChannel() (None before Start)."),
    'ITqSoftDeviceGEVEventSink': ("Receives the software device's notifications: "
                                  "OnCreateCustomRegisters(device, factory) and "
                                  "OnCreateCustomGenApiFeatures(device, factory) inside Start, "
                                  "OnApplicationConnect/Disconnect, OnControlChannelStart/Stop, "
                                  "OnDeviceResetFull/Network on the device's threads.",
                                  "Subclass it, construct the subclass and pass it to "
                                  "device.RegisterEventSink(sink) before Start."),
    'ITqUserSetNotify': ("Told when a user set is loaded or saved: UserSetStateNotify(state, index) "
                         "answers a TqResult or an int code.",
                         "Subclass it, construct the subclass and pass it to "
                         "device.SetUserSetNotify(notify)."),
    'ITqRegister': ("A register of the software device: read and write it as bytes, 32-bit ints, "
                    "floats or strings (values are big-endian on the wire).",
                    "registers.GetRegisterByAddress(address) or GetRegisterByIndex(i); the hooks of an "
                    "ITqRegisterEventSink receive them."),
    'ITqRegisterInfo': ("What a register is: name, address, length, access.",
                        "An ITqRegister is one."),
    'ITqRegisterMap': ("Every register of a running software device; Lock()/Release() keep the "
                       "controller out while you change several.",
                       "device.GetRegisterMap() (None before Start), and the creation callbacks' "
                       "first argument."),
    'ITqRegisterFactory': ("Makes custom registers while the software device starts: "
                           "AddRegister(name, address, length, access[, sink]), AddByteArray(...).",
                           "Given to OnCreateCustomRegisters and CreateRegisters; valid only during "
                           "that call."),
    'ITqRegisterStore': ("Saves or loads one register for a user set (Persist(register, suffix)).",
                         "Given to ITqRegisterEventSink.Persist."),
    'ITqRegisterEventSink': ("Hooks of a custom register: PreRead, PostRead, PreWrite, PostWrite "
                             "(register) and Persist(register, store); the Pre hooks answer a "
                             "TqResult or int code (not OK refuses the access).",
                             "Subclass it, construct the subclass and pass it to "
                             "factory.AddRegister(..., sink) or register.AddEventSink(sink)."),
    'ITqGenApiFactory': ("Makes custom GenICam features while the software device starts: the Set... "
                         "and Add... calls describe the next feature, a Create... call makes it "
                         "(CreateInteger(register, min, max), CreateFloat, CreateEnum, ...).",
                         "Given to OnCreateCustomGenApiFeatures and CreateGenApiFeatures; valid only "
                         "during that call."),
    'ITqStreamingChannelSource': ("The image source of one stream of a software device, written in "
                                  "Python: every query (GetWidth, GetPixelType, GetSupportedPixelType, "
                                  "...), setting and the buffer cycle (AllocBuffer, QueueBuffer, "
                                  "RetrieveBuffer, AbortQueuedBuffers, FreeBuffer) are yours to "
                                  "define.",
                                  "Subclass it, define the operations, construct the subclass and "
                                  "pass it to device.AddStream(source) before Start. "
                                  "TqStreamingChannelSourceDefault does most of the work for you."),
    'TqStreamingChannelSourceDefault': ("A ready-made image source of a software device: geometry, "
                                        "pixel types, chunks and buffers come from the SDK; a subclass "
                                        "defines QueueBuffer(buffer) and RetrieveBuffer(slot) -> "
                                        "(result, buffer or None), and overrides what else it wants. "
                                        "Its buffers keep the geometry of Start: re-allocate a buffer's "
                                        "image when GetWidth(), GetHeight() or GetPixelType() changed.",
                                        "Subclass it, call super().__init__(width, height, pixel_type, "
                                        "buffer_count), and pass the instance to device.AddStream."),
}
