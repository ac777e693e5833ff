#!/usr/bin/env python3
"""Writes the seeds of the DICOM fuzzer into corpus/: small valid files in explicit little
endian (a 16-bit CT slice with rescale, an 8-bit multi-frame image, an RGB ultrasound image, a
signed MR slice of 128 x 128 pixels) and, when DCMTK's dcmcjpeg and dcmcrle are installed,
JPEG-baseline and RLE copies of them."""
import os
import shutil
import struct
import subprocess

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
LONG_VRS = {b"OB", b"OW", b"OF", b"SQ", b"UT", b"UN"}


def element(group, tag, vr, value):
    if isinstance(value, str):
        value = value.encode("ascii")
        if len(value) % 2:
            value += b"\x00" if vr == b"UI" else b" "
    if vr in LONG_VRS:
        return struct.pack("<HH2sHI", group, tag, vr, 0, len(value)) + value
    return struct.pack("<HH2sH", group, tag, vr, len(value)) + value


def us(value):
    return struct.pack("<H", value)


def dicom(sop_class, instance, tags):
    transfer = "1.2.840.10008.1.2.1"
    meta_body = (element(0x0002, 0x0001, b"OB", b"\x00\x01")
                 + element(0x0002, 0x0002, b"UI", sop_class)
                 + element(0x0002, 0x0003, b"UI", instance)
                 + element(0x0002, 0x0010, b"UI", transfer))
    meta = element(0x0002, 0x0000, b"UL", struct.pack("<I", len(meta_body))) + meta_body
    body = b"".join(element(*t) for t in sorted(tags, key=lambda t: (t[0], t[1])))
    return b"\x00" * 128 + b"DICM" + meta + body


def image(sop_class, instance, rows, columns, frames, samples, bits, signed, pixels, extra=()):
    tags = [
        (0x0008, 0x0016, b"UI", sop_class), (0x0008, 0x0018, b"UI", instance),
        (0x0008, 0x0060, b"CS", "CT" if "1.2" in sop_class[-3:] else "OT"),
        (0x0010, 0x0010, b"PN", "Fuzz^Seed"), (0x0020, 0x000D, b"UI", "1.2.3.4.1"),
        (0x0020, 0x000E, b"UI", instance + ".9"), (0x0020, 0x0013, b"IS", "1"),
        (0x0020, 0x0032, b"DS", "0\\0\\0"), (0x0020, 0x0037, b"DS", "1\\0\\0\\0\\1\\0"),
        (0x0028, 0x0002, b"US", us(samples)),
        (0x0028, 0x0004, b"CS", "RGB" if samples == 3 else "MONOCHROME2"),
        (0x0028, 0x0010, b"US", us(rows)), (0x0028, 0x0011, b"US", us(columns)),
        (0x0028, 0x0030, b"DS", "0.5\\0.5"), (0x0028, 0x0100, b"US", us(bits)),
        (0x0028, 0x0101, b"US", us(bits)), (0x0028, 0x0102, b"US", us(bits - 1)),
        (0x0028, 0x0103, b"US", us(1 if signed else 0)),
        (0x7FE0, 0x0010, b"OW" if bits > 8 else b"OB", pixels),
    ]
    if samples == 3:
        tags.append((0x0028, 0x0006, b"US", us(0)))
    if frames > 1:
        tags.append((0x0028, 0x0008, b"IS", str(frames)))
    tags.extend(extra)
    return dicom(sop_class, instance, tags)


def main():
    os.makedirs(HERE, exist_ok=True)
    ct = "1.2.840.10008.5.1.4.1.1.2"
    secondary = "1.2.840.10008.5.1.4.1.1.7"
    mr = "1.2.840.10008.5.1.4.1.1.4"
    seeds = {
        "ct16.dcm": image(ct, "1.2.3.4.10", 64, 64, 1, 1, 16, False,
                          b"".join(struct.pack("<H", (x * 37 + y * 11) % 4000)
                                   for y in range(64) for x in range(64)),
                          [(0x0028, 0x1052, b"DS", "-1024"), (0x0028, 0x1053, b"DS", "1"),
                           (0x0018, 0x0050, b"DS", "2.5")]),
        "frames8.dcm": image(secondary, "1.2.3.4.11", 32, 48, 4, 1, 8, False,
                             bytes((x + y + f * 9) & 0xFF for f in range(4) for y in range(32)
                                   for x in range(48))),
        "rgb.dcm": image(secondary, "1.2.3.4.12", 24, 32, 1, 3, 8, False,
                         bytes((x * 5 + c * 80 + y) & 0xFF for y in range(24) for x in range(32)
                               for c in range(3))),
        "mr_signed.dcm": image(mr, "1.2.3.4.13", 128, 128, 1, 1, 16, True,
                               b"".join(struct.pack("<h", ((x - 64) * (y - 64)) // 4)
                                        for y in range(128) for x in range(128))),
    }
    for name, data in seeds.items():
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(data)
    for tool, suffix in (("dcmcjpeg", "jpeg"), ("dcmcrle", "rle")):
        if not shutil.which(tool):
            continue
        for name in ("ct16.dcm", "frames8.dcm", "rgb.dcm"):
            source = os.path.join(HERE, name)
            subprocess.run([tool, source, source.replace(".dcm", "_" + suffix + ".dcm")],
                           check=True)


if __name__ == "__main__":
    main()
