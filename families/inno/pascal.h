// The compiled [Code] script of an Inno Setup installer: a scan of its bytes
// for the support functions it imports, the DLL functions it declares and the
// strings that look like registry keys, commands or addresses, and the
// capability Changes drawn from them. The script is never run or decompiled;
// what the scan finds is a trace, so every statement made of it is `likely`.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "model/report.h"

namespace tarnsight::inno {

struct DllImport {
  std::string phase;  // "setup", "uninstall" or empty (both)
  std::string dll;
  std::string function;
  bool from_setup_files = false;  // a DLL carried inside the installer
  bool operator==(const DllImport&) const = default;
};

struct NotableString {
  uint64_t offset = 0;
  std::string text;
};

struct CodeScan {
  uint64_t code_length = 0;
  bool is_ifps = false;
  std::set<std::string> import_names;          // ascending byte order
  std::vector<DllImport> dll_imports;          // first occurrence order, no two equal
  std::vector<NotableString> notable_strings;  // ascending offset, at most 400
};

inline constexpr size_t kNotableStringLimit = 400;

// One forward walk per kind of trace; never fails. The script of ANSI setup
// data holds its texts in `ansi_code_page`; without one they are read as UTF-8.
CodeScan scan_compiled_code(std::span<const uint8_t> code,
                            std::optional<uint32_t> ansi_code_page = std::nullopt);

// The header evidence with raw "CompiledCodeText, {} bytes[, IFPS bytecode]".
Evidence code_evidence(const CodeScan& scan, const Evidence& header);

// The limit note that announces the script.
void push_code_note(Report& report, const CodeScan& scan, const Evidence& code_evidence);
// Calls into DLLs carried inside the installer (not uninstall-only ones).
void push_own_dll_changes(Report& report, const CodeScan& scan, const Evidence& code_evidence,
                          bool elevated);
// Well-known Windows functions among the declared DLL functions.
void push_api_changes(Report& report, const CodeScan& scan, const Evidence& code_evidence);
// What the imported Inno Setup support functions can do.
void push_import_changes(Report& report, const CodeScan& scan, const Evidence& code_evidence);

}  // namespace tarnsight::inno
