// The import table: one entry per import descriptor with the functions its
// thunk array names, bounded in descriptors, entries and names.
#include <fmt/format.h>

#include "formats/pe/pe.h"

namespace tarnsight {

namespace {

constexpr uint64_t kMaxDescriptors = 512;
constexpr uint64_t kMaxEntriesPerDll = 8192;
constexpr size_t kMaxNamesPerFile = 32768;
constexpr uint64_t kDescriptorSize = 20;
constexpr uint64_t kMaxRva = 0xFFFFFFFFull;

}  // namespace

std::vector<ImportedDll> read_imports(const ByteSource& source, const PeImage& image) {
  std::vector<ImportedDll> out;
  if (image.data_directories.size() <= kPeImportDirectory) return out;
  const uint64_t table = image.data_directories[kPeImportDirectory].virtual_address;
  if (table == 0) return out;
  const uint32_t width = image.pe32_plus ? 8 : 4;
  // The top bit of a thunk entry marks an import by ordinal: bit 63 in PE32+, bit 31 in PE32.
  const uint64_t ordinal_bit = image.pe32_plus ? (uint64_t{1} << 63) : (uint64_t{1} << 31);
  size_t names = 0;

  for (uint64_t k = 0; k < kMaxDescriptors; ++k) {
    const uint64_t at = table + kDescriptorSize * k;
    // Checked before the cast to 32 bits, which would otherwise wrap a large address round to the
    // start of the image.
    if (at > kMaxRva) break;
    auto d =
        read_at_rva(image, source, static_cast<uint32_t>(at), kDescriptorSize, kDescriptorSize);
    if (!d) break;
    ByteCursor descriptor(*d);
    const uint32_t original_first_thunk = descriptor.u32();
    descriptor.skip(8);  // TimeDateStamp, ForwarderChain
    const uint32_t name = descriptor.u32();
    const uint32_t first_thunk = descriptor.u32();
    // An original first thunk alone does not keep the table going.
    if (name == 0 && first_thunk == 0) break;

    ImportedDll dll;
    dll.dll = read_cstring_at_rva(image, source, name).value_or(std::string());
    // The original array keeps the names after binding overwrites the first one with addresses; a
    // zero field means only the first exists.
    const uint64_t thunks = original_first_thunk != 0 ? original_first_thunk : first_thunk;
    // The name count runs across all DLLs, so once it is used up later descriptors are still
    // listed, but without functions.
    for (uint64_t j = 0; j < kMaxEntriesPerDll && names < kMaxNamesPerFile; ++j) {
      const uint64_t entry_at = thunks + j * width;
      if (entry_at > kMaxRva) break;
      auto e = read_at_rva(image, source, static_cast<uint32_t>(entry_at), width, width);
      if (!e) break;
      ByteCursor thunk(*e);
      const uint64_t entry = image.pe32_plus ? thunk.u64() : thunk.u32();
      if (entry == 0) break;
      if (entry & ordinal_bit) {
        // In a PE32 file the entry 0x80000010 becomes "#16".
        dll.functions.push_back(fmt::format("#{}", entry & 0xFFFF));
      } else {
        const uint64_t name_at = (entry & 0xFFFFFFFFull) + 2;  // past the 2-byte hint
        std::optional<std::string> fn;
        if (name_at <= kMaxRva)
          fn = read_cstring_at_rva(image, source, static_cast<uint32_t>(name_at));
        // An unreadable name is kept as an empty string, so the list keeps its length and order.
        dll.functions.push_back(fn.value_or(std::string()));
      }
      ++names;
    }
    out.push_back(std::move(dll));
  }
  return out;
}

}  // namespace tarnsight
