#!/usr/bin/env python3
"""Which symbols of a platform library its own references bind to through the dynamic loader.

    bind-locally.py write LIST STAMP INPUT...
        INPUT are the object files and static archives the library is linked from. LIST becomes a
        linker dynamic list naming every data symbol they define except vtables, type information
        and type names. Linked with it, the library binds its functions, vtables and type
        information to itself at link time, and leaves the listed data to the loader, so a static
        of an inline function or of a template stays one copy for the whole process. LIST is only
        rewritten when its text changes, so the library relinks only then; STAMP is touched.

    bind-locally.py check LIBRARY...
        Fails when a dynamic relocation of a LIBRARY still names a vtable, type information or
        type name that the library defines itself: one symbol search at every start, for nothing.

Duplicated vtables and type information are harmless: the C++ runtime compares types by name.
"""
import mmap
import os
import struct
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
import elf_file  # noqa: E402

SHT_SYMTAB, SHT_RELA, SHT_DYNSYM = 2, 4, 11
STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE = 1, 2, 10
STT_OBJECT, STT_COMMON, STT_TLS = 1, 5, 6
STV_DEFAULT, STV_PROTECTED = 0, 3
LOCALLY_BOUND = ("_ZTV", "_ZTI", "_ZTS")



def _symbols(data, base, sections, index):
    """(name, info, other, shndx) of every entry of the symbol table at `index`."""
    _name, _kind, _flags, _addr, offset, size, link, _info, _align, entsize = sections[index]
    strtab = base + sections[link][4]
    result = []
    for at in range(base + offset, base + offset + size, entsize):
        name_at, st_info, st_other, shndx = struct.unpack_from("<IBBH", data, at)
        start = strtab + name_at
        result.append((data[start:data.find(b"\0", start)].decode(), st_info, st_other, shndx))
    return result


def _defined_data(data, base, into):
    sections = elf_file.sections(data, base)
    for index, section in enumerate(sections):
        if section[1] != SHT_SYMTAB:
            continue
        for name, info, other, shndx in _symbols(data, base, sections, index):
            if (name and shndx != 0 and info >> 4 in (STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE)
                    and info & 0xF in (STT_OBJECT, STT_COMMON, STT_TLS)
                    and other & 3 in (STV_DEFAULT, STV_PROTECTED)
                    and not name.startswith(LOCALLY_BOUND)):
                into.add(name)


def defined_data(path):
    result = set()
    elf_file.each_member(path, lambda data, base: _defined_data(data, base, result))
    return result


def write(output, stamp, inputs):
    names = set()
    for path in inputs:
        names |= defined_data(path)
    # An empty list would be a syntax error; a name nothing defines changes nothing.
    lines = ['  "%s";' % name for name in sorted(names)] or ['  "__no_preemptible_data";']
    text = "{\n" + "\n".join(lines) + "\n};\n"
    try:
        with open(output) as f:
            unchanged = f.read() == text
    except OSError:
        unchanged = False
    if not unchanged:
        with open(output + ".tmp", "w") as f:
            f.write(text)
        os.replace(output + ".tmp", output)
    with open(stamp, "w"):
        pass


def searched_for_nothing(path):
    """The library's own vtables and type information that its relocations name."""
    found = set()
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as data:
        sections = elf_file.sections(data, 0)
        for _name, kind, _flags, _addr, offset, size, link, _info, _align, entsize in sections:
            if kind != SHT_RELA or sections[link][1] != SHT_DYNSYM:
                continue
            symbols = _symbols(data, 0, sections, link)
            for at in range(offset, offset + size, entsize):
                _offset, info, _addend = struct.unpack_from("<QQq", data, at)
                name, _st_info, _other, shndx = symbols[info >> 32]
                if shndx != 0 and name.startswith(LOCALLY_BOUND):
                    found.add(name)
    return found


def check(libraries):
    failed = False
    for library in libraries:
        names = searched_for_nothing(library)
        if names:
            failed = True
            print("%s: %d of its own vtables or type information go through the loader, e.g. %s"
                  % (library, len(names), ", ".join(sorted(names)[:3])))
    return 1 if failed else 0


def main(argv):
    if len(argv) >= 4 and argv[1] == "write":
        write(argv[2], argv[3], argv[4:])
        return 0
    if len(argv) >= 3 and argv[1] == "check":
        return check(argv[2:])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
