/*
 * Turns a plain, editable spec into the bytes of a PE file, and makes the section contents that
 * such a file carries. A test gets a PeSpec, may change its fields, and passes it to build_pe,
 * which writes the values as they stand without checking them against each other. The byte writers
 * beneath it zero-fill every gap, so fields that are not written read as 0 and writes may come in
 * any order. Resource and import bytes hold addresses relative to the image, so their section's
 * RVA must be known before they are built.
 */
#include "support/pe_builder.h"

#include <algorithm>
#include <map>

namespace tarnsight::testing {

namespace {

// Only enlarges: a write inside the existing bytes overwrites them and keeps what follows.
void grow(PeBytes& b, size_t end) {
  if (b.size() < end) b.resize(end, 0);
}

// Works for any nonzero step, not just powers of two: 0x201 in steps of 0x200 gives 0x400, while 0
// and exact multiples stay as they are.
size_t round_up(size_t v, size_t step) { return (v + step - 1) / step * step; }

}  // namespace

void put_u8(PeBytes& b, size_t at, uint8_t v) {
  grow(b, at + 1);
  b[at] = v;
}
void put_u16(PeBytes& b, size_t at, uint16_t v) {
  grow(b, at + 2);
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}
void put_u32(PeBytes& b, size_t at, uint32_t v) {
  put_u16(b, at, v & 0xFFFF);
  put_u16(b, at + 2, v >> 16);
}
void put_u64(PeBytes& b, size_t at, uint64_t v) {
  put_u32(b, at, static_cast<uint32_t>(v));
  put_u32(b, at + 4, static_cast<uint32_t>(v >> 32));
}
// An empty `v` still grows the buffer to `at`, which is why build_pe tests for empty section data
// first.
void put_bytes(PeBytes& b, size_t at, const PeBytes& v) {
  grow(b, at + v.size());
  std::copy(v.begin(), v.end(), b.begin() + at);
}
void put_text(PeBytes& b, size_t at, const std::string& ascii) {
  put_bytes(b, at, PeBytes(ascii.begin(), ascii.end()));
}
PeBytes utf16le(const std::u16string& text) {
  PeBytes out;
  for (char16_t u : text) {
    out.push_back(u & 0xFF);
    out.push_back(u >> 8);
  }
  return out;
}

// The defaults of PeSpec already describe PE32, so only the fields that differ are changed. The
// optional header size stays unset and build_pe derives it from the magic.
PeSpec basic_pe(bool pe32_plus) {
  PeSpec spec;
  if (pe32_plus) {
    spec.magic = 0x20B;
    spec.machine = 0x8664;
    spec.characteristics = 0x0022;
    spec.image_base = 0x140000000ull;
  }
  return spec;
}

// Takes the highest end over all sections, so their order in the list does not matter. A section
// at 0x1000 with 16 bytes of data has raw_size 0x200, ends at 0x1200 and gives 0x2000.
uint32_t next_section_rva(const PeSpec& spec) {
  uint32_t rva = 0x1000;
  for (const auto& s : spec.sections) {
    rva = std::max<uint32_t>(
        rva, round_up(s.virtual_address + std::max(s.virtual_size, s.raw_size), 0x1000));
  }
  return rva;
}

size_t add_section(PeSpec& spec, const std::string& name, uint32_t characteristics,
                   const PeBytes& data, uint32_t virtual_size) {
  uint32_t raw = round_up(spec.size_of_headers, 0x200);
  for (const auto& s : spec.sections) {
    // Sections without file data carry raw offset 0 and take no room in the file, so they are
    // passed over.
    if (s.raw_size) raw = std::max<uint32_t>(raw, round_up(s.raw_offset + s.raw_size, 0x200));
  }
  PeSectionSpec s;
  s.name = name;
  s.virtual_address = next_section_rva(spec);
  // A requested size above the data's length leaves a tail that exists only in memory; a smaller
  // one is ignored.
  s.virtual_size = std::max<uint32_t>(data.size(), virtual_size);
  s.raw_size = round_up(data.size(), 0x200);
  s.raw_offset = s.raw_size ? raw : 0;
  s.characteristics = characteristics;
  s.data = data;
  // Pads the stored bytes to raw_size. build_pe writes `data` and takes raw_size only for the
  // table, so changing raw_size afterwards alters the header field but not the bytes in the file.
  s.data.resize(s.raw_size, 0);
  spec.sections.push_back(std::move(s));
  return spec.sections.size() - 1;
}

// Writes headers, section table, section data and tail in that order. Where a spec makes regions
// overlap, the later write wins: a raw_offset inside the headers replaces header bytes.
PeBytes build_pe(const PeSpec& spec) {
  const bool plus = spec.magic == 0x20B;
  PeBytes out;
  put_text(out, 0, "MZ");
  put_u32(out, 60, spec.e_lfanew);

  const size_t pe = spec.e_lfanew;
  const uint16_t opt_size = spec.optional_header_size.value_or(plus ? 240 : 224);
  // The explicit length keeps the two zero bytes; without it the string would end after "PE".
  put_text(out, pe, std::string("PE\0\0", 4));
  put_u16(out, pe + 4, spec.machine);
  // An overriding count changes this field alone; the table below still gets one row per entry in
  // `sections`.
  put_u16(out, pe + 6, spec.section_count.value_or(static_cast<uint16_t>(spec.sections.size())));
  put_u32(out, pe + 8, spec.timestamp);
  put_u16(out, pe + 20, opt_size);
  put_u16(out, pe + 22, spec.characteristics);

  // The optional header is laid out whole, then cut or padded to its size.
  PeBytes opt;
  put_u16(opt, 0, spec.magic);
  put_u32(opt, 16, spec.entry_point);
  if (plus) {
    // PE32+ has an 8-byte image base at 24, where PE32 keeps another field and puts its 4-byte
    // base at 28.
    put_u64(opt, 24, spec.image_base);
  } else {
    put_u32(opt, 28, static_cast<uint32_t>(spec.image_base));
  }
  put_u32(opt, 32, 0x1000);  // SectionAlignment
  put_u32(opt, 36, 0x200);   // FileAlignment
  put_u32(opt, 60, spec.size_of_headers);
  put_u16(opt, 68, spec.subsystem);
  put_u16(opt, 70, spec.dll_characteristics);
  // The directory count sits just before the array, at 108 or 92. All 16 pairs are laid out
  // whatever that count says, ending at 112 + 128 = 240 or 96 + 128 = 224, the default header
  // sizes.
  const size_t dirs = plus ? 112 : 96;
  put_u32(opt, dirs - 4, spec.number_of_rva_and_sizes);
  for (size_t i = 0; i < spec.directories.size(); ++i) {
    put_u32(opt, dirs + 8 * i, spec.directories[i].first);
    put_u32(opt, dirs + 8 * i + 4, spec.directories[i].second);
  }
  // A PE32 size of 100, for example, keeps the directory count and only the address half of
  // directory 0.
  opt.resize(opt_size, 0);
  put_bytes(out, pe + 24, opt);

  // The table follows the stated header size, as a reader would compute it. With the PE32 defaults
  // it starts at 0x80 + 24 + 224 = 0x178.
  size_t table = pe + 24 + opt_size;
  for (const auto& s : spec.sections) {
    PeBytes name(s.name.begin(), s.name.end());
    // Longer names are cut to 8 bytes, and a name of exactly 8 has no terminator.
    name.resize(8, 0);
    put_bytes(out, table, name);
    put_u32(out, table + 8, s.virtual_size);
    put_u32(out, table + 12, s.virtual_address);
    put_u32(out, table + 16, s.raw_size);
    put_u32(out, table + 20, s.raw_offset);
    put_u32(out, table + 36, s.characteristics);
    table += 40;
  }
  // The header field keeps its full value, but padding stops at 1 MiB, so a huge size_of_headers
  // does not make a huge buffer.
  grow(out, std::min<size_t>(spec.size_of_headers, 1u << 20));
  for (const auto& s : spec.sections) {
    if (!s.data.empty()) put_bytes(out, s.raw_offset, s.data);
  }
  out.insert(out.end(), spec.tail.begin(), spec.tail.end());
  return out;
}

// ---------------------------------------------------------------------------
// Resources

namespace {

// The items point into the caller's resource list, which must stay unchanged while the groups are
// in use.
struct NameGroup {
  ResId name;
  std::vector<const ResourceSpec*> items;
};
struct TypeGroup {
  ResId type;
  std::vector<NameGroup> names;
};

// `ids` and `targets` run in parallel. Entries keep the given order, and only the two counts tell
// named ones from numbered ones. String names cannot be written yet because their place is
// unknown, so the position of each name field goes to `pending_names`.
void put_directory(PeBytes& b, size_t at, const std::vector<ResId>& ids,
                   const std::vector<uint32_t>& targets,
                   std::vector<std::pair<size_t, std::u16string>>& pending_names) {
  uint16_t named = 0;
  for (const auto& id : ids) named += std::holds_alternative<std::u16string>(id) ? 1 : 0;
  put_u32(b, at, 0);
  put_u16(b, at + 12, named);
  put_u16(b, at + 14, static_cast<uint16_t>(ids.size() - named));
  for (size_t i = 0; i < ids.size(); ++i) {
    const size_t e = at + 16 + 8 * i;
    if (const auto* text = std::get_if<std::u16string>(&ids[i])) {
      pending_names.emplace_back(e, *text);  // patched once names are placed
    } else {
      put_u32(b, e, std::get<uint16_t>(ids[i]));
    }
    put_u32(b, e + 4, targets[i]);
  }
}

}  // namespace

// Works in two passes: grouping and sizing fix every directory offset, then the writing pass can
// point forward to them. One resource gives the root at 0, its type directory at 24, name
// directory at 48, data entry at 72, and names or data from 88.
PeBytes build_resource_section(uint32_t section_rva, const std::vector<ResourceSpec>& resources) {
  std::vector<TypeGroup> types;
  for (const auto& r : resources) {
    auto t = std::find_if(types.begin(), types.end(), [&](auto& g) { return g.type == r.type; });
    if (t == types.end()) t = types.insert(types.end(), TypeGroup{r.type, {}});
    auto n =
        std::find_if(t->names.begin(), t->names.end(), [&](auto& g) { return g.name == r.name; });
    if (n == t->names.end()) n = t->names.insert(t->names.end(), NameGroup{r.name, {}});
    // Resources equal in type, name and language are not merged; each gets its own language entry.
    n->items.push_back(&r);
  }

  // Sizes first: root, type directories, name directories, data entries.
  size_t pos = 16 + 8 * types.size();
  std::vector<size_t> type_at, name_at;
  for (const auto& t : types) {
    type_at.push_back(pos);
    pos += 16 + 8 * t.names.size();
  }
  for (const auto& t : types) {
    for (const auto& n : t.names) {
      name_at.push_back(pos);
      pos += 16 + 8 * n.items.size();
    }
  }
  size_t entry_pos = pos;
  pos += 16 * resources.size();

  PeBytes b;
  std::vector<std::pair<size_t, std::u16string>> pending;
  {
    std::vector<ResId> ids;
    std::vector<uint32_t> targets;
    for (size_t i = 0; i < types.size(); ++i) {
      ids.push_back(types[i].type);
      // Bit 31 marks the target as a subdirectory; the rest is an offset from the section's start,
      // not an RVA.
      targets.push_back(0x80000000u | static_cast<uint32_t>(type_at[i]));
    }
    put_directory(b, 0, ids, targets, pending);
  }
  size_t name_index = 0;
  std::vector<std::pair<size_t, const ResourceSpec*>> entries;
  for (size_t i = 0; i < types.size(); ++i) {
    std::vector<ResId> ids;
    std::vector<uint32_t> targets;
    for (const auto& n : types[i].names) {
      ids.push_back(n.name);
      // `name_at` is one flat list over all types. `name_index` still counts the names of earlier
      // types here, and the id just pushed makes ids.size() - 1 the position within this type.
      targets.push_back(0x80000000u | static_cast<uint32_t>(name_at[name_index + ids.size() - 1]));
    }
    put_directory(b, type_at[i], ids, targets, pending);
    for (const auto& n : types[i].names) {
      const size_t at = name_at[name_index++];
      put_u32(b, at, 0);
      put_u16(b, at + 14, static_cast<uint16_t>(n.items.size()));
      for (size_t k = 0; k < n.items.size(); ++k) {
        put_u32(b, at + 16 + 8 * k, n.items[k]->language);
        // Bit 31 stays clear, which marks a data entry rather than another directory.
        put_u32(b, at + 16 + 8 * k + 4, static_cast<uint32_t>(entry_pos));
        entries.emplace_back(entry_pos, n.items[k]);
        entry_pos += 16;
      }
    }
  }
  for (auto& [at, text] : pending) {
    put_u32(b, at, 0x80000000u | static_cast<uint32_t>(pos));
    // The length counts UTF-16 units and no terminator follows. "AB" takes 2 + 4 = 6 bytes, and
    // the next string starts 8 after this one.
    put_u16(b, pos, static_cast<uint16_t>(text.size()));
    put_bytes(b, pos + 2, utf16le(text));
    pos = round_up(pos + 2 + 2 * text.size(), 4);
  }
  for (auto& [at, r] : entries) {
    pos = round_up(pos, 8);
    // Data entries hold an RVA, unlike the section-relative offsets above. An overriding data_rva
    // changes only this field; the bytes are still stored at `pos`.
    put_u32(b, at, r->data_rva.value_or(section_rva + static_cast<uint32_t>(pos)));
    put_u32(b, at + 4, static_cast<uint32_t>(r->data.size()));
    put_bytes(b, pos, r->data);
    pos += r->data.size();
  }
  grow(b, pos);
  return b;
}

PeSpec pe_with_resource_section(const std::function<PeBytes(uint32_t rva)>& make) {
  PeSpec spec = basic_pe();
  add_section(spec, ".text", 0x60000020, PeBytes(16, 0xC3));
  // Must be asked before .rsrc is added, since the new section would move the answer. add_section
  // then computes the same address, as the list has not changed in between.
  const uint32_t rva = next_section_rva(spec);
  PeBytes rsrc = make(rva);
  add_section(spec, ".rsrc", 0x40000040, rsrc);
  spec.directories[2] = {rva, static_cast<uint32_t>(rsrc.size())};
  return spec;
}

PeSpec pe_with_resources(const std::vector<ResourceSpec>& resources) {
  return pe_with_resource_section(
      [&](uint32_t rva) { return build_resource_section(rva, resources); });
}

// The raw counterpart of put_directory: name fields and targets are written verbatim, so the
// caller sets bit 31 and may aim a target at its own directory or past the end.
void put_resource_directory(PeBytes& b, size_t at,
                            const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
  uint16_t named = 0;
  for (const auto& e : entries) named += (e.first & 0x80000000u) ? 1 : 0;
  put_u32(b, at, 0);
  put_u16(b, at + 12, named);
  put_u16(b, at + 14, static_cast<uint16_t>(entries.size() - named));
  for (size_t i = 0; i < entries.size(); ++i) {
    put_u32(b, at + 16 + 8 * i, entries[i].first);
    put_u32(b, at + 16 + 8 * i + 4, entries[i].second);
  }
}

// Builds the block from its own offset 0 and fills in the length last, when value and children are
// in place. Children start at multiples of 4, so alignment inside a child also holds in its
// parent.
PeBytes build_version_node(const VersionNode& node) {
  PeBytes b;
  put_u16(b, 2, node.value_length);
  put_u16(b, 4, node.type);
  put_bytes(b, 6, utf16le(node.key));
  put_u16(b, 6 + 2 * node.key.size(), 0);
  // The value starts on a 4-byte boundary after the terminated key: "Translation" ends at 6 + 22 +
  // 2 = 30, so its value begins at 32.
  size_t pos = round_up(b.size(), 4);
  if (!node.value.empty()) {
    put_bytes(b, pos, node.value);
    pos += node.value.size();
  }
  for (const auto& child : node.children) {
    pos = round_up(pos, 4);
    put_bytes(b, pos, build_version_node(child));
    // Padding between siblings counts in the parent's length but not in the child's.
    pos = b.size();
  }
  grow(b, pos);
  put_u16(b, 0, node.length.value_or(static_cast<uint16_t>(b.size())));
  return b;
}

VersionNode version_string(const std::u16string& key, const std::u16string& value) {
  VersionNode n;
  n.key = key;
  n.type = 1;
  n.value = utf16le(value + u'\0');
  // Counts units, not bytes: "1.0" gives 4 with its terminator, while the value holds 8 bytes.
  n.value_length = static_cast<uint16_t>(value.size() + 1);
  return n;
}

PeBytes fixed_file_info(uint32_t signature, uint32_t file_ms, uint32_t file_ls, uint32_t product_ms,
                        uint32_t product_ls) {
  PeBytes b(52, 0);
  put_u32(b, 0, signature);
  put_u32(b, 4, 0x00010000);
  put_u32(b, 8, file_ms);
  put_u32(b, 12, file_ls);
  put_u32(b, 16, product_ms);
  put_u32(b, 20, product_ls);
  return b;
}

PeBytes version_resource(
    const std::optional<PeBytes>& fixed,
    const std::vector<std::vector<std::pair<std::u16string, std::u16string>>>& tables) {
  VersionNode root;
  root.key = u"VS_VERSION_INFO";
  root.type = 0;
  if (fixed) {
    root.value = *fixed;
    root.value_length = static_cast<uint16_t>(fixed->size());
  }
  VersionNode sfi;
  sfi.key = u"StringFileInfo";
  for (size_t i = 0; i < tables.size(); ++i) {
    VersionNode table;
    // Every table after the first gets the same second key. The translation below holds 0x0409 and
    // 0x04B0 in little-endian order, matching the first table's key.
    table.key = i == 0 ? u"040904B0" : u"040704B0";
    for (const auto& [k, v] : tables[i]) table.children.push_back(version_string(k, v));
    sfi.children.push_back(std::move(table));
  }
  VersionNode var;
  var.key = u"VarFileInfo";
  VersionNode translation;
  translation.key = u"Translation";
  translation.type = 0;
  translation.value = {0x09, 0x04, 0xB0, 0x04};
  translation.value_length = 4;
  var.children.push_back(translation);
  root.children.push_back(std::move(sfi));
  root.children.push_back(std::move(var));
  return build_version_node(root);
}

// ---------------------------------------------------------------------------
// Imports

PeBytes build_import_section(uint32_t section_rva, const std::vector<ImportSpec>& imports,
                             bool pe32_plus, bool original_first_thunk) {
  const size_t width = pe32_plus ? 8 : 4;
  PeBytes b;
  // One descriptor more than there are DLLs, and below one slot more per table, remain zero as
  // terminators. One DLL with two PE32 functions has its table at 40 and names from 40 + 3 * 4 =
  // 52.
  size_t pos = 20 * (imports.size() + 1);
  std::vector<size_t> table_at;
  for (const auto& dll : imports) {
    table_at.push_back(pos);
    pos += width * (dll.functions.size() + 1);
  }
  std::map<std::string, size_t> names;
  const auto place_name = [&](const std::string& text, bool hint) {
    // The prefix keeps a DLL name apart from an equal function name, because only the latter is
    // preceded by a 2-byte hint.
    auto it = names.find((hint ? "h:" : "d:") + text);
    if (it != names.end()) return it->second;
    const size_t at = pos;
    if (hint) {
      put_u16(b, pos, 0);
      pos += 2;
    }
    put_text(b, pos, text);
    put_u8(b, pos + text.size(), 0);
    pos = round_up(pos + text.size() + 1, 2);
    names[(hint ? "h:" : "d:") + text] = at;
    return at;
  };
  for (size_t i = 0; i < imports.size(); ++i) {
    const size_t d = 20 * i;
    const uint32_t table_rva = section_rva + static_cast<uint32_t>(table_at[i]);
    put_u32(b, d, original_first_thunk ? table_rva : 0);
    put_u32(b, d + 12, section_rva + static_cast<uint32_t>(place_name(imports[i].dll, false)));
    put_u32(b, d + 16, table_rva);
    for (size_t j = 0; j < imports[i].functions.size(); ++j) {
      const size_t e = table_at[i] + width * j;
      const auto& fn = imports[i].functions[j];
      uint64_t value;
      if (const auto* ordinal = std::get_if<uint16_t>(&fn)) {
        // The top bit of the entry marks an import by ordinal: 5 becomes 0x80000005 in PE32.
        value = (pe32_plus ? (uint64_t{1} << 63) : (uint64_t{1} << 31)) | *ordinal;
      } else {
        value = section_rva + place_name(std::get<std::string>(fn), true);
      }
      if (pe32_plus) {
        put_u64(b, e, value);
      } else {
        put_u32(b, e, static_cast<uint32_t>(value));
      }
    }
  }
  // Needed when nothing was written: an empty import list still yields its 20-byte closing
  // descriptor.
  grow(b, pos);
  return b;
}

PeSpec pe_with_imports(const std::vector<ImportSpec>& imports, bool pe32_plus) {
  PeSpec spec = basic_pe(pe32_plus);
  add_section(spec, ".text", 0x60000020, PeBytes(16, 0xC3));
  const uint32_t rva = next_section_rva(spec);
  PeBytes idata = build_import_section(rva, imports, pe32_plus);
  add_section(spec, ".idata", 0xC0000040, idata);
  // The directory size covers the descriptors with the closing one, not the lookup tables and
  // names behind them.
  spec.directories[1] = {rva, static_cast<uint32_t>(20 * (imports.size() + 1))};
  return spec;
}

}  // namespace tarnsight::testing
