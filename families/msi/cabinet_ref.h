// Where the cabinet that holds a package file is: a stream of the package, a
// cabinet file next to it, loose beside it, or no media at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace tarnsight::msi {

struct CabinetRef {
  enum class Kind : uint8_t { Stream, File, Loose, NoMedia };
  Kind kind = Kind::NoMedia;
  std::string name;  // for Stream and File only

  static CabinetRef stream(std::string n) { return {Kind::Stream, std::move(n)}; }
  static CabinetRef file(std::string n) { return {Kind::File, std::move(n)}; }
  static CabinetRef loose() { return {Kind::Loose, {}}; }
  static CabinetRef no_media() { return {Kind::NoMedia, {}}; }
  bool operator==(const CabinetRef&) const = default;
};

struct CabinetRefHash {
  size_t operator()(const CabinetRef& ref) const noexcept {
    return std::hash<std::string>()(ref.name) * 4 + static_cast<size_t>(ref.kind);
  }
};

}  // namespace tarnsight::msi
