#!/usr/bin/env python3
"""A small writer of PE images for test fixtures.

It writes a PE32+ image (or a PE32 one for machine 0x14C) with named sections,
an optional .rsrc section built from a list of resources (numeric or string
types and names, version information, a manifest), an overlay after the image
and a certificate table. Only the structures the readers look at are filled;
nothing here is meant to run.

Use it as a module (from mkpe import Section, Resource, build_pe, ...) or from
the command line to write a small image with one of each: mkpe.py OUT [--x86].
"""

import struct
import sys

FILE_ALIGN = 0x200
SECTION_ALIGN = 0x1000

CODE = 0x60000020
RDATA = 0x40000040
DATA = 0xC0000040

RT_VERSION = 16
RT_MANIFEST = 24


def align(n, a):
    return (n + a - 1) // a * a


class Section:
    """One section: its name (at most 8 bytes), its raw data and flags.

    raw_size, when given, is written as SizeOfRawData instead of the data's
    size rounded up to the file alignment (the data is padded or cut to it),
    so that short or odd sections can be made.
    """

    def __init__(self, name, data=b"", characteristics=RDATA, raw_size=None, virtual_size=None):
        self.name = name.encode() if isinstance(name, str) else name
        if len(self.name) > 8:
            raise ValueError("a section name has at most 8 bytes")
        self.data = bytes(data)
        self.characteristics = characteristics
        self.raw_size = raw_size
        self.virtual_size = virtual_size


class Resource:
    """One resource leaf: type and name are numbers or texts."""

    def __init__(self, rtype, name, data, lang=0x0409):
        self.type = rtype
        self.name = name
        self.data = bytes(data)
        self.lang = lang


# ---------------------------------------------------------------------------
# Version information and manifest


def _utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def _pad4(b):
    return b + b"\0" * (align(len(b), 4) - len(b))


def _version_node(key, value=b"", value_length=0, vtype=0, children=()):
    body = _pad4(struct.pack("<HHH", 0, value_length, vtype) + _utf16z(key))
    if value:
        body = _pad4(body + value)
    for i, c in enumerate(children):
        body += c if i == len(children) - 1 else _pad4(c)
    return struct.pack("<H", len(body)) + body[2:]


def _version_words(v):
    parts = (list(v) + [0, 0, 0, 0])[:4]
    return (parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3]


def version_info(file_version=(1, 0, 0, 0), product_version=None, strings=None,
                 lang=0x0409, codepage=1200):
    """A VS_VERSION_INFO resource with fixed information and one string table."""
    product_version = product_version or file_version
    fms, fls = _version_words(file_version)
    pms, pls = _version_words(product_version)
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x00010000, fms, fls, pms, pls,
                        0x3F, 0, 0x00040004, 1, 0, 0, 0)
    strings = strings or {}
    table = [
        _version_node(k, _utf16z(v), len(v) + 1, 1) for k, v in strings.items()
    ]
    string_table = _version_node("%04X%04X" % (lang, codepage), vtype=1, children=table)
    sfi = _version_node("StringFileInfo", vtype=1, children=[string_table])
    var = _version_node("Translation", struct.pack("<HH", lang, codepage), 4, 0)
    vfi = _version_node("VarFileInfo", vtype=1, children=[var])
    return _version_node("VS_VERSION_INFO", fixed, len(fixed), 0, [sfi, vfi])


def manifest_xml(level="asInvoker"):
    """An application manifest asking for the given execution level."""
    return (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">\n'
        '  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>\n'
        '    <requestedExecutionLevel level="%s" uiAccess="false"/>\n'
        '  </requestedPrivileges></security></trustInfo>\n'
        '</assembly>\n' % level
    ).encode()


# ---------------------------------------------------------------------------
# Resource section


def _sort_key(k):
    # Named entries come first, ordered by their text; then ids ascending.
    return (0, k, 0) if isinstance(k, str) else (1, "", k)


def resource_section(rva, resources):
    """The bytes of a .rsrc section placed at `rva`."""
    tree = {}
    for r in resources:
        tree.setdefault(r.type, {}).setdefault(r.name, {})[r.lang] = r.data

    # First pass: sizes of the directory tables.
    def table_size(n):
        return 16 + 8 * n

    dirs_size = table_size(len(tree))
    for names in tree.values():
        dirs_size += table_size(len(names))
        for langs in names.values():
            dirs_size += table_size(len(langs))
    texts = []
    for t, names in tree.items():
        if isinstance(t, str):
            texts.append(t)
        texts.extend(n for n in names if isinstance(n, str))
    text_at = {}
    pos = dirs_size
    for s in texts:
        if s not in text_at:
            text_at[s] = pos
            pos += 2 + len(s.encode("utf-16-le"))
    pos = align(pos, 8)
    leaves = sum(len(langs) for names in tree.values() for langs in names.values())
    entries_at = pos
    data_at = align(entries_at + 16 * leaves, 8)

    out = bytearray(data_at)
    next_dir = [0]
    next_entry = [entries_at]
    next_data = [data_at]

    def name_field(k):
        return 0x80000000 | text_at[k] if isinstance(k, str) else k

    def put_table(children, make_child):
        at = next_dir[0]
        next_dir[0] += table_size(len(children))
        keys = sorted(children, key=_sort_key)
        named = sum(1 for k in keys if isinstance(k, str))
        struct.pack_into("<IIHHHH", out, at, 0, 0, 0, 0, named, len(keys) - named)
        for i, k in enumerate(keys):
            struct.pack_into("<II", out, at + 16 + 8 * i, name_field(k), make_child(children[k]))
        return at

    def leaf(data):
        at = next_entry[0]
        next_entry[0] += 16
        d = next_data[0]
        out.extend(b"\0" * (d + align(len(data), 8) - len(out)))
        out[d:d + len(data)] = data
        next_data[0] = d + align(len(data), 8)
        struct.pack_into("<IIII", out, at, rva + d, len(data), 0, 0)
        return at

    # Tables are laid out breadth first per level; sub-tables get their
    # offsets when their parent is written, so reserve in that order.
    def langs_table(langs):
        return 0x80000000 | put_table(langs, leaf)

    def names_table(names):
        return 0x80000000 | put_table(names, langs_table)

    put_table(tree, names_table)
    for s, at in text_at.items():
        units = s.encode("utf-16-le")
        struct.pack_into("<H", out, at, len(units) // 2)
        out[at + 2:at + 2 + len(units)] = units
    return bytes(out)


# ---------------------------------------------------------------------------
# The image


def build_pe(sections, machine=0x8664, pe32_plus=None, resources=(), overlay=b"",
             certificate=None, certificate_offset=None, after_certificate=b"",
             subsystem=2, characteristics=0x0022, timestamp=0x5F000000):
    """The image bytes.

    Layout: headers, the sections in order (a .rsrc section is added last when
    resources are given), then `overlay`, then the certificate table at
    `certificate_offset` (default: the next multiple of 8; zero bytes fill the
    gap), then `after_certificate`.
    """
    if pe32_plus is None:
        pe32_plus = machine != 0x14C
    sections = list(sections)
    opt_size = 240 if pe32_plus else 224
    nsec = len(sections) + (1 if resources else 0)
    e_lfanew = 0x80
    headers_size = align(e_lfanew + 4 + 20 + opt_size + 40 * nsec, FILE_ALIGN)

    # Placement of every section.
    placed = []
    raw = headers_size
    rva = SECTION_ALIGN
    for s in sections:
        raw_size = s.raw_size if s.raw_size is not None else align(len(s.data), FILE_ALIGN)
        vsize = s.virtual_size or max(len(s.data), raw_size, 1)
        placed.append((s, raw, raw_size, rva, vsize))
        raw += align(raw_size, FILE_ALIGN)
        rva += align(vsize, SECTION_ALIGN)
    rsrc_dir = (0, 0)
    if resources:
        data = resource_section(rva, resources)
        s = Section(".rsrc", data, RDATA)
        raw_size = align(len(data), FILE_ALIGN)
        placed.append((s, raw, raw_size, rva, len(data)))
        rsrc_dir = (rva, len(data))
        raw += raw_size
        rva += align(len(data), SECTION_ALIGN)
    image_end = raw
    size_of_image = rva

    out = bytearray(image_end)
    out[0:2] = b"MZ"
    struct.pack_into("<I", out, 0x3C, e_lfanew)
    out[0x40:0x40 + 39] = b"This program cannot be run in DOS mode.".ljust(39)
    struct.pack_into("<4sHHIIIHH", out, e_lfanew, b"PE\0\0", machine, nsec, timestamp,
                     0, 0, opt_size, characteristics)
    o = e_lfanew + 24
    code = sum(p[2] for p in placed if p[0].characteristics & 0x20)
    init = sum(p[2] for p in placed if p[0].characteristics & 0x40)
    entry = placed[0][3] if placed else 0
    if pe32_plus:
        struct.pack_into("<HBBIIIII", out, o, 0x20B, 14, 0, code, init, 0, entry, entry)
        struct.pack_into("<QII", out, o + 24, 0x140000000, SECTION_ALIGN, FILE_ALIGN)
        tail = o + 40
    else:
        struct.pack_into("<HBBIIIIII", out, o, 0x10B, 14, 0, code, init, 0, entry, entry, 0)
        struct.pack_into("<III", out, o + 28, 0x400000, SECTION_ALIGN, FILE_ALIGN)
        tail = o + 40
    struct.pack_into("<HHHHHHIIIIHH", out, tail, 6, 0, 0, 0, 6, 0, 0, size_of_image,
                     headers_size, 0, subsystem, 0x8140)
    tail += 32
    word = "Q" if pe32_plus else "I"
    struct.pack_into("<" + word * 4, out, tail, 0x100000, 0x1000, 0x100000, 0x1000)
    tail += 32 if pe32_plus else 16
    struct.pack_into("<II", out, tail, 0, 16)
    dirs_at = tail + 8
    struct.pack_into("<II", out, dirs_at + 8 * 2, *rsrc_dir)

    table = e_lfanew + 24 + opt_size
    for i, (s, at, raw_size, srva, vsize) in enumerate(placed):
        struct.pack_into("<8sIIIIIIHHI", out, table + 40 * i, s.name, vsize, srva, raw_size,
                         at, 0, 0, 0, 0, s.characteristics)
        body = s.data[:raw_size].ljust(raw_size, b"\0")
        out[at:at + raw_size] = body

    out += overlay
    if certificate is not None:
        at = certificate_offset if certificate_offset is not None else align(len(out), 8)
        if at < len(out):
            raise ValueError("the certificate table would overlap earlier bytes")
        out += b"\0" * (at - len(out))
        out += certificate
        struct.pack_into("<II", out, dirs_at + 8 * 4, at, len(certificate))
    out += after_certificate
    return bytes(out)


def image_size(sections, machine=0x8664, resources=()):
    """The size build_pe gives the image (headers and sections) alone."""
    return len(build_pe(sections, machine=machine, resources=resources))


def win_certificate(blob):
    """A WIN_CERTIFICATE record (revision 2.0, PKCS#7) around any bytes, padded to 8."""
    body = struct.pack("<IHH", 8 + len(blob), 0x0200, 0x0002) + blob
    return body + b"\0" * (align(len(body), 8) - len(body))


def main(argv):
    if len(argv) < 2:
        sys.stderr.write("usage: mkpe.py OUT [--x86]\n")
        return 2
    machine = 0x14C if "--x86" in argv[2:] else 0x8664
    resources = [
        Resource(RT_VERSION, 1, version_info((1, 2, 3, 4), strings={"ProductName": "Demo"})),
        Resource(RT_MANIFEST, 1, manifest_xml("requireAdministrator")),
        Resource("PAYLOAD", "DATA", b"payload bytes"),
    ]
    image = build_pe([Section(".text", b"\xc3", CODE)], machine=machine, resources=resources,
                     overlay=b"OVERLAY", certificate=win_certificate(b"\x30\x82"))
    with open(argv[1], "wb") as f:
        f.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
