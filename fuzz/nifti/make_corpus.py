#!/usr/bin/env python3
"""Writes the seed files of the NIfTI fuzzer into corpus/: small valid NIfTI-1 and NIfTI-2
files of several element types and dimensions, plain and gzip-compressed, with qform and sform
orientations (one of them left-handed)."""
import gzip
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

# datatype code, bitpix, struct format
TYPES = {"uint8": (2, 8, "B"), "int16": (4, 16, "h"), "int32": (8, 32, "i"),
         "float32": (16, 32, "f"), "float64": (64, 64, "d"), "uint16": (512, 16, "H")}


def voxels(dims, kind):
    count = 1
    for d in dims:
        count *= d
    code, bitpix, fmt = TYPES[kind]
    values = [(i * 7) % 50 - (0 if fmt in "BH" else 10) for i in range(count)]
    if fmt in "fd":
        values = [v * 0.5 for v in values]
    return struct.pack("<%d%s" % (count, fmt), *values)


def nifti1(dims, kind, pixdim=(1, 1, 1, 1), sform=None, qfac=1.0, slope=0.0):
    code, bitpix, _ = TYPES[kind]
    h = bytearray(348)
    struct.pack_into("<i", h, 0, 348)
    dim = [len(dims)] + list(dims) + [1] * (7 - len(dims))
    struct.pack_into("<8h", h, 40, *dim)
    struct.pack_into("<hh", h, 70, code, bitpix)
    struct.pack_into("<8f", h, 76, qfac, *(list(pixdim) + [1] * (7 - len(pixdim))))
    struct.pack_into("<fff", h, 108, 352.0, slope, 0.0)
    struct.pack_into("<B", h, 123, 2 | 8)  # mm, seconds
    if sform:
        struct.pack_into("<hh", h, 252, 0, 1)
        for row, values in enumerate(sform):
            struct.pack_into("<4f", h, 280 + 16 * row, *values)
    else:
        struct.pack_into("<hh", h, 252, 1, 0)
        struct.pack_into("<6f", h, 256, 0.0, 0.0, 0.0, -10.0, 5.0, 2.5)
    h[344:348] = b"n+1\0"
    return bytes(h) + b"\0\0\0\0" + voxels(dims, kind)


def nifti2(dims, kind):
    code, bitpix, _ = TYPES[kind]
    h = bytearray(540)
    struct.pack_into("<i", h, 0, 540)
    h[4:12] = b"n+2\0\r\n\x1a\n"
    struct.pack_into("<hh", h, 12, code, bitpix)
    dim = [len(dims)] + list(dims) + [1] * (7 - len(dims))
    struct.pack_into("<8q", h, 16, *dim)
    struct.pack_into("<8d", h, 104, 1.0, 0.8, 0.8, 1.5, 1.0, 1.0, 1.0, 1.0)
    struct.pack_into("<q", h, 168, 544)
    struct.pack_into("<ii", h, 344, 0, 2)
    for row, values in enumerate(((0.8, 0, 0, -5), (0, 0.8, 0, -6), (0, 0, 1.5, 7))):
        struct.pack_into("<4d", h, 400 + 32 * row, *values)
    struct.pack_into("<i", h, 500, 2 | 8)
    return bytes(h) + b"\0\0\0\0" + voxels(dims, kind)


def main():
    os.makedirs(HERE, exist_ok=True)
    seeds = {
        "ct_int16.nii": nifti1((6, 5, 4), "int16", (0.7, 0.7, 2.0), slope=1.0),
        "labels_uint8.nii": nifti1((8, 8, 3), "uint8"),
        "frames_float32.nii": nifti1((3, 3, 2, 3), "float32", (1.0, 1.0, 1.0, 2.0)),
        "slice_uint16.nii": nifti1((9, 7), "uint16"),
        "left_handed_sform.nii": nifti1((4, 4, 4), "int32",
                                        sform=((-1, 0, 0, 10), (0, 1, 0, -4), (0, 0, 1, 3))),
        "negative_qfac.nii": nifti1((4, 3, 2), "float64", qfac=-1.0),
        "v2_int16.nii": nifti2((5, 4, 3), "int16"),
    }
    for name, data in seeds.items():
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(data)
    for name in ("ct_int16.nii", "frames_float32.nii"):
        with open(os.path.join(HERE, name + ".gz"), "wb") as out:
            out.write(gzip.compress(seeds[name], mtime=0))


if __name__ == "__main__":
    main()
