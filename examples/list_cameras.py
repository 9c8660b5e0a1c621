"""Lists the cameras that discovery finds, interface by interface: vendor, model, serial number,
IP and MAC address (GigE Vision), or the connection ID of other kinds.

    python3 list_cameras.py [--timeout MS]
"""

import argparse
import sys

import kelo_python as kelo

KINDS = {kelo.TqDeviceInfoTypeGEV: "GigE Vision", kelo.TqDeviceInfoTypeU3V: "USB3 Vision",
         kelo.TqDeviceInfoTypeUSB: "USB", kelo.TqDeviceInfoTypeDravonProtocol: "Dravon"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--timeout", type=int, default=500, help="milliseconds to wait for answers")
    args = parser.parse_args()

    system = kelo.TqSystem()                  # owned by Python; it owns what it finds
    system.SetDetectionTimeout(args.timeout)
    result = system.Find()                    # blocks for the detection time-out
    if not result.IsOK():
        sys.exit("discovery failed: %s %s" % (result.GetCodeString(), result.GetDescription()))
    print("%d camera(s) found" % system.GetDeviceCount())
    for i in range(system.GetInterfaceCount()):
        interface = system.GetInterface(i)    # borrowed from the system
        if interface.GetDeviceCount() == 0:
            continue
        print("%s:" % interface.GetDisplayID())
        for j in range(interface.GetDeviceCount()):
            info = interface.GetDeviceInfo(j)
            print("  %-11s %s %s, serial %s" % (KINDS.get(info.GetType(), "other"), info.GetVendorName(),
                                                info.GetModelName(), info.GetSerialNumber()))
            if isinstance(info, kelo.TqDeviceInfoGEV):
                print("              IP %s, MAC %s" % (info.GetIPAddress(), info.GetMACAddress()))
            else:
                print("              connect with %s" % info.GetConnectionID())


if __name__ == "__main__":
    main()
