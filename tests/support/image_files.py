"""Small image files written by hand, so that the tests that run the real program need no image
library: 24-bit PNGs and single-strip grey TIFFs."""
import struct
import zlib


def write_png(path, w, h, pixel):
    """An 8-bit RGB PNG; pixel(x, y) gives the (r, g, b) of each pixel."""
    raw = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def write_solid_png(path, w, h, colour):
    write_png(path, w, h, lambda x, y: colour)


def write_grey_tiff(path, w, h, bits, samples):
    """A grey little-endian TIFF in one strip; samples are the picture's bytes (8 or 16 bits)."""
    entries = [(256, 3, 1, w), (257, 3, 1, h), (258, 3, 1, bits), (259, 3, 1, 1), (262, 3, 1, 1),
               (273, 4, 1, 8), (277, 3, 1, 1), (278, 3, 1, h), (279, 4, 1, len(samples))]
    ifd = struct.pack("<H", len(entries)) + b"".join(
        struct.pack("<HHI", tag, kind, count) + (struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value))
        for tag, kind, count, value in entries) + struct.pack("<I", 0)
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", 8 + len(samples)) + samples + ifd)
