// The page's files, compiled into the executable Brotli-compressed by the
// build step embed_ui_assets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnsight {

struct EmbeddedAsset {
  std::string_view key;  // "/index.html", "/assets/index-….js", …
  std::span<const uint8_t> brotli;
  size_t size;  // decompressed
};

// The table the build wrote (ui_assets.cpp in the build tree).
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace tarnsight
