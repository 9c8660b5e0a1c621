"""Helpers of the device suites."""

import kelo_python as k


def find(system, timeout=300):
    system.SetDetectionTimeout(timeout)
    assert system.Find().IsOK()
    return [system.GetDeviceInfo(i) for i in range(system.GetDeviceCount())]


def gev_at(infos, ip):
    for i in infos:
        if isinstance(i, k.TqDeviceInfoGEV) and str(i.GetIPAddress()) == ip:
            return i
    return None


def of_type(infos, kind):
    return [i for i in infos if i.GetType() == kind]
