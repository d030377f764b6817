"""Reading 32-bit COFF objects and PE images: just what the export tools need.

read_object(path) gives an object's sections (name, data, relocations as
(offset, symbol name)) and its symbols (name, section number, value).
read_exports(path) gives a DLL's export table: (name, is_data) per name, data
being an export whose address lies outside every code section.
read_imports(path) gives an image's imports: {DLL name: [imported names]}.
"""
import struct

IMAGE_SCN_CNT_CODE = 0x00000020


class Section:
    def __init__(self, name, data, characteristics):
        self.name = name
        self.data = data
        self.characteristics = characteristics
        self.relocations = []  # (offset, symbol name)


class Symbol:
    def __init__(self, name, section, value, storage_class):
        self.name = name
        self.section = section  # 1-based section number, 0 undefined, <0 special
        self.value = value
        self.storage_class = storage_class


class CoffObject:
    def __init__(self, sections, symbols):
        self.sections = sections
        self.symbols = symbols

    def defined(self):
        return {s.name for s in self.symbols if s.section > 0 and s.storage_class == 2}

    def directives(self):
        return b"".join(s.data for s in self.sections if s.name == ".drectve").decode("latin-1")


def _c_string(data, offset):
    end = data.index(b"\0", offset)
    return data[offset:end].decode("latin-1")


def read_object(path):
    with open(path, "rb") as f:
        data = f.read()
    machine, nsections, _, symtab, nsymbols, optsize, _ = struct.unpack_from("<HHIIIHH", data, 0)
    if machine != 0x14C:
        raise ValueError(f"{path}: not a 32-bit x86 COFF object (machine 0x{machine:x})")
    strtab = symtab + 18 * nsymbols

    def long_name(raw):
        if raw[:4] == b"\0\0\0\0":
            return _c_string(data, strtab + struct.unpack_from("<I", raw, 4)[0])
        return raw.rstrip(b"\0").decode("latin-1")

    symbols = []
    i = 0
    while i < nsymbols:
        raw = data[symtab + 18 * i: symtab + 18 * i + 18]
        value, section, _, storage_class, naux = struct.unpack_from("<IhHBB", raw, 8)
        symbols.append(Symbol(long_name(raw[:8]), section, value, storage_class))
        for _ in range(naux):  # keep indices aligned with the file's
            symbols.append(Symbol("", 0, 0, 0))
        i += 1 + naux

    sections = []
    base = 20 + optsize
    for n in range(nsections):
        h = base + 40 * n
        raw_name = data[h:h + 8].rstrip(b"\0").decode("latin-1")
        if raw_name.startswith("/"):
            raw_name = _c_string(data, strtab + int(raw_name[1:]))
        size, pointer, relocs, _, nrelocs, _, characteristics = struct.unpack_from("<IIIIHHI", data, h + 16)
        section = Section(raw_name, data[pointer:pointer + size] if pointer else b"", characteristics)
        for r in range(nrelocs):
            offset, index, _ = struct.unpack_from("<IIH", data, relocs + 10 * r)
            section.relocations.append((offset, symbols[index].name))
        sections.append(section)
    return CoffObject(sections, symbols)


class _Image:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = data = f.read()
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError(f"{path}: not a PE image")
        machine, nsections, _, _, _, optsize, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        if machine != 0x14C or struct.unpack_from("<H", data, opt)[0] != 0x10B:
            raise ValueError(f"{path}: not a 32-bit x86 image")
        self.path = path
        self.directories = [struct.unpack_from("<II", data, opt + 96 + 8 * i) for i in range(2)]
        self.sections = []
        for n in range(nsections):
            h = opt + optsize + 40 * n
            vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", data, h + 8)
            characteristics = struct.unpack_from("<I", data, h + 36)[0]
            self.sections.append((vaddr, max(vsize, rawsize), rawptr, characteristics))

    def section_of(self, rva):
        for s in self.sections:
            if s[0] <= rva < s[0] + s[1]:
                return s
        raise ValueError(f"{self.path}: address 0x{rva:x} lies in no section")

    def offset(self, rva):
        s = self.section_of(rva)
        return rva - s[0] + s[2]

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def string(self, rva):
        return _c_string(self.data, self.offset(rva))


def read_exports(path):
    image = _Image(path)
    export_rva = image.directories[0][0]
    if export_rva == 0:
        return []
    _, _, _, _, _, _, _, nnames, functions, names, ordinals = struct.unpack_from(
        "<IIHHIIIIIII", image.data, image.offset(export_rva))
    result = []
    for i in range(nnames):
        name = image.string(image.u32(names + 4 * i))
        ordinal = struct.unpack_from("<H", image.data, image.offset(ordinals + 2 * i))[0]
        rva = image.u32(functions + 4 * ordinal)
        is_data = not (image.section_of(rva)[3] & IMAGE_SCN_CNT_CODE)
        result.append((name, is_data))
    return result


def read_imports(path):
    image = _Image(path)
    result = {}
    descriptor = image.directories[1][0]
    while descriptor:
        lookup, _, _, name, thunks = struct.unpack_from("<IIIII", image.data, image.offset(descriptor))
        if name == 0:
            break
        names = result.setdefault(image.string(name), [])
        entry = lookup or thunks
        while True:
            value = image.u32(entry)
            if value == 0:
                break
            if not value & 0x80000000:  # by name: a hint, then the name
                names.append(image.string(value + 2))
            entry += 4
        descriptor += 20
    return result
