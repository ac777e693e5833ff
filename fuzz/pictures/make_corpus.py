#!/usr/bin/env python3
"""Writes the seeds of the picture fuzzer into corpus/: valid PNG files (grey of 1, 8 and 16
bits, grey with alpha, RGB, RGBA, a palette with transparency, an interlaced one and one of
256 x 256 pixels), uncompressed TIFF files (grey 8 and 16 bits, RGB) and BMP files (24-bit, 8-bit
with a palette), and the JPEG streams of the DICOM fuzzer's JPEG seeds (run its make_corpus.py
first; it needs DCMTK's dcmcjpeg)."""
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png(width, height, bit_depth, color_type, rows, extra=b"", interlace=0):
    header = struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, interlace)
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + extra
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def grey_rows(width, height, depth):
    if depth == 16:
        return [b"".join(struct.pack(">H", (x * 517 + y * 33) & 0xFFFF) for x in range(width))
                for y in range(height)]
    if depth == 1:
        return [bytes(((x * 8 + y) // 3) & 0xFF for x in range((width + 7) // 8))
                for y in range(height)]
    return [bytes((x * 3 + y * 5) & 0xFF for x in range(width)) for y in range(height)]


def pixels(width, height, channels):
    return [bytes(((x * (c + 1) + y * 7 + c * 40) & 0xFF) for x in range(width)
                  for c in range(channels)) for y in range(height)]


def tiff(width, height, samples, bits, data):
    entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 1, bits),
               (259, 3, 1, 1), (262, 3, 1, 2 if samples == 3 else 1), (273, 4, 1, 0),
               (277, 3, 1, samples), (278, 3, 1, height), (279, 4, 1, len(data)),
               (284, 3, 1, 1)]
    if samples == 3:
        entries[2] = (258, 3, 1, bits)  # one value: every sample has the same depth
    offset_ifd = 8
    ifd_size = 2 + 12 * len(entries) + 4
    data_offset = offset_ifd + ifd_size
    out = b"II*\x00" + struct.pack("<I", offset_ifd) + struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 273:
            value = data_offset
        if kind == 3:
            out += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, count, value)
    return out + struct.pack("<I", 0) + data


def bmp(width, height, bits, rows, palette=b""):
    stride = (width * bits // 8 + 3) & ~3
    body = b"".join(row + b"\x00" * (stride - len(row)) for row in reversed(rows))
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(body), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(body), 2835, 2835,
                       len(palette) // 4, 0)
    return header + info + palette + body


def jpeg_streams():
    """The JPEG streams inside the encapsulated pixel data of the DICOM seeds."""
    folder = os.path.join(os.path.dirname(HERE), "..", "dicom", "corpus")
    found = {}
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        if not name.endswith("_jpeg.dcm"):
            continue
        data = open(os.path.join(folder, name), "rb").read()
        start = data.find(b"\xFF\xD8\xFF")
        end = data.find(b"\xFF\xD9", start)
        if start >= 0 and end > start:
            found[name.replace("_jpeg.dcm", ".jpg")] = data[start:end + 2]
    return found


def main():
    os.makedirs(HERE, exist_ok=True)
    seeds = {
        "grey8.png": png(40, 30, 8, 0, grey_rows(40, 30, 8)),
        "grey16.png": png(40, 30, 16, 0, grey_rows(40, 30, 16)),
        "grey1.png": png(40, 30, 1, 0, grey_rows(40, 30, 1)),
        "grey_alpha.png": png(24, 16, 8, 4, pixels(24, 16, 2)),
        "rgb.png": png(32, 24, 8, 2, pixels(32, 24, 3)),
        "rgba.png": png(32, 24, 8, 6, pixels(32, 24, 4)),
        "palette_trns.png": png(16, 16, 8, 3, [bytes((x + y) % 4 for x in range(16))
                                              for y in range(16)],
                                chunk(b"PLTE", bytes([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255]))
                                + chunk(b"tRNS", b"\x00\x80")),
        "interlaced.png": png(33, 17, 8, 0, grey_rows(33, 17, 8), interlace=1),
        "large.png": png(256, 256, 8, 2, pixels(256, 256, 3)),
        "grey8.tif": tiff(40, 30, 1, 8, b"".join(grey_rows(40, 30, 8))),
        "grey16.tif": tiff(40, 30, 1, 16, b"".join(
            b"".join(struct.pack("<H", (x * 517 + y) & 0xFFFF) for x in range(40))
            for y in range(30))),
        "rgb.tif": tiff(32, 24, 3, 8, b"".join(pixels(32, 24, 3))),
        "rgb24.bmp": bmp(30, 20, 24, pixels(30, 20, 3)),
        "palette8.bmp": bmp(30, 20, 8, [bytes((x * y) & 3 for x in range(30)) for y in range(20)],
                            bytes([0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0])),
    }
    seeds.update(jpeg_streams())
    for name, data in seeds.items():
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
