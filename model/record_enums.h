// The JSON names of the report model's enumerations, in index order.
#pragma once

#include <array>
#include <string_view>

#include "model/records_compare.h"
#include "model/report.h"

namespace tarnsight {

// Declared without a body, so calling enum_name on an enumeration that has no specialization fails
// to compile.
template <class E>
struct EnumNames;

template <>
struct EnumNames<Certainty> {
  static constexpr std::array<std::string_view, 3> names = {"certain", "likely", "cant-tell"};
};

template <>
struct EnumNames<NoteLevel> {
  static constexpr std::array<std::string_view, 3> names = {"warn", "info", "limit"};
};

template <>
struct EnumNames<ChangeCategory> {
  // The position in this list is the enumerator's numeric value, so a new category must be
  // inserted at the same place in both. The array size catches surplus names at compile time, but
  // with too few the last entries would silently be empty strings.
  static constexpr std::array<std::string_view, kChangeCategoryCount> names = {
      "starts-at-sign-in",
      "scheduled-task",
      "service",
      "driver",
      "firewall",
      "root-certificate",
      "defender-exclusion",
      "user-account",
      "permissions",
      "runs-code",
      "downloads",
      "removes-software",
      "shell-extension",
      "browser-extension",
      "file-association",
      "com-registration",
      "environment",
      "hosts-file",
      "shortcut",
      "uninstall-entry",
      "files",
      "registry",
      "reboot",
      "other",
  };
};

template <>
struct EnumNames<ColumnKind> {
  static constexpr std::array<std::string_view, 4> names = {"text", "mono", "number", "path"};
};

template <>
struct EnumNames<SignatureStatus> {
  static constexpr std::array<std::string_view, 4> names = {"valid", "invalid", "not-signed",
                                                            "unchecked"};
};

template <>
struct EnumNames<DiffKind> {
  static constexpr std::array<std::string_view, 3> names = {"added", "removed", "changed"};
};

template <>
struct EnumNames<UpdaterVerdict> {
  static constexpr std::array<std::string_view, 4> names = {"installs", "optional", "depends",
                                                            "ships"};
};

template <>
struct EnumNames<VerdictLevel> {
  // Follows VerdictLevel's order: Action is 0 and gives "action", Info is 2 and gives "info".
  static constexpr std::array<std::string_view, 3> names = {"action", "review", "info"};
};

// The index isn't range-checked, so e must be a declared enumerator, not an arbitrary number cast
// to the type. The returned view points to a string literal and stays valid for the whole run.
template <class E>
constexpr std::string_view enum_name(E e) {
  return EnumNames<E>::names[static_cast<size_t>(e)];
}

}  // namespace tarnsight
