// Inno Setup architecture expressions and Windows NT version texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnsight {

enum class InnoArch : uint8_t { X86, X64, Arm64 };
enum class ArchAnswer : uint8_t { Yes, No, Unreadable };

// Whether an ArchitecturesAllowed / ArchitecturesInstallIn64BitMode
// expression allows the architecture. Operands side by side mean "or"; any
// word outside the grammar, and more than 64 nested "(" or "not", make the
// whole answer unreadable. Linear in the text length.
ArchAnswer inno_architecture_allowed(std::string_view expression, InnoArch arch);

struct NtVersion {
  uint32_t major = 0, minor = 0, build = 0;
  auto operator<=>(const NtVersion&) const = default;
};

// "major.minor" or "major.minor.build", each a run of ASCII digits with an
// optional leading "+", fitting in 32 bits.
std::optional<NtVersion> parse_nt_version(std::string_view text);

}  // namespace tarnsight
