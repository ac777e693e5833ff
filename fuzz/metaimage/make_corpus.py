#!/usr/bin/env python3
"""Writes the seeds of the MetaImage/NRRD fuzzer into corpus/: each seed is a header file, the
line "%%DATA%%" and the voxel data of the other files, which the fuzzer writes to data.raw and,
in three parts, to slice1.raw .. slice3.raw. MetaImage: data in the same file, in data.raw, compressed, as a LIST of slices and as
a numbered pattern. NRRD: raw, gzip, ascii and hex encodings, a detached data file, a LIST and a
pattern."""
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
W, H, D = 32, 24, 3
VOXELS = b"".join(struct.pack("<h", (x * 7 + y * 3 + z * 50) % 900 - 100)
                  for z in range(D) for y in range(H) for x in range(W))


def mhd(element_file, extra=""):
    return ("ObjectType = Image\nNDims = 3\nDimSize = %d %d %d\nElementType = MET_SHORT\n"
            "ElementSpacing = 0.8 0.8 2.5\nOffset = -10 -20 5\n"
            "TransformMatrix = 1 0 0 0 1 0 0 0 1\n%sElementDataFile = %s\n"
            % (W, H, D, extra, element_file)).encode()


def nrrd(fields):
    head = "NRRD0004\ntype: short\ndimension: 3\nsizes: %d %d %d\nendian: little\n" % (W, H, D)
    head += "space: left-posterior-superior\nspace directions: (0.8,0,0) (0,0.8,0) (0,0,2.5)\n"
    return (head + fields).encode()


def main():
    os.makedirs(HERE, exist_ok=True)
    DATA = b"%%DATA%%\n"
    gz = zlib.compressobj(6, zlib.DEFLATED, 31)
    gzipped = gz.compress(VOXELS) + gz.flush()
    compressed = zlib.compress(VOXELS, 6)
    text = " ".join(str(v) for v in struct.unpack("<%dh" % (W * H * D), VOXELS)).encode()
    seeds = {
        "local.seed": mhd("LOCAL") + VOXELS,
        "detached.seed": mhd("data.raw") + DATA + VOXELS,
        "compressed.seed": mhd("data.raw", "CompressedData = True\nCompressedDataSize = %d\n"
                               % len(compressed)) + DATA + compressed,
        "list.seed": mhd("LIST\nslice1.raw\nslice2.raw\nslice3.raw") + DATA + VOXELS,
        "pattern.seed": mhd("slice%d.raw 1 3 1") + DATA + VOXELS,
        "nrrd_raw.seed": nrrd("encoding: raw\n\n") + VOXELS,
        "nrrd_gzip.seed": nrrd("encoding: gzip\n\n") + gzipped,
        "nrrd_ascii.seed": nrrd("encoding: ascii\n\n") + text,
        "nrrd_hex.seed": nrrd("encoding: hex\n\n") + VOXELS.hex().encode(),
        "nrrd_detached.seed": nrrd("encoding: raw\ndata file: data.raw\n") + DATA + VOXELS,
        "nrrd_list.seed": nrrd("encoding: raw\ndata file: LIST\nslice1.raw\nslice2.raw\n"
                               "slice3.raw\n") + DATA + VOXELS,
        "nrrd_pattern.seed": nrrd("encoding: raw\ndata file: slice%d.raw 1 3 1\n") + DATA
        + VOXELS,
    }
    for name, data in seeds.items():
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
