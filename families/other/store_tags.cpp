/*
 * Digs vendor tags out of a PE file's certificate table and picks an updater resource by its name.
 * Both tag finders get the table's bytes and file offset from certificate_table_bytes, search for
 * a magic text and read the length-prefixed data behind it, answering none at the first check that
 * fails. The store tag then goes through zlib and the JSON parser, while the Omaha tag stays plain
 * text. Returned offsets are file offsets: the table's start plus the position inside it.
 */
#include "families/other/store_tags.h"

#include <string_view>

#include "base/byte_cursor.h"
#include "base/case_fold.h"
#include "base/utf8.h"
#include "codecs/deflate.h"
#include "families/other/stub_finders.h"
#include "model/json_text.h"

namespace tarnsight {

namespace {

constexpr uint64_t kStoreJsonLimit = 1048576;

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::optional<StoreTag> find_store_tag(const StubProbe& probe) {
  static constexpr std::string_view kMagic = "MSStoreTag001";
  const auto table = certificate_table_bytes(probe);
  if (!table) return std::nullopt;
  const Bytes& bytes = table->second;
  const auto at = find_subslice(bytes, bytes_of(kMagic));
  if (!at) return std::nullopt;
  // Every field must lie inside the bytes read; sizes are added in 64 bits,
  // where 32-bit lengths cannot overflow.
  const uint64_t size = bytes.size();
  uint64_t pos = *at + kMagic.size();
  // Each advance of pos follows a check that the bytes exist, so pos stays at or below size and
  // this subtraction cannot wrap.
  if (size - pos < 4) return std::nullopt;
  const uint64_t l1 = le_u32_at(bytes, pos);
  pos += 4;
  if (size - pos < l1) return std::nullopt;
  // The first block is stepped over unread; the compressed JSON is in the second.
  pos += l1;
  if (size - pos < 4) return std::nullopt;
  const uint64_t l2 = le_u32_at(bytes, pos);
  pos += 4;
  if (size - pos < l2) return std::nullopt;
  auto inflated = inflate_bytes(std::span<const uint8_t>(bytes.data() + pos, l2), DeflateWrap::Zlib,
                                kStoreJsonLimit);
  if (!inflated) return std::nullopt;
  auto document = parse_json_text(
      std::string_view(reinterpret_cast<const char*>(inflated->data()), inflated->size()));
  if (!document) return std::nullopt;
  // 21 is the 13-byte magic plus two 4-byte lengths, so l1 = 10 and l2 = 200 give a length of 231.
  return StoreTag{std::move(document->value), table->first + *at, 21 + l1 + l2};
}

std::optional<OmahaTag> find_omaha_tag(const StubProbe& probe) {
  static constexpr std::string_view kMagic = "Gact2.0Omaha";
  const auto table = certificate_table_bytes(probe);
  if (!table) return std::nullopt;
  const Bytes& bytes = table->second;
  const auto at = find_subslice(bytes, bytes_of(kMagic));
  if (!at) return std::nullopt;
  const uint64_t pos = *at + kMagic.size();
  if (bytes.size() - pos < 2) return std::nullopt;
  // Big-endian, unlike the store tag's lengths: bytes 0x01 0x2C mean 300.
  const uint64_t length = static_cast<uint64_t>(bytes[pos]) << 8 | bytes[pos + 1];
  if (bytes.size() - pos - 2 < length) return std::nullopt;
  std::string text =
      utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data() + pos + 2), length));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return OmahaTag{table->first + *at, std::move(text)};
}

const PeResource* find_updater_resource(const std::vector<PeResource>& resources) {
  for (const PeResource& resource : resources) {
    const std::string name = ascii_upper_copy(resource_name_display(resource.name));
    if (name.find("UPDATER.PACKED.7Z") != std::string::npos ||
        name.find("GOOGLEUPDATE") != std::string::npos) {
      // The pointer leads into the caller's vector and is valid only as long as that vector is
      // neither changed nor destroyed.
      return &resource;
    }
  }
  return nullptr;
}

}  // namespace tarnsight
