/*
 * Finds a 7z archive in a PE overlay and, if one is there, the configuration block before it. One
 * bounded read of the overlay's head serves both searches: the block is tried first, and where it
 * ends decides where the signature search begins. The archive is then opened through a window that
 * starts at its signature, and a failure at any step gives no result.
 */
#include "families/sevenz/sfx.h"

#include <algorithm>
#include <string_view>

#include "base/utf8.h"

namespace tarnsight {

namespace {

constexpr std::string_view kStartMarker = ";!@Install@!UTF-8!";
constexpr std::string_view kEndMarker = ";!@InstallEnd@!";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr uint8_t kSignature[] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
constexpr uint64_t kOverlayRead = 65536;
constexpr size_t kSignatureSearch = 4096;

// The length test comes first, so the comparison stays inside the buffer. The cast matters where
// char is signed: a marker byte such as 0xEF would otherwise compare as a negative number.
bool starts_with_at(const Bytes& bytes, size_t at, std::string_view text) {
  return bytes.size() >= at + text.size() &&
         std::equal(text.begin(), text.end(), bytes.begin() + at,
                    [](char t, uint8_t b) { return static_cast<uint8_t>(t) == b; });
}

}  // namespace

std::optional<SevenZipSfx> read_sfx_config(const StubProbe& probe) {
  const PeOverlay& overlay = probe.image.overlay;
  if (!overlay.present) return std::nullopt;
  auto head = probe.source.read_vec_upto(overlay.start, std::min(overlay.length, kOverlayRead));
  if (!head) return std::nullopt;
  const Bytes& bytes = *head;

  SevenZipSfx sfx;
  size_t search_from = 0;
  size_t search_to = std::min(bytes.size(), kSignatureSearch);
  // Common SFX tools write a UTF-8 byte-order mark right before the block.
  const size_t block =
      starts_with_at(bytes, 0, kByteOrderMark) && starts_with_at(bytes, 3, kStartMarker) ? 3 : 0;
  if (starts_with_at(bytes, block, kStartMarker)) {
    const std::span<const uint8_t> all(bytes);
    const auto end = find_subslice(
        all, std::span(reinterpret_cast<const uint8_t*>(kEndMarker.data()), kEndMarker.size()));
    // The end marker is searched from the overlay's first byte, so one found before the text would
    // make the length below wrap.
    if (!end || *end < block + kStartMarker.size()) return std::nullopt;
    const size_t text_start = block + kStartMarker.size();
    sfx.config_text = utf8_lossy(std::string_view(
        reinterpret_cast<const char*>(bytes.data()) + text_start, *end - text_start));
    // With the overlay at 1000, a byte-order mark and the end marker at 121, the block starts at
    // 1003, its text is bytes 21 to 120 and config_end is 1136.
    sfx.config_offset = overlay.start + block;
    sfx.config_end = overlay.start + *end + kEndMarker.size();
    search_from = *end + kEndMarker.size();
    search_to = std::min(bytes.size(), search_from + kSignatureSearch);
  }
  const auto at = find_subslice(
      std::span<const uint8_t>(bytes).subspan(search_from, search_to - search_from), kSignature);
  if (!at) return std::nullopt;
  const uint64_t position = search_from + *at;
  sfx.archive_offset = overlay.start + position;
  sfx.archive_window = overlay.length - position;
  const uint64_t size = probe.source.len();
  // The window is bounded by both the overlay's stated length and what the file really holds, or
  // zero when the offset lies past the end.
  const uint64_t length =
      std::min(size > sfx.archive_offset ? size - sfx.archive_offset : 0, sfx.archive_window);
  const SourceWindow window(probe.source, sfx.archive_offset, length);
  auto archive = open_7z_archive(window);
  if (!archive) return std::nullopt;
  sfx.archive = std::move(*archive);
  return sfx;
}

}  // namespace tarnsight
