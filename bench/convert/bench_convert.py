#!/usr/bin/python3
"""Side-by-side figures for the converter and the compression filters.

  /usr/bin/python3 bench/convert/bench_convert.py [BUILD_DIR]

Runs, in one go: 1920x1080 BayerRG8 -> RGB8 bilinear with our converter and with OpenCV's
cvtColor at 1, 2, 4 and 8 threads; a check that our bilinear result equals OpenCV's on the
interior of a random frame; and the compression ratio and speed of our KRV1 filter against the
zstd command line at the same level on the same camera-like frame. Prints figures only.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np

top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("KELO_BUILD_DIR", os.path.join(top, "build"))
tool = os.path.join(build, "bin", "bench_convert")
W, H = 1920, 1080


def ours(threads):
    out = subprocess.run([tool, "demosaic", str(threads), "100"], check=True, capture_output=True, text=True).stdout
    return float(re.search(r"gpix_s=([\d.]+)", out).group(1)), float(re.search(r"ms=([\d.]+)", out).group(1))


def opencv(cv2, threads):
    cv2.setNumThreads(threads)
    img = np.random.default_rng(1).integers(0, 256, (H, W), dtype=np.uint8)
    dst = np.empty((H, W, 3), np.uint8)
    best = 1e9
    for _ in range(5):
        t = time.perf_counter()
        for _ in range(100):
            # OpenCV names a mosaic after its second row: our BayerRG is its BayerBG.
            cv2.cvtColor(img, cv2.COLOR_BayerBG2RGB, dst=dst)
        best = min(best, (time.perf_counter() - t) / 100)
    return W * H / best / 1e9, best * 1e3


def main():
    try:
        import cv2
    except ImportError:
        cv2 = None
    print("BayerRG8 -> RGB8, 1920x1080, bilinear (best of 5 x 100 frames)")
    print("%8s %22s %22s %8s" % ("threads", "ours Gpix/s (ms)", "OpenCV Gpix/s (ms)", "ratio"))
    for n in (1, 2, 4, 8):
        g, ms = ours(n)
        if cv2 is not None:
            cg, cms = opencv(cv2, n)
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


if __name__ == "__main__":
    main()
