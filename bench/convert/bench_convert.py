#!/usr/bin/python3
"""Side-by-side figures for the converter and the compression filters.

  /usr/bin/python3 bench/convert/bench_convert.py [BUILD_DIR] [--only REGEX] [--rounds N]
                                                  [--no-table] [--no-extras]

The table: every pair of pixel types that the converter supports, on a 1920x1080 frame, with our
time on one thread beside OpenCV's equivalent call on one thread, measured in the same process,
interleaved (ours and OpenCV frame by frame in turns, then ours on 4 and 8 threads, round after
round, with a pause that lets the worker threads go idle; the median of the rounds is shown, and
the ratio is the median of the rounds' ratios, with the middle half of them as its spread;
a round's ratio is the median of the ratios of its neighbouring pairs of calls).
OpenCV reads and writes the same buffers as ours. Where OpenCV has no call that does the same
conversion, the row compares against a floor instead: np.copyto moving the same number of bytes
as the conversion, half of the source's and the destination's bytes together (named "floor" in
the row); a floor is a lower bound, not a goal. The summary names the rows above the goal and
how many times faster than one thread the pools of 4 and 8 threads convert. Calls named "(no
shift)" do the same work without the bit shift to 16 bits that ours adds; "(copies Y)" takes the
luma byte as it stands where ours computes the luma of the decoded colour (the same picture for
full-range YUV, up to rounding); for limited-range YCbCr, whose decoded grey differs from its Y
byte, the anchor is OpenCV's decoding followed by its RGB2GRAY.

The extras: a check that our bilinear result equals OpenCV's inside the border of a random
frame, thread scaling of BayerRG8 -> RGB8 beside OpenCV's, and the compression ratio and speed
of our KRV1 filter against the zstd command line at the same level on a camera-like frame.
Prints figures only.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
W, H = 1920, 1080

# ---------------------------------------------------------------- OpenCV equivalents

# OpenCV names a mosaic after its second row: our BayerRG is its BayerBG.
CV_BAYER = {"RG": "BG", "GR": "GB", "GB": "GR", "BG": "RG"}
DEST_CODE = {"RGB8": "RGB", "BGR8": "BGR", "RGBa8": "RGBA", "BGRa8": "BGRA", "Mono8": "GRAY"}


def depth_of(name):
    m = re.search(r"(\d+)(p|Packed)?$", name)
    return int(m.group(1)) if m else 8


def equivalent(cv2, s, d, src, dst):
    """(name, callable) of OpenCV's call doing the conversion s -> d, or None."""
    def cvt(code_name, extra=""):
        code = getattr(cv2, "COLOR_" + code_name)
        return "cvtColor " + code_name + extra, lambda: cv2.cvtColor(src, code, dst=dst)

    packed = s.endswith("p") or s.endswith("Packed")
    if packed:
        return None
    ds = depth_of(s)
    if s == "Mono8":
        if d in ("RGB8", "BGR8", "RGBa8", "BGRa8"):
            return cvt("GRAY2" + DEST_CODE[d])
        if d == "Mono16":
            return "multiply x256 to CV_16U", lambda: cv2.multiply(src, 256, dst=dst, dtype=cv2.CV_16U)
        return None
    if s.startswith("Mono"):
        if d == "Mono8":
            a = 1.0 / (1 << (ds - 8))
            return "convertScaleAbs", lambda: cv2.convertScaleAbs(src, dst, a)
        if d == "Mono16":
            f = 1 << (16 - ds)
            return "multiply x%d" % f, lambda: cv2.multiply(src, f, dst=dst)
        if d == "RGB16":
            return cvt("GRAY2RGB", " 16-bit" + (" (no shift)" if ds < 16 else ""))
        if d == "BGR16":
            return cvt("GRAY2BGR", " 16-bit" + (" (no shift)" if ds < 16 else ""))
        return None
    if s in ("RGB8", "BGR8", "RGBa8", "BGRa8"):
        sc = {"RGB8": "RGB", "BGR8": "BGR", "RGBa8": "RGBA", "BGRa8": "BGRA"}[s]
        if d in DEST_CODE:
            return cvt(sc + "2" + DEST_CODE[d])
        if (s, d) in (("RGB8", "RGB16"), ("BGR8", "BGR16")):
            return "multiply x256 to CV_16U", lambda: cv2.multiply(src, 256, dst=dst, dtype=cv2.CV_16U)
        return None
    if re.match(r"(RGB|BGR)\d+$", s):
        same = s[:3] == d[:3]
        if d in ("RGB8", "BGR8") and same:
            a = 1.0 / (1 << (ds - 8))
            return "convertScaleAbs", lambda: cv2.convertScaleAbs(src, dst, a)
        if d in ("RGB16", "BGR16"):
            if same:
                f = 1 << (16 - ds)
                return "multiply x%d" % f, lambda: cv2.multiply(src, f, dst=dst)
            return cvt(s[:3] + "2" + d[:3], " 16-bit" + (" (no shift)" if ds < 16 else ""))
        if d == "Mono16":
            return cvt(s[:3] + "2GRAY", " 16-bit" + (" (no shift)" if ds < 16 else ""))
        return None
    if s.startswith("Bayer"):
        pat = CV_BAYER[s[5:7]]
        if ds == 8 and d in DEST_CODE:
            return cvt("Bayer%s2%s" % (pat, DEST_CODE[d]))
        if ds > 8 and d in ("RGB16", "BGR16", "Mono16"):
            code = {"RGB16": "RGB", "BGR16": "BGR", "Mono16": "GRAY"}[d]
            return cvt("Bayer%s2%s" % (pat, code), " 16-bit" + (" (no shift)" if ds < 16 else ""))
        return None
    yuv422 = {"YUV422_8_UYVY": "UYVY", "YCbCr422_8_CbYCrY": "UYVY", "YCbCr601_422_8_CbYCrY": "UYVY",
              "YCbCr709_422_8_CbYCrY": "UYVY", "YUV422_8": "YUY2", "YCbCr422_8": "YUY2",
              "YCbCr601_422_8": "YUY2", "YCbCr709_422_8": "YUY2"}
    limited = "601" in s or "709" in s
    if s in yuv422 and d in DEST_CODE:
        if d == "Mono8" and limited:
            # Our grey of limited-range YCbCr is the luma of the decoded colour, in full range;
            # OpenCV's YUV2GRAY copies the limited-range Y byte, a different picture.
            return chain(cv2, src, dst, "YUV2RGB_" + yuv422[s])
        return cvt("YUV2%s_%s" % (DEST_CODE[d], yuv422[s]), " (copies Y)" if d == "Mono8" else "")
    if s in ("YUV8_UYV", "YCbCr8_CbYCr", "YCbCr601_8_CbYCr", "YCbCr709_8_CbYCr"):
        if d in ("RGB8", "BGR8"):
            return cvt("YUV2" + DEST_CODE[d], " (Y,U,V order)")
        if d == "Mono8":
            return chain(cv2, src, dst, "YUV2RGB")
    return None


def chain(cv2, src, dst, first):
    """YUV to grey the OpenCV way that gives the luma of the decoded colour: two calls."""
    code = getattr(cv2, "COLOR_" + first)
    rgb = np.empty(dst.shape + (3,), np.uint8)
    return ("cvtColor %s + RGB2GRAY" % first,
            lambda: cv2.cvtColor(cv2.cvtColor(src, code, dst=rgb), cv2.COLOR_RGB2GRAY, dst=dst))


# ---------------------------------------------------------------- frames

def frame(k, ptype, name, rng):
    b = k.TqBuffer()
    assert b.GetImage().Alloc(W, H, ptype).IsOK()
    view = b.GetDataPointer()
    size = b.GetImage().GetImageSize()
    raw = rng.integers(0, 256, size, dtype=np.uint8)
    bits = (ptype >> 16) & 0xFF
    if bits in (16, 48) and not name.endswith("p"):
        # Unpacked samples stay within their depth, as a camera sends them.
        words = raw.view(np.uint16) & np.uint16((1 << depth_of(name)) - 1)
        raw = words.view(np.uint8)
    view[:size] = raw
    return b


def array_of(b, name):
    """The frame's pixels as OpenCV wants them."""
    size = b.GetImage().GetImageSize()
    v = b.GetDataPointer()[:size]
    bits = (b.GetImage().GetPixelType() >> 16) & 0xFF
    if name.startswith("YUV422") or "422" in name:
        return v.reshape(H, W, 2)
    wide = bits in (16, 48)
    a = v.view(np.uint16) if wide else v
    ch = {8: 1, 16: 1, 24: 3, 32: 4, 48: 3}[bits]
    return a.reshape((H, W) if ch == 1 else (H, W, ch))


def dest_array(b, name):
    """The destination frame's pixels, so that OpenCV writes the same memory as ours."""
    ch = {"Mono8": 1, "Mono16": 1, "RGB8": 3, "BGR8": 3, "RGBa8": 4, "BGRa8": 4, "RGB16": 3, "BGR16": 3}[name]
    size = b.GetImage().GetImageSize()
    v = b.GetDataPointer()[:size]
    a = v.view(np.uint16) if name.endswith("16") else v
    return a.reshape((H, W) if ch == 1 else (H, W, ch))


def timed(fn, n):
    t = time.perf_counter()
    for _ in range(n):
        fn()
    return (time.perf_counter() - t) / n


def alternate(f, g, n, g_first):
    """Mean seconds of f and of g over n calls each, called in turns, and the median of the
    ratios of the n neighbouring pairs of calls: a burst of load on a shared machine weighs on
    the pairs it meets, not on the whole round."""
    tf = tg = 0.0
    pairs = []
    clock = time.perf_counter
    for _ in range(n):
        if g_first:
            t0 = clock(); g(); t1 = clock(); f(); t2 = clock()
            a, b = t2 - t1, t1 - t0
        else:
            t0 = clock(); f(); t1 = clock(); g(); t2 = clock()
            a, b = t1 - t0, t2 - t1
        tf += a; tg += b
        pairs.append(a / b)
    return tf / n, tg / n, statistics.median(pairs)


def table(build, only, rounds):
    sys.path[:0] = [os.path.join(build, "python")]
    import kelo_python as k
    try:
        import cv2
        cv2.setNumThreads(1)
    except ImportError:
        cv2 = None
    names = {getattr(k, n): n[len("TqPixel"):] for n in dir(k)
             if n.startswith("TqPixel") and isinstance(getattr(k, n), int)}
    dests = ["Mono8", "Mono16", "RGB8", "BGR8", "RGBa8", "BGRa8", "RGB16", "BGR16"]
    sources = sorted((n for t, n in names.items()
                      if k.TqBufferConverter.IsConversionSupported(t, t)), key=lambda n: getattr(k, "TqPixel" + n))
    convs = {n: k.TqBufferConverter(n) for n in (1, 4, 8)}
    rng = np.random.default_rng(3)
    print("Every supported pair, 1920x1080, ms per frame; median of %d interleaved rounds; OpenCV %s on one thread"
          % (rounds, cv2.__version__ if cv2 else "(not installed)"))
    print("%-24s %-7s %8s %8s %-42s %6s %5s %11s %8s %8s"
          % ("source", "dest", "ours 1T", "anchor", "anchor call", "ratio", "goal", "spread", "ours 4T", "ours 8T"))
    results = []
    for s in sources:
        pairs = [d for d in dests if k.TqBufferConverter.IsConversionSupported(getattr(k, "TqPixel" + s), getattr(k, "TqPixel" + d))]
        if s not in pairs:
            pairs.append(s)
        pairs = [d for d in pairs if not only or re.search(only, s + "->" + d)]
        if not pairs:
            continue
        src = frame(k, getattr(k, "TqPixel" + s), s, rng)
        for d in pairs:
            dst = k.TqBuffer()
            assert dst.GetImage().Alloc(W, H, getattr(k, "TqPixel" + d)).IsOK()
            for c in convs.values():
                res = c.Convert(src, dst)
                assert res[0].IsOK(), (s, d)
            eq = None
            packed = s.endswith("p") or s.endswith("Packed") or s.startswith("YUV411") or "_411_" in s or "411_8" in s
            if cv2 is not None and s != d and not packed:
                sa = array_of(src, s)
                da = dest_array(dst, d) if d != s else None
                eq = equivalent(cv2, s, d, sa, da)
            if eq is None:
                # The floor: a copy moving half of the source's and the destination's bytes.
                nbytes = (src.GetImage().GetImageSize() + dst.GetImage().GetImageSize()) // 2
                fa, fb = np.empty(nbytes, np.uint8), np.ones(nbytes, np.uint8)
                eq = ("floor: np.copyto %.1f MB" % (nbytes / 1e6) if s != d else "copy: np.copyto"), \
                    (lambda fa=fa, fb=fb: np.copyto(fa, fb))
                floor = True
            else:
                floor = False
                eq[1]()
            ours = {n: (lambda c=c: c.Convert(src, dst)) for n, c in convs.items()}
            # Enough frames a round for about 3 ms of ours.
            n = max(3, min(60, int(0.003 / max(timed(ours[1], 2), 1e-5))))
            samples = {1: [], 4: [], 8: [], "a": []}
            ratios = []
            for r in range(rounds):
                # One thread and the anchor frame by frame in turns; then the pools of 4 and 8
                # threads, whose workers spin for a moment after a frame: the pause lets them
                # go to sleep before the next single-thread round.
                mine, theirs, paired = alternate(ours[1], eq[1], n, r % 2 == 1)
                samples[1].append(mine)
                samples["a"].append(theirs)
                samples[4].append(timed(ours[4], n))
                samples[8].append(timed(ours[8], n))
                time.sleep(0.002)
                ratios.append(paired)
            med = {key: statistics.median(v) * 1e3 for key, v in samples.items()}
            # Each round's ratio comes from neighbouring calls, so that a busy moment of the
            # machine weighs on both sides of it.
            ratio = statistics.median(ratios)
            # The spread: the middle half of the rounds' ratios.
            q = sorted(ratios)
            spread = "%.2f-%.2f" % (q[len(q) // 4], q[(3 * len(q)) // 4])
            goal = "  -  " if floor else "<=1.0"
            print("%-24s %-7s %8.3f %8.3f %-42s %6.2f %5s %11s %8.3f %8.3f"
                  % (s, d, med[1], med["a"], eq[0], ratio, goal, spread, med[4], med[8]), flush=True)
            results.append((s, d, ratio, floor, eq[0], med[1] / med[4], med[1] / med[8]))
    cv_rows = [r for r in results if not r[3]]
    if cv_rows:
        worst = max(cv_rows, key=lambda r: r[2])
        print("pairs with an OpenCV equivalent: %d, at or under the goal: %d, worst ratio %.2f (%s -> %s, %s)"
              % (len(cv_rows), sum(r[2] <= 1.0 for r in cv_rows), worst[2], worst[0], worst[1], worst[4]))
        over = sorted((r for r in cv_rows if r[2] > 1.0), key=lambda r: -r[2])
        if over:
            print("above the goal: " + ", ".join("%s -> %s %.2f" % (r[0], r[1], r[2]) for r in over))
    if results:
        # Thread scaling: how many times faster than one thread the pools of 4 and 8 threads
        # convert, over every row (the frame is split into bands the workers take in turn).
        x4 = sorted(r[5] for r in results)
        x8 = sorted(r[6] for r in results)
        print("thread scaling over %d rows, speed-up against one thread: 4 threads median %.2f "
              "(quartiles %.2f-%.2f), 8 threads median %.2f (quartiles %.2f-%.2f)"
              % (len(results), statistics.median(x4), x4[len(x4) // 4], x4[(3 * len(x4)) // 4],
                 statistics.median(x8), x8[len(x8) // 4], x8[(3 * len(x8)) // 4]))
    fl = [r for r in results if r[3]]
    if fl:
        print("pairs against the floor: %d, median ratio %.2f, largest %.2f"
              % (len(fl), statistics.median(r[2] for r in fl), max(r[2] for r in fl)))


# ---------------------------------------------------------------- extras

def extras(build):
    tool = os.path.join(build, "bin", "bench_convert")
    try:
        import cv2
    except ImportError:
        cv2 = None

    def ours(threads):
        out = subprocess.run([tool, "demosaic", str(threads), "100"], check=True, capture_output=True, text=True).stdout
        return float(re.search(r"gpix_s=([\d.]+)", out).group(1)), float(re.search(r"ms=([\d.]+)", out).group(1))

    def opencv(threads):
        cv2.setNumThreads(threads)
        img = np.random.default_rng(1).integers(0, 256, (H, W), dtype=np.uint8)
        dst = np.empty((H, W, 3), np.uint8)
        best = 1e9
        for _ in range(5):
            t = time.perf_counter()
            for _ in range(100):
                cv2.cvtColor(img, cv2.COLOR_BayerBG2RGB, dst=dst)
            best = min(best, (time.perf_counter() - t) / 100)
        return W * H / best / 1e9, best * 1e3

    print("BayerRG8 -> RGB8, 1920x1080, bilinear (best of 5 x 100 frames)")
    print("%8s %22s %22s %8s" % ("threads", "ours Gpix/s (ms)", "OpenCV Gpix/s (ms)", "ratio"))
    for n in (1, 2, 4, 8):
        g, ms = ours(n)
        if cv2 is not None:
            cg, cms = opencv(n)
            print("%8d %14.2f (%5.3f) %14.2f (%5.3f) %8.2f" % (n, g, ms, cg, cms, g / cg))
        else:
            print("%8d %14.2f (%5.3f) %22s" % (n, g, ms, "n/a"))

    with tempfile.TemporaryDirectory() as tmp:
        if cv2 is not None:
            rng = np.random.default_rng(7)
            h, w = 481, 641
            img = rng.integers(0, 256, (h, w), dtype=np.uint8)
            src, dst = os.path.join(tmp, "in.raw"), os.path.join(tmp, "out.raw")
            img.tofile(src)
            subprocess.run([tool, "convert", src, str(w), str(h), dst], check=True)
            mine = np.fromfile(dst, np.uint8).reshape(h, w, 3)
            ref = cv2.cvtColor(img, cv2.COLOR_BayerBG2RGB)
            diff = np.count_nonzero(mine[1:-1, 1:-1] != ref[1:-1, 1:-1])
            print("interior samples differing from OpenCV bilinear on a random %dx%d frame: %d of %d"
                  % (w, h, diff, mine[1:-1, 1:-1].size))

        raw = os.path.join(tmp, "camera.raw")
        out = subprocess.run([tool, "compress", raw, "8"], check=True, capture_output=True, text=True).stdout.strip()
        print("compression of a camera-like 1920x1080 Mono8 frame, level 1:")
        print("  " + out)
        z = subprocess.run(["zstd", "-b1", "-i3", raw], capture_output=True, text=True)
        text = (z.stdout + z.stderr).replace("\r", "\n").strip().splitlines()
        last = [l for l in text if "MB/s" in l]
        print("  zstd -b1 (command line, one thread): " + (last[-1].strip() if last else "n/a"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.environ.get("KELO_BUILD_DIR", os.path.join(top, "build")))
    ap.add_argument("--only", help="regular expression over 'source->destination'")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--no-table", action="store_true")
    ap.add_argument("--no-extras", action="store_true")
    a = ap.parse_args()
    if not a.no_table:
        table(a.build, a.only, max(5, a.rounds))
    if not a.no_extras:
        extras(a.build)


if __name__ == "__main__":
    main()
