"""The protocol layer against the independent GigE Vision peer, in both directions.

Our client (gev-test-client) against the peer's fake camera; the peer's tools and bindings
against a minimal device built on our GVCP server and GVSP sender (gev-test-device). Every
scenario runs in a private network namespace of its own (see protocol_helpers/scenarios.py).
"""
import json
import os
import re
import shutil
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SCENARIOS = os.path.join(HERE, "protocol_helpers", "scenarios.py")
BUILD = os.environ.get("KELO_BUILD_DIR") or os.path.join(HERE, "..", "..", "build")


def need(*programs):
    for p in programs:
        if not (shutil.which(p) or os.path.exists(p)):
            pytest.skip(f"{p} is not available")


def run(name, **args):
    need(os.path.join(BUILD, "bin", "gev-test-client"), os.path.join(BUILD, "bin", "gev-test-device"), "unshare")
    env = dict(os.environ, KELO_BUILD_DIR=BUILD)
    r = subprocess.run(["unshare", "-n", "/usr/bin/python3", SCENARIOS, name, json.dumps(args)],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120, env=env)
    lines = [l for l in r.stdout.splitlines() if l.startswith("{")]
    assert r.returncode == 0 and lines, f"scenario {name} failed:\n{r.stdout[-2000:]}\n{r.stderr[-3000:]}"
    return json.loads(lines[-1])


def test_our_client_against_the_fake_camera():
    need("arv-fake-gv-camera-0.8")
    res = run("client_vs_fake", packets=[1400, 9000, 16000], frames=50)
    for key in ("discover", "unicast"):
        devices = res[key]["devices"]
        assert [(d["ip"], d["model"], d["serial"], d["from"]) for d in devices] == \
            [("127.0.0.1", "Fake", "GV01", "127.0.0.1:3956")], key
    c = res["control"]
    assert c["control"] == "SUCCESS" and c["release"] == "SUCCESS"
    assert c["read_0x938"] == 3000 and c["read_0xD04"] == 1400
    assert c["write_0x100"] == "SUCCESS" and c["read_0x100"] == 800 and c["read_0x104"] == 600
    assert c["xml"] == "SUCCESS" and c["xml_size"] == 15975 and c["xml_name"] == "arv-fake-camera.xml"
    assert "<RegisterDescription" in res["xml_head"]
    assert c["heartbeat_lost"] is False and c["ccp_after"] == 2
    wraps = 0
    for pkt, s in res["streams"].items():
        assert s["rc"] == 0, (pkt, s)
        assert (s["frames"], s["complete"], s["corrupt"], s["payload"]) == (50, 50, 0, 1920 * 1080), (pkt, s)
        wraps += s["wraps"]
    # The fake starts at block id 65401, so its 150th frame or so crosses 65535 -> 1. The fake
    # keeps sending between the three sessions, so on a slow run the crossing can fall in a gap
    # between them; our receiver's own wrap handling is covered by the loopback suite.
    assert wraps <= 1
    assert res["fake_alive"]


@pytest.mark.parametrize("zipped", [False, True], ids=["plain-xml", "zipped-xml"])
def test_arv_tool_against_our_device(zipped):
    need("arv-tool-0.8")
    res = run("arv_tool_vs_device", zip=zipped, with_fake=not zipped)
    assert "Kelo-TestDevice-TD05 (127.0.0.5)" in res["list"]
    if not zipped:
        assert "Aravis-Fake-GV01 (127.0.0.1)" in res["list"]   # both answer the same broadcast
    values = dict(re.findall(r"^(\S+) = (\S+)", res["control"], re.M))
    assert values["Width"] == "640" and values["Height"] == "480"
    assert values["PixelFormat"] == "Mono8" and values["PayloadSize"] == "307200"
    assert values["DeviceVendorName"] == "Kelo" and values["DeviceModelName"] == "TestDevice"
    assert values["DeviceID"] == "TD05"
    assert values["R[0x00000938]"] == "0x00000bb8"
    written = dict(re.findall(r"^(\S+) = (\S+)", res["write"], re.M))
    assert (written["Width"], written["Height"], written["PayloadSize"]) == ("800", "600", "480000")
    # The peer downloads (and unzips) exactly the XML our client fetches.
    assert res["ours"]["xml"] == "SUCCESS"
    assert res["genicam"].strip() == res["our_xml"].strip()
    assert res["our_xml"].startswith("<?xml")
    assert res["ours"]["url"].startswith("Local:TestDevice.zip;" if zipped else "Local:TestDevice.xml;")


def test_peer_bindings_receive_intact_frames_from_our_device():
    need("arv-tool-0.8")
    res = run("gi_stream", packets=[1400, 9000, 16000], frames=30, fps=200)
    for pkt in ("1400", "9000", "16000"):
        s = res[pkt]
        assert "error" not in s, s
        assert (s["ok"], s["bad"], s["corrupt"], s["payload"]) == (30, 0, 0, 1920 * 1080), (pkt, s)
        a, b, c = s["first_ids"]
        assert b == a + 1 and c == b + 1


def test_packet_resend_under_one_percent_loss():
    need("nft")
    # The peer reads through an ordinary UDP socket here (netfilter does not see its packet
    # socket): its buffer must not overflow, or its losses would be mixed with the injected ones.
    res = run("gi_stream", packets=[1400, 16000], frames=30, fps=30, loss=True)
    for pkt in ("1400", "16000"):
        s = res[pkt]
        assert "error" not in s, s
        assert (s["ok"], s["bad"], s["corrupt"]) == (30, 0, 0), (pkt, s)
    assert res["dropped"] > 0
    requests, resent = map(int, re.search(r"(\d+) resend requests, (\d+) resent", res["device_log"]).groups())
    # Every injected drop was asked for again and answered from the resend window.
    assert requests > 0 and resent >= res["dropped"] * 0.9, res["device_log"]
