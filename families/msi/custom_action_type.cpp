/*
 * Turns a custom action's packed Type number into a record other code can test by name. The low
 * six bits select what runs and where its code is kept; the higher bits become independent flags.
 * The function reads no tables and keeps no state, and an unlisted number still gives a record, of
 * kind other.
 */
#include "families/msi/custom_action_type.h"

namespace tarnsight::msi {

CustomActionType decode_custom_action_type(int32_t type) {
  using K = CustomActionKind;
  using S = CustomActionSource;
  const uint32_t raw = static_cast<uint32_t>(type);
  CustomActionType t;
  t.raw_type = raw;
  auto set = [&t](K kind, std::optional<S> source) {
    t.kind = kind;
    t.code_source = source;
  };
  // The mask drops the option bits first. Type 3073 is 0xC01: the low bits give 1, a DLL in the
  // Binary table, while 0x400 and 0x800 set deferred and no_impersonate below.
  switch (raw & 0x3F) {
    case 1:
      set(K::dll, S::binary_table);
      break;
    case 2:
      set(K::exe, S::binary_table);
      break;
    case 5:
      set(K::jscript, S::binary_table);
      break;
    case 6:
      set(K::vbscript, S::binary_table);
      break;
    case 7:
    case 23:
    case 39:
      set(K::nested_install, std::nullopt);
      break;
    case 17:
      set(K::dll, S::installed_file);
      break;
    case 18:
      set(K::exe, S::installed_file);
      break;
    case 19:
      set(K::error, std::nullopt);
      break;
    case 21:
      set(K::jscript, S::installed_file);
      break;
    case 22:
      set(K::vbscript, S::installed_file);
      break;
    case 34:
      set(K::exe, S::directory);
      break;
    case 35:
      set(K::set_directory, std::nullopt);
      break;
    case 37:
      set(K::jscript, S::inline_text);
      break;
    case 38:
      set(K::vbscript, S::inline_text);
      break;
    case 50:
      set(K::exe, S::property);
      break;
    case 51:
      set(K::set_property, std::nullopt);
      break;
    case 53:
      set(K::jscript, S::property);
      break;
    case 54:
      set(K::vbscript, S::property);
      break;
    default:
      set(K::other, std::nullopt);
      break;
  }
  t.deferred = (raw & 0x400) != 0;
  // 0x100 and 0x200 count as rollback and commit only beside 0x400. Type 307 (0x133) is therefore
  // a plain set_property with rollback false.
  t.rollback = t.deferred && (raw & 0x100) != 0;
  t.commit = t.deferred && (raw & 0x200) != 0;
  t.no_impersonate = (raw & 0x800) != 0;
  t.continue_on_error = (raw & 0x40) != 0;
  t.asynchronous = (raw & 0x80) != 0;
  t.script_64bit = (raw & 0x1000) != 0;
  t.ts_aware = (raw & 0x2000) != 0;
  return t;
}

}  // namespace tarnsight::msi
