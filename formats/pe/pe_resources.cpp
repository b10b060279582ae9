// The PE resource tree: three levels (type, name, language) walked into a flat
// list, with caps on entries, names, resources and total directory work.
#include <fmt/format.h>

#include "base/utf16.h"
#include "formats/pe/pe.h"

namespace tarnsight {

namespace {

constexpr uint64_t kMaxEntries = 4096;
// In bytes: 4096 entries of 8 bytes each, so a directory that passes the entry cap also fits this
// read limit.
constexpr uint64_t kEntriesLimit = 32768;
constexpr size_t kMaxResources = 65536;
// Each directory read costs 1 + its entry count. A real tree of 65,536
// resources stays far below this; a tree whose directories share one another
// would otherwise make millions of reads.
constexpr uint64_t kWalkBudget = 262144;
// In a name field this bit means the rest is the offset of a string; in a target field it means
// the rest is the offset of a subdirectory.
constexpr uint32_t kHighBit = 0x80000000u;
// Directories a search for one numbered resource reads at most: the root, then
// the type and name directories (a hostile tree may list many of each).
constexpr int kNumberedSearchBudget = 64;

// The running cost of one list_resources call, shared by its directory reads at all three levels.
struct Walk {
  uint64_t spent = 0;
  bool exhausted = false;
};

// Reads a directory; with a walk, refuses (exhausted, empty list) a directory
// that would take the walk over its budget.
IoResult<std::vector<ResourceDirectoryEntry>> read_directory(const ByteSource& source,
                                                             uint64_t base, uint64_t relative,
                                                             Walk* walk) {
  const uint64_t at = base + relative;
  auto header = source.read_vec_at(at, 16, 16);
  if (!header) return unexpected(std::move(header).error());
  // The counts of named and numbered entries are the last four bytes of the 16-byte header. Both
  // kinds have the same layout and follow it in one array, so the sum is enough.
  ByteCursor counts(*header, 12);
  const uint64_t named = counts.u16();
  const uint64_t count = named + counts.u16();
  if (count > kMaxEntries) {
    return unexpected(
        IoError::invalid_data(fmt::format("resource directory with {} entries", count)));
  }
  if (walk) {
    // The cost is tested before it is added, so the total never passes the budget. With 262,140
    // spent, a directory of 3 entries brings it to exactly 262,144 and is read; one of 4 is
    // refused.
    if (walk->spent + 1 + count > kWalkBudget) {
      walk->exhausted = true;
      // A success rather than an error, so that the caller can still return the resources gathered
      // so far.
      return std::vector<ResourceDirectoryEntry>{};
    }
    walk->spent += 1 + count;
  }
  auto raw = source.read_vec_at(at + 16, count * 8, kEntriesLimit);
  if (!raw) return unexpected(std::move(raw).error());
  std::vector<ResourceDirectoryEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  ByteCursor e(*raw);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t name = e.u32();
    const uint32_t target = e.u32();
    // A target of 0x80000030 gives offset 0x30 and a subdirectory; 0x30 gives the same offset as a
    // data entry. Offsets count from the start of the resource section data, not from this
    // directory.
    entries.push_back({name, target & ~kHighBit, (target & kHighBit) != 0});
  }
  return entries;
}

}  // namespace

IoResult<std::vector<ResourceDirectoryEntry>> read_resource_directory(const ByteSource& source,
                                                                      uint64_t base,
                                                                      uint64_t relative_offset) {
  // Without a walk there is no total budget, but the cap on entries per directory still holds.
  return read_directory(source, base, relative_offset, nullptr);
}

// Goes down type, name and language and answers the file offset of the first language's data. It
// reads only the directories on matching branches, unlike list_resources, and any failure ends as
// no result.
std::optional<uint64_t> find_numbered_resource(const PeImage& image, const ByteSource& source,
                                               uint16_t type, uint16_t name) {
  if (image.data_directories.size() <= kPeResourceDirectory) return std::nullopt;
  const PeDataDirectory& dir = image.data_directories[kPeResourceDirectory];
  if (dir.virtual_address == 0 || dir.size == 0) return std::nullopt;
  const auto base = rva_to_file_offset(image, dir.virtual_address);
  if (!base) return std::nullopt;
  int budget = kNumberedSearchBudget;
  auto directory = [&](uint64_t offset) -> std::vector<ResourceDirectoryEntry> {
    // The root counts too, so at most 64 directories are read. Past that, as after a failed read,
    // the list is empty and the loops below simply run out.
    if (budget-- <= 0) return {};
    auto entries = read_directory(source, *base, offset, nullptr);
    return entries ? std::move(*entries) : std::vector<ResourceDirectoryEntry>{};
  };
  // Both upper levels need a subdirectory with a numeric id. Only the low 16 bits are compared, as
  // read_resource_name does, so a field of 0x00010003 matches id 3.
  const auto numbered = [](const ResourceDirectoryEntry& e, uint16_t id) {
    return e.subdirectory && (e.name_field & kHighBit) == 0 &&
           static_cast<uint16_t>(e.name_field) == id;
  };
  // Several entries may carry the same id; the search moves on to the next one when a match leads
  // to no language entry.
  for (const ResourceDirectoryEntry& t : directory(0)) {
    if (!numbered(t, type)) continue;
    for (const ResourceDirectoryEntry& n : directory(t.offset)) {
      if (!numbered(n, name)) continue;
      for (const ResourceDirectoryEntry& language : directory(n.offset)) {
        if (language.subdirectory) continue;
        auto entry = source.read_vec_at(*base + language.offset, 16, 16);
        // The first language entry settles the answer: if it can't be read or its address has no
        // place in the file, no other language is tried.
        if (!entry) return std::nullopt;
        return rva_to_file_offset(image, ByteCursor(*entry).u32());
      }
    }
  }
  return std::nullopt;
}

// Gives a number or a text, depending on the high bit of the field. The text is stored as a 16-bit
// length followed by UTF-16 units without a terminator.
IoResult<ResourceName> read_resource_name(const ByteSource& source, uint64_t base,
                                          uint32_t name_field) {
  if ((name_field & kHighBit) == 0) return ResourceName(static_cast<uint16_t>(name_field));
  const uint64_t at = base + (name_field & ~kHighBit);
  auto length = source.read_vec_at(at, 2, 2);
  if (!length) return unexpected(std::move(length).error());
  // The stored length counts UTF-16 units, so it is doubled for the read; the limit of 512 bytes
  // stands for 256 units.
  auto units = source.read_vec_at(at + 2, uint64_t{ByteCursor(*length).u16()} * 2, 512);
  if (!units) return unexpected(std::move(units).error());
  return ResourceName(utf16le_to_string(*units));
}

// An image without a resource directory gives an empty list. A failed read at any level fails the
// whole call and drops what was gathered, while reaching the budget or the resource cap returns a
// shortened list.
IoResult<std::vector<PeResource>> list_resources(const PeImage& image, const ByteSource& source) {
  std::vector<PeResource> out;
  if (image.data_directories.size() <= kPeResourceDirectory) return out;
  const PeDataDirectory& dir = image.data_directories[kPeResourceDirectory];
  if (dir.virtual_address == 0 || dir.size == 0) return out;
  auto base = rva_to_file_offset(image, dir.virtual_address);
  if (!base) return unexpected(IoError::invalid_data("resource directory not in a section"));

  Walk walk;
  auto types = read_directory(source, *base, 0, &walk);
  if (!types) return unexpected(std::move(types).error());
  for (const ResourceDirectoryEntry& t : *types) {
    // Exhaustion is noticed here and in the name loop; the language loop needs no check because a
    // refused directory comes back empty.
    if (walk.exhausted) break;
    if (!t.subdirectory || out.size() >= kMaxResources) continue;
    auto type = read_resource_name(source, *base, t.name_field);
    if (!type) return unexpected(std::move(type).error());
    auto names = read_directory(source, *base, t.offset, &walk);
    if (!names) return unexpected(std::move(names).error());
    for (const ResourceDirectoryEntry& n : *names) {
      if (walk.exhausted) break;
      if (!n.subdirectory || out.size() >= kMaxResources) continue;
      auto name = read_resource_name(source, *base, n.name_field);
      if (!name) return unexpected(std::move(name).error());
      auto languages = read_directory(source, *base, n.offset, &walk);
      if (!languages) return unexpected(std::move(languages).error());
      for (const ResourceDirectoryEntry& l : *languages) {
        // The tree ends at this level, so a deeper subdirectory is passed over instead of
        // followed. That also keeps a looping tree from being walked without end.
        if (l.subdirectory || out.size() >= kMaxResources) continue;
        auto entry = source.read_vec_at(*base + l.offset, 16, 16);
        if (!entry) return unexpected(std::move(entry).error());
        PeResource r;
        ByteCursor data_entry(*entry);
        r.rva = data_entry.u32();
        r.size = data_entry.u32();
        r.type = *type;
        r.name = *name;
        // Kept as the raw field, without the text lookup used for types and names.
        r.language = l.name_field;
        // A resource whose address maps to no file position stays in the list without an offset,
        // so readers of its data must test for one.
        r.file_offset = rva_to_file_offset(image, r.rva);
        out.push_back(std::move(r));
      }
    }
  }
  return out;
}

std::string resource_type_name(const ResourceName& type) {
  if (const auto* text = std::get_if<std::string>(&type)) return *text;
  // Indexed by type id, with null where an id has no name here: 10 gives "RCDATA", while 13 and
  // ids from 25 up fall through to "#13", "#25" and so on.
  static constexpr const char* kNames[] = {
      nullptr,  "CURSOR",       "BITMAP",       "ICON",  "MENU",
      "DIALOG", "STRING",       "FONTDIR",      "FONT",  "ACCELERATOR",
      "RCDATA", "MESSAGETABLE", "GROUP_CURSOR", nullptr, "GROUP_ICON",
      nullptr,  "VERSION",      "DLGINCLUDE",   nullptr, "PLUGPLAY",
      "VXD",    "ANICURSOR",    "ANIICON",      "HTML",  "MANIFEST"};
  const uint16_t id = std::get<uint16_t>(type);
  if (id < std::size(kNames) && kNames[id]) return kNames[id];
  return fmt::format("#{}", id);
}

std::string resource_name_display(const ResourceName& name) {
  if (const auto* text = std::get_if<std::string>(&name)) return *text;
  return fmt::format("#{}", std::get<uint16_t>(name));
}

}  // namespace tarnsight
