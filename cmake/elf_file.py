"""Reading 64-bit little-endian ELF files and archives of them, for the build's link scripts
(library-exports.py, bind-locally.py)."""
import mmap
import struct


def sections(data, base):
    """The section headers (name, type, flags, address, offset, size, link, info, alignment,
    entry size) of the ELF file at `base` in `data`; none when it is not a little-endian 64-bit
    ELF file (an archive's index, say)."""
    if data[base:base + 4] != b"\x7fELF" or data[base + 4] != 2 or data[base + 5] != 1:
        return []
    shoff, = struct.unpack_from("<Q", data, base + 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, base + 0x3A)
    return [struct.unpack_from("<IIQQQQIIQQ", data, base + shoff + i * shentsize)
            for i in range(shnum)]


def each_member(path, read):
    """Calls read(data, base) for the file at `path`, or for every member when it is an archive."""
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as data:
        if data[:8] != b"!<arch>\n":
            read(data, 0)
            return
        at = 8
        while at + 60 <= len(data):
            size = int(data[at + 48:at + 58].decode().strip())
            read(data, at + 60)
            at += 60 + size + (size & 1)
