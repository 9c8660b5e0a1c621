"""The session and IP configuration records."""

import socket
import threading

import pytest

import kelo_python as k
import _kelo_python as m


def test_new_records_are_empty():
    rec = k.TqSessionInfo()
    assert (str(rec.mName), str(rec.mAddress), rec.mPort, str(rec.mLocalAddress)) == ("", "", 0, "")
    cfg = k.IPConfig()
    assert (cfg.mIPAddress, cfg.mSubnetMask) == ("", "")


def test_session_string_members_take_tqstring_wrappers_only():
    rec = k.TqSessionInfo()
    with pytest.raises(TypeError, match=r"^in method 'TqSessionInfo_mName_set', argument 2 of type 'TqString \*'$"):
        m.TqSessionInfo_mName_set(rec, "abc")
    with pytest.raises(ValueError, match=r"^invalid null reference in method 'TqSessionInfo_mAddress_set', "
                                         r"argument 2 of type 'TqString \*'$"):
        m.TqSessionInfo_mAddress_set(rec, None)
    value = k.TqString("abc")
    rec.mName = value
    assert str(rec.mName) == "abc" and str(value) == "abc"
    # The getter wraps the member itself: it sees later changes of the record.
    member = rec.mLocalAddress
    rec.mLocalAddress = k.TqString("10.0.0.1")
    assert str(member) == "10.0.0.1"


@pytest.mark.parametrize("value, exc", [(65535, None), (0, None), (65536, OverflowError), (-1, OverflowError),
                                        (1.0, TypeError)])
def test_session_port_is_a_uint16(value, exc):
    rec = k.TqSessionInfo()
    if exc is None:
        rec.mPort = value
        assert rec.mPort == value
    else:
        with pytest.raises(exc, match=r"^in method 'TqSessionInfo_mPort_set', argument 2 of type 'uint16_t'$"):
            rec.mPort = value
        assert rec.mPort == 0


def test_ip_config_members_are_text():
    cfg = k.IPConfig()
    with pytest.raises(ValueError, match=r"^invalid null reference in method 'IPConfig_mIPAddress_set', "
                                         r"argument 2 of type 'std::string const &'$"):
        cfg.mIPAddress = None
    with pytest.raises(TypeError, match=r"^in method 'IPConfig_mIPAddress_set', argument 2 of type "
                                        r"'std::string const &'$"):
        cfg.mIPAddress = 5
    cfg.mSubnetMask = "Maske \u00fc\u20ac"
    assert cfg.mSubnetMask == "Maske \u00fc\u20ac"
    cfg.mIPAddress = "192.168.1.114"
    assert cfg.mIPAddress == "192.168.1.114"


def test_missing_record_reads_and_writes_nothing():
    for getter in (m.TqSessionInfo_mName_get, m.TqSessionInfo_mPort_get, m.IPConfig_mIPAddress_get,
                   m.IPConfig_mSubnetMask_get):
        assert getter(None) is None
    assert m.TqSessionInfo_mPort_set(None, 5) is None
    assert m.IPConfig_mSubnetMask_set(None, "x") is None
    with pytest.raises(TypeError, match=r"^in method 'IPConfig_mIPAddress_get', argument 1 of type "
                                        r"'TqSystemLib::IPConfig \*'$"):
        m.IPConfig_mIPAddress_get(k.TqSessionInfo())


def test_session_record_is_filled_in_place(private_network):
    sdp = b"v=0\r\ns=P8Session\r\nc=IN IP4 239.255.8.1/32\r\nm=video 5006 RTP/AVP 96\r\n"
    packet = bytes([0x20, 0, 0x12, 0x34]) + socket.inet_aton("127.0.0.1") + b"application/sdp\0" + sdp
    stop = threading.Event()

    def announce():
        out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        out.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
        while not stop.is_set():
            out.sendto(packet, ("224.2.127.254", 9875))
            stop.wait(0.05)
        out.close()

    t = threading.Thread(target=announce)
    t.start()
    try:
        s = k.TqSystem()
        s.SetDetectionTimeout(300)
        rec = k.TqSessionInfo()
        name = rec.mName                      # a wrapper of the member, taken before the call
        assert s.DiscoverSessions() == 1
    finally:
        stop.set()
        t.join()
    assert s.GetSessionInfo(0, rec).IsOK()
    assert str(name) == "P8Session"
    assert (str(rec.mAddress), rec.mPort, str(rec.mLocalAddress)) == ("239.255.8.1", 5006, "127.0.0.1")
    assert not s.GetSessionInfo(1, rec).IsOK()
