// A test-side writer of Windows Installer transforms (and small databases):
// its own string pool, stream-name packing, delta records and summary
// stream, over the test compound-file writer. It shares nothing with the
// reader on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnsight::testing {

struct MstNull {};
struct MstStream {};  // a stream cell: the data is a stream named table.keys
using MstValue = std::variant<MstNull, int32_t, std::string, MstStream>;

// Column kinds: 's' string reference, '2' short integer, '4' long integer,
// 'v' stream.
struct MstTable {
  std::string name;
  std::string kinds;
  size_t keys = 1;
  struct Record {
    uint16_t mask;
    std::vector<MstValue> values;  // only the columns the mask carries, in order
  };
  std::vector<Record> records;
};

struct MstSummary {
  std::optional<std::string> title;     // PID 2
  std::optional<std::string> tmpl;      // PID 7
  std::optional<std::string> revision;  // PID 9
  std::optional<int32_t> word_count;    // PID 15
  std::optional<uint64_t> created;      // PID 12
  uint16_t codepage = 1252;             // PID 1
};

struct MstSpec {
  std::array<uint8_t, 16> clsid;  // defaults to the transform class
  uint16_t codepage = 0;
  bool long_refs = false;
  std::vector<std::string> strings;  // pooled first, as ids 1..n
  std::vector<MstTable> tables;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> raw_tables;  // bytes as given
  std::vector<std::pair<std::string, std::vector<uint8_t>>> streams;     // packed names
  std::optional<MstSummary> summary;
  // When set, the pool's _StringData is cut to this many bytes.
  std::optional<size_t> cut_string_data;
  MstSpec();
};

std::vector<uint8_t> write_mst(const MstSpec& spec);

// The summary stream alone (the property set bytes).
std::vector<uint8_t> write_summary_stream(const MstSummary& s);

// Packs a stream name; table streams get the 0x4840 prefix.
std::u16string pack_name(const std::string& name, bool table);

void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace tarnsight::testing
