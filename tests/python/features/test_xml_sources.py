"""A device's GenICam XML read from a file of this host (a File URL), with features that take a
register's length (pLength) and a chunk port's ID (pChunkID) from other features, end to end
against the independent peer's fake camera. Its first URL register is writable, so the test
points it at a file; the file is the fake's own description plus those features, over the
fake's own memory."""

import struct
import subprocess

import numpy as np
import pytest

import kelo_python as k

from feature_helpers import FAKE, TOOL, _add_address, _connect, _stop, fake_description, only_loopback

IP = "127.0.31.41"

EXTRAS = """
  <Integer Name="KeloSerialLength" NameSpace="Custom"><Value>4</Value></Integer>
  <StringReg Name="KeloSerialHead" NameSpace="Custom">
    <Address>0xd8</Address>
    <pLength>KeloSerialLength</pLength>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
  </StringReg>
  <Integer Name="KeloChunkSelector" NameSpace="Custom"><Value>0x4b01</Value></Integer>
  <Port Name="KeloChunkPort" NameSpace="Custom"><pChunkID>KeloChunkSelector</pChunkID></Port>
  <IntReg Name="KeloChunkValue" NameSpace="Custom">
    <Address>0</Address>
    <Length>4</Length>
    <AccessMode>RO</AccessMode>
    <pPort>KeloChunkPort</pPort>
    <Endianess>BigEndian</Endianess>
  </IntReg>
"""


@pytest.fixture
def fake(tmp_path, monkeypatch):
    """The fake camera serving its extended description from memory, a file holding that
    description with EXTRAS, and the file's folder open to File URLs."""
    if not FAKE or not TOOL:
        pytest.skip("the peer's fake camera is not installed")
    if not only_loopback():
        pytest.skip("needs a private network namespace")
    _add_address(IP)
    served = fake_description(IP, str(tmp_path))
    with open(served) as f:
        text = f.read()
    path = tmp_path / "kelo-fake.xml"
    path.write_text(text.replace("</RegisterDescription>", EXTRAS + "</RegisterDescription>"))
    monkeypatch.setenv("KELO_GENICAM_XML_DIRS", str(tmp_path))
    proc = subprocess.Popen([FAKE, "-i", IP, "-s", "FAKE01", "-g", served], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    yield str(path)
    _stop(proc)


def point_first_url(url):
    """Writes url into the fake's first URL register through a connection of its own."""
    dev = _connect(IP)
    try:
        data = url.encode() + b"\0" * (4 - len(url) % 4)
        assert dev.WriteMemory(0x200, np.frombuffer(data, np.uint8).copy()).IsOK()
    finally:
        dev.Disconnect()
        k.TqDevice.Free(dev)


def test_features_from_a_file_url_with_lengths_and_chunk_ids_from_features(fake):
    point_first_url("File://" + fake)
    r, dev = k.TqDevice.CreateAndConnect(IP)
    assert r.IsOK(), str(r.GetDescription())
    try:
        assert dev.GetDefaultGenICamXMLFilename()[1] == "kelo-fake.xml"
        arr = dev.GetParameters()
        assert arr.GetIntegerValue("Width")[0].IsOK()              # the fake's own features
        assert arr.GetStringValue("KeloSerialHead")[1] == "FAKE"  # 4 bytes of the serial number
        assert arr.SetIntegerValue("KeloSerialLength", 6).IsOK()
        assert arr.GetStringValue("KeloSerialHead")[1] == "FAKE01"
        assert arr.GetString("KeloSerialHead").GetMaxLength()[1] == 6

        block = np.frombuffer(struct.pack(">I", 7) + struct.pack(">II", 0x4B01, 4) +
                              struct.pack(">I", 8) + struct.pack(">II", 0x4B02, 4), np.uint8).copy()
        assert arr.AttachDataChunks(block).IsOK()
        assert arr.GetIntegerValue("KeloChunkValue")[1] == 7
        assert arr.SetIntegerValue("KeloChunkSelector", 0x4B02).IsOK()
        assert arr.GetIntegerValue("KeloChunkValue")[1] == 8
        assert arr.SetIntegerValue("KeloChunkSelector", 0x4B03).IsOK()
        assert not arr.GetIntegerValue("KeloChunkValue")[0].IsOK()   # no such chunk
        assert arr.DetachDataChunks().IsOK()
    finally:
        dev.Disconnect()
        k.TqDevice.Free(dev)


@pytest.mark.parametrize("where, why", [("/etc/kelo-camera.xml", "lies outside"),
                                        ("kelo-fake.xml", "relative path")])
def test_a_file_url_the_sdk_must_not_follow_fails_the_connection(fake, where, why):
    url = "File:" + where
    point_first_url(url)
    r, dev = k.TqDevice.CreateAndConnect(IP)
    assert r.GetCode() == k.TQ_GENICAM_XML_ERROR and dev is None
    text = str(r.GetDescription())
    assert why in text and url in text, text
