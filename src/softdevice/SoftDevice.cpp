// The software GigE Vision device: TqSoftDeviceGEV (owned by its wrapper) and ITqSoftDeviceGEV
// (the interface handed to event sinks), its identity, statistics and messaging channel.
#include "softdevice/Common.h"

#include "TqSoftDeviceGEV.h"

namespace
{
using namespace kelo::bind;

// ---- the device ------------------------------------------------------------------------------

struct new_TqSoftDeviceGEV : Ctor
{
    // The only constructor among these bindings. The interface, identity, statistics and messaging
    // channel have no new_ function, as their objects are obtained from a device or handed to a
    // sink.
    KELO_FN(new_TqSoftDeviceGEV, METH_NOARGS, nullptr);
    static constexpr auto op = &Construct<TqSoftDeviceGEV>;
};
struct delete_TqSoftDeviceGEV : Dtor<TqSoftDeviceGEV>
{
    // Uses Dtor, whereas the types that belong to a device use SdDtor. Deleting ends the
    // background threads too, as the stop is part of the destruction.
    KELO_FN(delete_TqSoftDeviceGEV, METH_O, " A running device stops first.");
};
// No wrapper of the interface owns its device: only an owned one is deleted.
struct delete_ITqSoftDeviceGEV : SdDtor<ITqSoftDeviceGEV>
{
    KELO_FN(delete_ITqSoftDeviceGEV, METH_O, nullptr);
};

// The help texts are macros so that both device classes share one wording. They must remain string
// literals, since some are joined with others at compile time.
#define SD_DOC_ADDSTREAM                                                                                             \
    "Adds a stream served by a channel source. All streams are added before Start.\n\n"                              \
    ":rtype: TqResult\n:return: TQ_OK, TQ_INVALID_PARAMETER for a null source, TQ_STATE_ERROR when "                 \
    "the device is running, TQ_NOT_SUPPORTED when the maximum stream count is reached."
// The default set is not part of the count. A count of 2 gives three sets: 0, the default, and 1
// and 2. These are the indexes that a user-set notification reports.
#define SD_DOC_USERSETCOUNT                                                                                          \
    "Sets the count of user sets in addition to the default set, at most 256; only before Start.\n\n"               \
    ":rtype: TqResult\n:return: TQ_OK, TQ_INVALID_PARAMETER above the maximum, TQ_STATE_ERROR when running."
// The object bound here is an ITqUserSetNotify, usually a Python subclass, whose
// UserSetStateNotify then receives the state and the index of the set.
#define SD_DOC_USERSETNOTIFY                                                                                         \
    "Binds the object told when a user-set load or save changes state.\n\n:rtype: TqResult\n:return: TQ_OK"
#define SD_DOC_TCP                                                                                                   \
    "Enables the optional TCP transport for GVCP control, the messaging channel and GVSP, beside UDP.\n\n"           \
    ":rtype: TqResult\n:return: TQ_OK"
#define SD_DOC_RTP                                                                                                   \
    "Makes RTP selectable as a stream channel's transmission protocol (RFC 4175 for images, RFC 6184 for "          \
    "H.264), announced by SAP with an SDP descriptor on 224.2.127.254:9875.\n\n:rtype: TqResult\n:return: TQ_OK"
#define SD_DOC_ACTION "Sets the action command handler (only None can be given).\n\n:rtype: TqResult"
// Registration before Start matters for a sink that creates registers or features: those two
// callbacks come inside Start, so a sink registered later has missed them.
#define SD_DOC_REGSINK                                                                                               \
    "Registers an event sink; may be called before Start.\n\n:rtype: TqResult\n:return: TQ_OK, "                     \
    "TQ_INVALID_PARAMETER for a null or already registered sink."
// The rule is narrower than for registering: a sink cannot be taken out while the device is
// running, when callbacks may be under way.
#define SD_DOC_UNREGSINK                                                                                             \
    "Unregisters an event sink, before Start or after Stop.\n\n:rtype: TqResult\n:return: TQ_OK, "                   \
    "TQ_INVALID_PARAMETER for a null sink."
// Because the work is done on background threads, sink callbacks can arrive on a thread other than
// the one that called Start. Streams, user-set count and custom registers must be arranged before
// or during this call.
#define SD_DOC_START                                                                                                 \
    "Starts the device on the interface with the given MAC address; GVCP and GVSP run from background "            \
    "threads until Stop or the device's destruction.\n\n:rtype: TqResult\n:return: TQ_OK, TQ_STATE_ERROR when "     \
    "already running, TQ_INVALID_PARAMETER for an invalid MAC address."
#define SD_DOC_STOP "Stops the device.\n\n:rtype: TqResult\n:return: TQ_OK, TQ_STATE_ERROR when not running."
// W has to be a string literal, as it is joined to the text on both sides:
// SD_DOC_GETTER("statistics") reads "Returns the device's statistics; only available after Start,
// None while not running." Callers therefore have to expect None.
#define SD_DOC_GETTER(W) "Returns the device's " W "; only available after Start, None while not running."
// Unlike the getters above, the file can also be had after a failed Start, which helps to find out
// why the device did not come up.
#define SD_DOC_XML                                                                                                   \
    "Returns the device's GenICam XML file, after Start whether it succeeded or failed.\n\n"                        \
    ":rtype: (TqResult, str)\n:return: TQ_OK, TQ_STATE_ERROR when no file is available yet."

// The operations of both sets: CLS is the self class of the member pointers.
#define SD_FN(CLS, OP, FLAGS, DOC)                                                                                  \
    struct CLS##_##OP : Fn                                                                                           \
    {                                                                                                                \
        KELO_FN(CLS##_##OP, FLAGS, DOC);                                                                             \
        static constexpr auto op = &CLS::OP;                                                                         \
    }
// Defines the 15 operations that both device classes offer, so that the two sets cannot diverge.
// The flags follow the arguments: METH_O where the device is the only one, as for Stop and the
// getters, and METH_VARARGS where more follow. The last struct is written out because it returns a
// tuple of the result and the text, which SD_FN has no place for.
#define SD_SET(CLS)                                                                                                  \
    SD_FN(CLS, AddStream, METH_VARARGS, SD_DOC_ADDSTREAM);                                                           \
    SD_FN(CLS, SetUserSetCount, METH_VARARGS, SD_DOC_USERSETCOUNT);                                                  \
    SD_FN(CLS, SetUserSetNotify, METH_VARARGS, SD_DOC_USERSETNOTIFY);                                                \
    SD_FN(CLS, SetTCPTransportEnabled, METH_VARARGS, SD_DOC_TCP);                                                    \
    SD_FN(CLS, SetRTPProtocolEnabled, METH_VARARGS, SD_DOC_RTP);                                                     \
    SD_FN(CLS, SetActionHandler, METH_VARARGS, SD_DOC_ACTION);                                                       \
    SD_FN(CLS, RegisterEventSink, METH_VARARGS, SD_DOC_REGSINK);                                                     \
    SD_FN(CLS, UnregisterEventSink, METH_VARARGS, SD_DOC_UNREGSINK);                                                 \
    SD_FN(CLS, Start, METH_VARARGS, SD_DOC_START);                                                                   \
    SD_FN(CLS, Stop, METH_O, SD_DOC_STOP);                                                                           \
    SD_FN(CLS, GetInfo, METH_O, SD_DOC_GETTER("identity and GenICam XML header information"));                       \
    SD_FN(CLS, GetRegisterMap, METH_O, SD_DOC_GETTER("register map"));                                               \
    SD_FN(CLS, GetStatistics, METH_O, SD_DOC_GETTER("statistics"));                                                  \
    SD_FN(CLS, GetMessagingChannel, METH_O, SD_DOC_GETTER("messaging channel"));                                     \
    struct CLS##_GetGenICamXMLFile : Fn                                                                              \
    {                                                                                                                \
        KELO_FN(CLS##_GetGenICamXMLFile, METH_O, SD_DOC_XML);                                                        \
        static constexpr auto op = &CLS::GetGenICamXMLFile;                                                          \
        static constexpr Form form = Form::Tuple;                                                                    \
    }

// The macro leaves out its final semicolon, so the one here closes the last struct. The class name
// is pasted into each descriptor, which gives names such as TqSoftDeviceGEV_Start.
SD_SET(TqSoftDeviceGEV);
// The same operations for the interface, which is how a sink's callback sees the device it is
// given. Adding an operation to SD_SET creates both versions, but each still needs its own table
// entry.
SD_SET(ITqSoftDeviceGEV);

// Stands outside SD_SET because it is offered for the concrete class only. Code that holds just
// the interface, such as a sink callback, has no such method.
struct TqSoftDeviceGEV_SetStreamTimestamping : Fn
{
    KELO_FN(TqSoftDeviceGEV_SetStreamTimestamping, METH_VARARGS,
            "On by default; False leaves buffer timestamps untouched when buffers are queued for "
            "transmission. Register and messaging-channel timestamps are not affected.\n\n"
            ":rtype: TqResult\n:return: TQ_OK");
    // A plain member pointer is enough here. No wrapper function is needed when the Python
    // arguments correspond one to one with the C++ ones.
    static constexpr auto op = &TqSoftDeviceGEV::SetStreamTimestamping;
};

// ---- identity ----------------------------------------------------------------------------------

#define SD_INFO(OP, FLAGS, DOC)                                                                                      \
    struct ITqSoftDeviceGEVInfo_##OP : Fn                                                                            \
    {                                                                                                                \
        KELO_FN(ITqSoftDeviceGEVInfo_##OP, FLAGS, DOC);                                                              \
        static constexpr auto op = &ITqSoftDeviceGEVInfo::OP;                                                        \
    }
// The getters take only the object and so use METH_O. The addresses in the texts show where a
// controller reads the same value.
SD_INFO(GetManufacturerName, METH_O, "Manufacturer name (bootstrap register 0x0048).");
SD_INFO(GetModelName, METH_O, "Model name (bootstrap register 0x0068).");
SD_INFO(GetDeviceVersion, METH_O, "Device version (bootstrap register 0x0088).");
// This one lies outside the bootstrap block, in a separate register area, but has the same limit
// of 31 characters as the other version text.
SD_INFO(GetDeviceFirmwareVersion, METH_O, "Device firmware version (register 0x3FFF0100).");
SD_INFO(GetManufacturerInformation, METH_O, "Manufacturer information (bootstrap register 0x00A8).");
SD_INFO(GetSerialNumber, METH_O, "Serial number (bootstrap register 0x00D8).");
// The limit follows from the size of the register: the model name starts at 0x0068, which is 0x20
// or 32 bytes after 0x0048, and one byte is needed for the terminating null. That leaves 31
// characters. A longer name is refused, not cut.
SD_INFO(SetManufacturerName, METH_VARARGS, "Sets the manufacturer name, at most 31 characters.\n\n:rtype: TqResult\n:return: TQ_OK, TQ_INVALID_PARAMETER when too long.");
SD_INFO(SetModelName, METH_VARARGS, "Sets the model name, at most 31 characters.\n\n:rtype: TqResult\n:return: TQ_OK, TQ_INVALID_PARAMETER when too long.");
SD_INFO(SetDeviceVersion, METH_VARARGS, "Sets the device version, at most 31 characters.\n\n:rtype: TqResult\n:return: TQ_OK, TQ_INVALID_PARAMETER when too long.");
SD_INFO(SetDeviceFirmwareVersion, METH_VARARGS, "Sets the device firmware version, at most 31 characters.\n\n:rtype: TqResult\n:return: TQ_OK, TQ_INVALID_PARAMETER when too long.");
// This field is larger than the names: it runs from 0x00A8 to the serial number at 0x00D8, which
// is 0x30 or 48 bytes, so 47 characters and a terminating null.
SD_INFO(SetManufacturerInformation, METH_VARARGS, "Sets the manufacturer information, at most 47 characters.\n\n:rtype: TqResult\n:return: TQ_OK, TQ_INVALID_PARAMETER when too long.");
// The shortest field of the group: 16 bytes including the terminating null, hence 15 characters.
// Longer serial numbers have to be shortened by the caller.
SD_INFO(SetSerialNumber, METH_VARARGS, "Sets the serial number, at most 15 characters.\n\n:rtype: TqResult\n:return: TQ_OK, TQ_INVALID_PARAMETER when too long.");
// The three version parts are read one at a time but set together by SetGenICamXMLVersion.
SD_INFO(GetGenICamXMLVersionMajor, METH_O, "Major version of the GenICam XML file.");
SD_INFO(GetGenICamXMLVersionMinor, METH_O, "Minor version of the GenICam XML file.");
SD_INFO(GetGenICamXMLVersionSubMinor, METH_O, "Subminor version of the GenICam XML file.");
SD_INFO(GetGenICamXMLProductGUID, METH_O, "Product GUID of the GenICam XML file.");
SD_INFO(GetGenICamXMLVersionGUID, METH_O, "Version GUID of the GenICam XML file.");
// The version is written into the file, so it has to be settled first. Once the file exists, a
// change would no longer agree with what controllers download, and the call answers
// TQ_STATE_ERROR.
SD_INFO(SetGenICamXMLVersion, METH_VARARGS, "Sets the GenICam XML file's version, before the file is created.\n\n:rtype: TqResult\n:return: TQ_OK, TQ_STATE_ERROR once the XML file exists.");
// Product and version GUID are set in one call. The 8-4-4-4-12 form means 32 hexadecimal digits
// and 4 hyphens, 36 characters each.
SD_INFO(SetGenICamXMLGUIDs, METH_VARARGS, "Sets the GenICam XML file's product and version GUIDs (8-4-4-4-12 hexadecimal digits), before the file is created.\n\n:rtype: TqResult\n:return: TQ_OK, TQ_INVALID_PARAMETER for an invalid GUID, TQ_STATE_ERROR once the XML file exists.");
// The identity object comes from GetInfo and has no constructor here, so it uses the same kind of
// destructor as the device interface.
struct delete_ITqSoftDeviceGEVInfo : SdDtor<ITqSoftDeviceGEVInfo>
{
    KELO_FN(delete_ITqSoftDeviceGEVInfo, METH_O, nullptr);
};

// ---- statistics ----------------------------------------------------------------------------

#define SD_STAT(OP, DOC)                                                                                             \
    struct ITqSoftDeviceGEVStatistics_##OP : Fn                                                                      \
    {                                                                                                                \
        KELO_FN(ITqSoftDeviceGEVStatistics_##OP, METH_O, DOC);                                                       \
        static constexpr auto op = &ITqSoftDeviceGEVStatistics::OP;                                                  \
    }
// The one entry of this group that changes anything. It shares the macro with the getters because
// it takes no argument but the object itself, and it clears the two maximum values along with the
// totals.
SD_STAT(Reset, "Sets all counters to zero.");
SD_STAT(GetReadMemsReceived, "GVCP read memory commands (READMEM_CMD) received.");
SD_STAT(GetWriteMemsReceived, "GVCP write memory commands (WRITEMEM_CMD) received.");
SD_STAT(GetReadRegsReceived, "GVCP read register commands (READREG_CMD) received.");
SD_STAT(GetWriteRegsReceived, "GVCP write register commands (WRITEREG_CMD) received.");
SD_STAT(GetDiscoveriesReceived, "GVCP discovery commands (DISCOVERY_CMD) received.");
SD_STAT(GetActionCommandsReceived, "GVCP action commands (ACTION_CMD) received.");
SD_STAT(GetForceIpsReceived, "GVCP force IP configuration commands (FORCEIP_CMD) received.");
SD_STAT(GetPacketResendRequestsReceived, "GVCP packet resend commands (PACKETRESEND_CMD) received.");
SD_STAT(GetPendingAcksIssued, "GVCP pending acknowledges (PENDING_ACK) issued.");
// Counts retries over all commands, whereas the next entry keeps the highest number for one
// command. Three commands retried 2, 0 and 3 times add up to 5 here and give 3 there.
SD_STAT(GetRetriesReceived, "GVCP command retries received.");
SD_STAT(GetRetriesReceivedMax, "The most retries received for a single command.");
// From here to GetEventRetriesIssuedMax the direction is reversed: these count what the device
// sends over the messaging channel, while the entries above, apart from pending acknowledges,
// count what it receives.
SD_STAT(GetEventsIssued, "Messaging-channel event commands (EVENT_CMD) issued.");
SD_STAT(GetEventDatasIssued, "Messaging-channel event commands with data (EVENTDATA_CMD) issued.");
SD_STAT(GetEventRetriesIssued, "Retries issued for unacknowledged event or event-data commands.");
// The total and the maximum differ as they do for received retries. A high maximum with a low
// total points to single events that went unanswered, not to general loss.
SD_STAT(GetEventRetriesIssuedMax, "The most retries issued for a single unacknowledged event command.");
SD_STAT(GetSessionsOpened, "Controller sessions opened.");
SD_STAT(GetSessionsClosed, "Controller sessions closed.");
// Tells sessions lost through a missing heartbeat from the closed sessions in general. An event
// sink cannot make that distinction from OnApplicationDisconnect, which is called in both cases
// and receives only the device.
SD_STAT(GetHeartbeatFailedCount, "Controller sessions closed on heartbeat failure.");
SD_STAT(GetGVSPTestPacketsIssued, "GVSP test packets issued.");
// As with the identity object, the statistics are obtained from the device through GetStatistics
// and not constructed from Python.
struct delete_ITqSoftDeviceGEVStatistics : SdDtor<ITqSoftDeviceGEVStatistics>
{
    KELO_FN(delete_ITqSoftDeviceGEVStatistics, METH_O, nullptr);
};

// ---- messaging channel -----------------------------------------------------------------------

struct ITqMessageChannel_IsOpened : Fn
{
    // A controller can close the channel at any time, so True is no promise that the next event
    // goes out. The result of FireEvent still has to be checked.
    KELO_FN(ITqMessageChannel_IsOpened, METH_O,
            "True once a controller has set the messaging channel's destination (MCDA, MCP).");
    static constexpr auto op = &ITqMessageChannel::IsOpened;
};

// The six functions that follow give each accepted argument list its own signature. Those with
// fewer arguments fill in block id 0 and channel index 0xFFFF, the values for an event that
// belongs to no stream.
TqResult FireId(Self<ITqMessageChannel> aChannel, uint16_t aId)
{
    // The casts are needed to pick the overload. A bare 0 could also become a null uint8_t pointer
    // and 0xFFFF a uint32_t length, which would make the call ambiguous with the overload that
    // takes data and a size.
    return aChannel->FireEvent(aId, uint64_t(0), uint16_t(0xFFFF));
}
TqResult FireBlock(Self<ITqMessageChannel> aChannel, uint16_t aId, uint64_t aBlock)
{
    // No casts are needed here: aBlock already has type uint64_t and cannot turn into a pointer,
    // so only the overload without data fits.
    return aChannel->FireEvent(aId, aBlock, 0xFFFF);
}
TqResult FireBlockChannel(Self<ITqMessageChannel> aChannel, uint16_t aId, uint64_t aBlock, uint16_t aIndex)
{
    return aChannel->FireEvent(aId, aBlock, aIndex);
}
// The data are only read by the device.
TqResult FireData(Self<ITqMessageChannel> aChannel, uint16_t aId, SdBytes aData)
{
    // One Python argument supplies both the pointer and the length. With five arguments only the
    // data overload fits, so the bare 0 and 0xFFFF are unambiguous.
    return aChannel->FireEvent(aId, const_cast<uint8_t *>(aData.p), aData.n, 0, 0xFFFF);
}
TqResult FireDataBlock(Self<ITqMessageChannel> aChannel, uint16_t aId, SdBytes aData, uint64_t aBlock)
{
    return aChannel->FireEvent(aId, const_cast<uint8_t *>(aData.p), aData.n, aBlock, 0xFFFF);
}
TqResult FireDataBlockChannel(Self<ITqMessageChannel> aChannel, uint16_t aId, SdBytes aData, uint64_t aBlock,
                              uint16_t aIndex)
{
    // The full form: nothing is filled in, and the caller gives both the block id and the channel
    // index.
    return aChannel->FireEvent(aId, const_cast<uint8_t *>(aData.p), aData.n, aBlock, aIndex);
}
// The Form structs have no KELO_FN and no table entry, because Python does not see them as
// functions. They serve only as candidates of ITqMessageChannel_FireEvent below.
struct FireIdForm : Fn { static constexpr auto op = &FireId; };
struct FireBlockForm : Fn { static constexpr auto op = &FireBlock; };
struct FireBlockChannelForm : Fn { static constexpr auto op = &FireBlockChannel; };
struct FireDataForm : Fn
{
    static constexpr auto op = &FireData;
    // Gives argument 3 the type name of the C++ prototype in place of the helper type SdBytes.
    // Counting starts with the channel as 1, so the id is 2 and the data 3.
    static constexpr ArgSpell spell[] = {{3, "uint8_t *"}};
};
struct FireDataBlockForm : Fn
{
    static constexpr auto op = &FireDataBlock;
    static constexpr ArgSpell spell[] = {{3, "uint8_t *"}};
    // The data are one argument in Python but two in C++, a pointer and a size, so what follows
    // them moves up by one. The block id is the fourth argument of the Python call and the fifth
    // of the prototype.
    static constexpr ArgNum numbers[] = {{4, 5}};
};
struct FireDataBlockChannelForm : Fn
{
    static constexpr auto op = &FireDataBlockChannel;
    static constexpr ArgSpell spell[] = {{3, "uint8_t *"}};
    // Both arguments after the data are shifted: block id from 4 to 5 and channel index from 5 to
    // 6. The channel, the id and the data keep their positions 1 to 3.
    static constexpr ArgNum numbers[] = {{4, 5}, {5, 6}};
};
// Selects one of the six forms from the arguments. Counting the channel, two arguments can only be
// FireIdForm and five only FireDataBlockChannelForm. With three or four, the type of the third
// decides: an integer means a block id, bytes mean data.
struct ITqMessageChannel_FireEvent : Dispatch
{
    // The length rule applies to the data as a whole: 8 bytes are accepted, while 6 bytes or an
    // empty object give TQ_INVALID_PARAMETER. Shorter content has to be padded by the caller.
    KELO_FN(ITqMessageChannel_FireEvent, METH_VARARGS,
            "Sends an event, with or without data, to the controller's messaging-channel destination. "
            "Custom event ids are 0x9000 to 0xFFFF; the block id is 0 and the channel index 0xFFFF for "
            "an event of no stream; data are non-empty and a multiple of 4 bytes long.\n\n"
            ":rtype: TqResult\n:return: TQ_OK, TQ_INVALID_PARAMETER for bad data, TQ_STATE_ERROR while the "
            "channel is closed.");
    using candidates = Candidates<FireIdForm, FireBlockForm, FireDataForm, FireBlockChannelForm, FireDataBlockForm,
                                  FireDataBlockChannelForm>;
    // These are the C++ signatures, so the data forms show a uint32_t size that a Python caller
    // does not pass. Keep the list in step with the candidates when a form is added or removed.
    static constexpr const char *prototypes =
        "    ITqMessageChannel::FireEvent(uint16_t,uint64_t,uint16_t)\n"
        "    ITqMessageChannel::FireEvent(uint16_t,uint64_t)\n"
        "    ITqMessageChannel::FireEvent(uint16_t)\n"
        "    ITqMessageChannel::FireEvent(uint16_t,uint8_t *,uint32_t,uint64_t,uint16_t)\n"
        "    ITqMessageChannel::FireEvent(uint16_t,uint8_t *,uint32_t,uint64_t)\n"
        "    ITqMessageChannel::FireEvent(uint16_t,uint8_t *,uint32_t)\n";
};
struct delete_ITqMessageChannel : SdDtor<ITqMessageChannel>
{
    KELO_FN(delete_ITqMessageChannel, METH_O, nullptr);
};

} // namespace

// The offset identifies the table and does not count entries: this one has 34, yet the next begins
// at 10. The constructor and SetStreamTimestamping appear for the concrete class only; the other
// operations are listed once per class.
KELO_TABLE(kelo::kAreaSoftDevice + 0, new_TqSoftDeviceGEV, delete_TqSoftDeviceGEV, TqSoftDeviceGEV_AddStream,
           TqSoftDeviceGEV_SetUserSetCount, TqSoftDeviceGEV_SetUserSetNotify, TqSoftDeviceGEV_SetTCPTransportEnabled,
           TqSoftDeviceGEV_SetRTPProtocolEnabled, TqSoftDeviceGEV_SetStreamTimestamping,
           TqSoftDeviceGEV_SetActionHandler, TqSoftDeviceGEV_RegisterEventSink, TqSoftDeviceGEV_UnregisterEventSink,
           TqSoftDeviceGEV_Start, TqSoftDeviceGEV_Stop, TqSoftDeviceGEV_GetInfo, TqSoftDeviceGEV_GetRegisterMap,
           TqSoftDeviceGEV_GetStatistics, TqSoftDeviceGEV_GetMessagingChannel, TqSoftDeviceGEV_GetGenICamXMLFile,
           delete_ITqSoftDeviceGEV, ITqSoftDeviceGEV_AddStream, ITqSoftDeviceGEV_SetUserSetCount,
           ITqSoftDeviceGEV_SetUserSetNotify, ITqSoftDeviceGEV_SetTCPTransportEnabled,
           ITqSoftDeviceGEV_SetRTPProtocolEnabled, ITqSoftDeviceGEV_SetActionHandler,
           ITqSoftDeviceGEV_RegisterEventSink, ITqSoftDeviceGEV_UnregisterEventSink, ITqSoftDeviceGEV_Start,
           ITqSoftDeviceGEV_Stop, ITqSoftDeviceGEV_GetInfo, ITqSoftDeviceGEV_GetRegisterMap,
           ITqSoftDeviceGEV_GetStatistics, ITqSoftDeviceGEV_GetMessagingChannel, ITqSoftDeviceGEV_GetGenICamXMLFile);

// Lists the objects reached through a device: identity, statistics and messaging channel.
// FireEvent appears once, as the dispatching entry, and the forms behind it are left out. An
// SD_INFO or SD_STAT line has no effect for Python until its struct is named here.
KELO_TABLE(kelo::kAreaSoftDevice + 10, ITqSoftDeviceGEVInfo_GetManufacturerName, ITqSoftDeviceGEVInfo_GetModelName,
           ITqSoftDeviceGEVInfo_GetDeviceVersion, ITqSoftDeviceGEVInfo_GetDeviceFirmwareVersion,
           ITqSoftDeviceGEVInfo_GetManufacturerInformation, ITqSoftDeviceGEVInfo_GetSerialNumber,
           ITqSoftDeviceGEVInfo_SetManufacturerName, ITqSoftDeviceGEVInfo_SetModelName,
           ITqSoftDeviceGEVInfo_SetDeviceVersion, ITqSoftDeviceGEVInfo_SetDeviceFirmwareVersion,
           ITqSoftDeviceGEVInfo_SetManufacturerInformation, ITqSoftDeviceGEVInfo_SetSerialNumber,
           ITqSoftDeviceGEVInfo_GetGenICamXMLVersionMajor, ITqSoftDeviceGEVInfo_GetGenICamXMLVersionMinor,
           ITqSoftDeviceGEVInfo_GetGenICamXMLVersionSubMinor, ITqSoftDeviceGEVInfo_GetGenICamXMLProductGUID,
           ITqSoftDeviceGEVInfo_GetGenICamXMLVersionGUID, ITqSoftDeviceGEVInfo_SetGenICamXMLVersion,
           ITqSoftDeviceGEVInfo_SetGenICamXMLGUIDs, delete_ITqSoftDeviceGEVInfo, ITqSoftDeviceGEVStatistics_Reset,
           ITqSoftDeviceGEVStatistics_GetReadMemsReceived, ITqSoftDeviceGEVStatistics_GetWriteMemsReceived,
           ITqSoftDeviceGEVStatistics_GetReadRegsReceived, ITqSoftDeviceGEVStatistics_GetWriteRegsReceived,
           ITqSoftDeviceGEVStatistics_GetDiscoveriesReceived, ITqSoftDeviceGEVStatistics_GetActionCommandsReceived,
           ITqSoftDeviceGEVStatistics_GetForceIpsReceived, ITqSoftDeviceGEVStatistics_GetPacketResendRequestsReceived,
           ITqSoftDeviceGEVStatistics_GetPendingAcksIssued, ITqSoftDeviceGEVStatistics_GetRetriesReceived,
           ITqSoftDeviceGEVStatistics_GetRetriesReceivedMax, ITqSoftDeviceGEVStatistics_GetEventsIssued,
           ITqSoftDeviceGEVStatistics_GetEventDatasIssued, ITqSoftDeviceGEVStatistics_GetEventRetriesIssued,
           ITqSoftDeviceGEVStatistics_GetEventRetriesIssuedMax, ITqSoftDeviceGEVStatistics_GetSessionsOpened,
           ITqSoftDeviceGEVStatistics_GetSessionsClosed, ITqSoftDeviceGEVStatistics_GetHeartbeatFailedCount,
           ITqSoftDeviceGEVStatistics_GetGVSPTestPacketsIssued, delete_ITqSoftDeviceGEVStatistics,
           ITqMessageChannel_FireEvent, ITqMessageChannel_IsOpened, delete_ITqMessageChannel);
