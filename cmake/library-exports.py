#!/usr/bin/env python3
"""The export list of a shared library that is linked from whole static archives (libTessmark).

    library-exports.py write INPUTS OUTPUT STAMP
        INPUTS names, one a line under the headings `[archives]`, `[consumers]` and `[libraries]`:
        the static archives and objects the library is linked from, the objects of the programs
        and libraries that link it, and the other shared libraries of the process. OUTPUT becomes
        a linker version script exporting every symbol the archives define that a consumer
        references or defines, or that another shared library (or one of the system libraries
        they load) defines or references; `start` always; everything else local. OUTPUT is only
        rewritten when its text changes, so the library relinks only then; STAMP is touched.

    library-exports.py check INPUTS LIBRARY
        INPUTS as above, but `[consumers]` names the linked consumers. Fails when a symbol that
        LIBRARY keeps to itself is defined or referenced by a consumer or by another library, or
        when `start` is not exported.

Symbols are read straight from the ELF symbol tables (a few hundred milliseconds for the whole
application, where running nm over the archives takes many seconds).
"""
import mmap
import os
import struct
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
import elf_file  # noqa: E402

ENTRY = "start"
SHT_SYMTAB = 2
SHT_DYNSYM = 11
SHT_DYNAMIC = 6
DT_NEEDED, DT_RPATH, DT_RUNPATH = 1, 15, 29
STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE = 1, 2, 10
STV_DEFAULT, STV_PROTECTED = 0, 3


class Symbols:
    """Global names an ELF file defines (with default or protected visibility) and references."""

    def __init__(self):
        self.defined = set()
        self.referenced = set()

    def update(self, other):
        self.defined |= other.defined
        self.referenced |= other.referenced



def _read_elf(data, base, table, into):
    sections = elf_file.sections(data, base)
    for _name, kind, _flags, _addr, offset, size, link, info, _align, entsize in sections:
        if kind != table or entsize == 0:
            continue
        strtab = base + sections[link][4]
        find = data.find
        for at in range(base + offset + info * entsize, base + offset + size, entsize):
            name_at, st_info, st_other, shndx = struct.unpack_from("<IBBH", data, at)
            if st_info >> 4 not in (STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE) or name_at == 0:
                continue
            start = strtab + name_at
            name = data[start:find(b"\0", start)].decode()
            if shndx == 0:
                into.referenced.add(name)
            elif st_other & 3 in (STV_DEFAULT, STV_PROTECTED):
                into.defined.add(name)


def read_symbols(path, table=SHT_SYMTAB):
    """The global symbols of an object, an archive of objects or (with SHT_DYNSYM) a library."""
    result = Symbols()
    elf_file.each_member(path, lambda data, base: _read_elf(data, base, table, result))
    return result


def _needed(path):
    """The DT_NEEDED names and the run paths of a shared library."""
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as data:
        sections = elf_file.sections(data, 0)
        needed, paths = [], []
        for _name, kind, _flags, _addr, offset, size, link, _info, _align, entsize in sections:
            if kind != SHT_DYNAMIC or entsize == 0:
                continue
            strtab = sections[link][4]
            for at in range(offset, offset + size, entsize):
                tag, value = struct.unpack_from("<qQ", data, at)
                if tag in (DT_NEEDED, DT_RPATH, DT_RUNPATH):
                    start = strtab + value
                    text = data[start:data.find(b"\0", start)].decode()
                    if tag == DT_NEEDED:
                        needed.append(text)
                    else:
                        origin = os.path.dirname(os.path.realpath(path))
                        paths += [p.replace("$ORIGIN", origin) for p in text.split(":") if p]
        return needed, paths


def system_libraries(libraries):
    """The libraries the given ones load, found as the dynamic loader finds them (run paths, then
    its cache), without running it: ldd over every library would take seconds."""
    cache = {}
    listing = subprocess.run(["/sbin/ldconfig", "-p"], capture_output=True, text=True,
                             check=False).stdout
    for line in listing.splitlines()[1:]:
        name, _, path = line.strip().partition(" => ")
        if "x86-64" in name or "64bit" in name:
            cache.setdefault(name.split()[0], path)
    found, todo = set(), list(libraries)
    while todo:
        library = todo.pop()
        needed, paths = _needed(library)
        for name in needed:
            candidates = [os.path.join(d, name) for d in paths] + [cache.get(name, "")]
            path = next((c for c in candidates if c and os.path.exists(c)), None)
            if path is None:
                continue  # the link of that library already failed or will
            path = os.path.realpath(path)
            if path not in found:
                found.add(path)
                todo.append(path)
    return found - {os.path.realpath(p) for p in libraries}


def read_inputs(path):
    groups = {"archives": [], "consumers": [], "libraries": []}
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                current = groups[line[1:-1]]
            elif line:
                current += [item for item in line.split(";") if item]  # lists of objects
    return groups


def shared_with_process(libraries):
    """Every name the other shared libraries of the process define or reference."""
    names = set()
    for library in list(libraries) + sorted(system_libraries(libraries)):
        symbols = read_symbols(library, SHT_DYNSYM)
        names |= symbols.defined | symbols.referenced
    return names


def write(inputs, output, stamp):
    groups = read_inputs(inputs)
    own = Symbols()
    for archive in groups["archives"]:
        own.update(read_symbols(archive))
    needed = {ENTRY} | shared_with_process(groups["libraries"])
    for consumer in groups["consumers"]:
        symbols = read_symbols(consumer)
        needed |= symbols.defined | symbols.referenced
    exported = sorted(own.defined & needed)
    text = "{\n  global:\n" + "".join(f"    {name};\n" for name in exported) + "  local: *;\n};\n"
    try:
        with open(output, encoding="utf-8") as f:
            unchanged = f.read() == text
    except OSError:
        unchanged = False
    if not unchanged:
        with open(output + ".tmp", "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(output + ".tmp", output)
    with open(stamp, "w", encoding="utf-8") as f:
        f.write(f"{len(exported)} of {len(own.defined)} exported\n")
    return 0


def check(inputs, library):
    groups = read_inputs(inputs)
    own = Symbols()
    for archive in groups["archives"]:
        own.update(read_symbols(archive))
    exported = read_symbols(library, SHT_DYNSYM).defined
    kept = own.defined - exported
    problems = []
    if ENTRY not in exported:
        problems.append(f"{os.path.basename(library)} does not export {ENTRY}")
    users = [(path, read_symbols(path)) for path in groups["consumers"]]
    users += [(path, read_symbols(path, SHT_DYNSYM)) for path in groups["libraries"]]
    for path, symbols in users:
        for name in sorted(kept & (symbols.defined | symbols.referenced))[:20]:
            problems.append(f"{os.path.basename(path)} uses {name}, which "
                            f"{os.path.basename(library)} keeps to itself")
    print(f"{len(exported)} symbols exported, {len(kept)} kept local; "
          f"{len(users)} consumers and libraries checked")
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


def main(argv):
    if len(argv) == 5 and argv[1] == "write":
        return write(argv[2], argv[3], argv[4])
    if len(argv) == 4 and argv[1] == "check":
        return check(argv[2], argv[3])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
