"""Writes numpy images as PNG files with the standard library alone (zlib and struct).

    from png import write_png
    write_png("frame.png", pixels)      # uint8 or uint16, (height, width) or (height, width, 3)
"""

import struct
import zlib

import numpy as np


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def write_png(path, pixels):
    """Writes a greyscale (2-D) or RGB (3-D, 3 channels) image of 8 or 16 bits per sample."""
    pixels = np.asarray(pixels)
    if pixels.dtype not in (np.uint8, np.uint16) or pixels.ndim not in (2, 3) or \
            (pixels.ndim == 3 and pixels.shape[2] != 3):
        raise ValueError("write_png takes uint8 or uint16 pixels shaped (h, w) or (h, w, 3), not %s %s"
                         % (pixels.dtype, pixels.shape))
    height, width = pixels.shape[:2]
    depth = 8 if pixels.dtype == np.uint8 else 16
    colour = 2 if pixels.ndim == 3 else 0                     # PNG colour types: RGB, greyscale
    samples = pixels.astype(">u2") if depth == 16 else pixels  # PNG stores 16-bit samples big-endian
    rows = samples.reshape(height, -1).view(np.uint8)
    # Every row starts with its filter type; 0 means "none".
    raw = np.hstack([np.zeros((height, 1), np.uint8), rows]).tobytes()
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(_chunk(b"IHDR", header))
        f.write(_chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(_chunk(b"IEND", b""))
