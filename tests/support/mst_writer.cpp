/*
 * Builds Windows Installer transforms in memory, with a helper that saves bytes to disk. write_mst
 * encodes the table records first, and their string cells draw ids from one shared Pool that grows
 * on the way. The pool streams are therefore made after the tables but inserted ahead of them.
 * Named streams and the optional summary follow, and write_cfb wraps everything in a compound
 * file.
 */
#include "support/mst_writer.h"

#include <fstream>
#include <map>

#include "support/cfb_writer.h"

namespace tarnsight::testing {

namespace {

// A character's position here is its 6-bit code in packed names, so the order must not change.
const std::string kLetters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";

// Writes the low bytes of v, lowest first: 0x4840 in 2 bytes becomes 40 48.
void le(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Pool {
  std::vector<std::string> strings;
  std::map<std::string, uint32_t> ids;
  uint32_t id(const std::string& s) {
    auto it = ids.find(s);
    if (it != ids.end()) return it->second;
    strings.push_back(s);
    // The string is already pushed, so ids start at 1 and 0 stays free for null cells.
    return ids[s] = static_cast<uint32_t>(strings.size());
  }
};

}  // namespace

MstSpec::MstSpec() : clsid{0x82, 0x10, 0x0C, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46} {}

std::u16string pack_name(const std::string& name, bool table) {
  std::u16string out;
  if (table) out.push_back(0x4840);
  for (size_t i = 0; i < name.size();) {
    const size_t a = kLetters.find(name[i]);
    if (a == std::string::npos) {
      out.push_back(static_cast<unsigned char>(name[i]));
      ++i;
      continue;
    }
    const size_t b = i + 1 < name.size() ? kLetters.find(name[i + 1]) : std::string::npos;
    if (b != std::string::npos) {
      // Two characters share one unit, the first in the low six bits: "Ab" has codes 10 and 37,
      // giving 0x3800 + 10 + 37 * 64 = 0x414A. The largest pair gives 0x47FF, just below the
      // single-character range.
      out.push_back(static_cast<char16_t>(0x3800 + a + b * 64));
      i += 2;
    } else {
      out.push_back(static_cast<char16_t>(0x4800 + a));
      ++i;
    }
  }
  return out;
}

std::vector<uint8_t> write_summary_stream(const MstSummary& s) {
  struct Prop {
    uint32_t pid;
    std::vector<uint8_t> bytes;
  };
  std::vector<Prop> props;
  auto lpstr = [](const std::string& t) {
    std::vector<uint8_t> b;
    le(b, 30, 4);
    // The length counts the closing zero but not the padding: "abcd" stores 5 and takes 16 bytes
    // in all.
    le(b, t.size() + 1, 4);
    b.insert(b.end(), t.begin(), t.end());
    b.push_back(0);
    while (b.size() % 4) b.push_back(0);
    return b;
  };
  {
    std::vector<uint8_t> b;
    le(b, 2, 4);
    le(b, s.codepage, 4);
    props.push_back({1, b});
  }
  if (s.title) props.push_back({2, lpstr(*s.title)});
  if (s.tmpl) props.push_back({7, lpstr(*s.tmpl)});
  if (s.revision) props.push_back({9, lpstr(*s.revision)});
  if (s.created) {
    std::vector<uint8_t> b;
    le(b, 64, 4);
    le(b, *s.created, 8);
    props.push_back({12, b});
  }
  if (s.word_count) {
    std::vector<uint8_t> b;
    le(b, 3, 4);
    le(b, static_cast<uint32_t>(*s.word_count), 4);
    props.push_back({15, b});
  }
  std::vector<uint8_t> section;
  // Property offsets count from the section's start, past its 8-byte head and 8 bytes per index
  // entry; with two properties the first lies at 24.
  const size_t head = 8 + 8 * props.size();
  size_t offset = head;
  std::vector<uint8_t> index, body;
  for (const auto& p : props) {
    le(index, p.pid, 4);
    le(index, offset, 4);
    body.insert(body.end(), p.bytes.begin(), p.bytes.end());
    offset += p.bytes.size();
  }
  le(section, head + body.size(), 4);
  le(section, props.size(), 4);
  section.insert(section.end(), index.begin(), index.end());
  section.insert(section.end(), body.begin(), body.end());

  std::vector<uint8_t> out;
  le(out, 0xFFFE, 2);
  le(out, 0, 2);
  le(out, 0x00020006, 4);
  out.resize(out.size() + 16, 0);
  le(out, 1, 4);
  const uint8_t fmtid[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                             0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
  out.insert(out.end(), fmtid, fmtid + 16);
  // The section begins right after this field: 2 + 2 + 4 + 16 + 4 + 16 + 4 = 48.
  le(out, 48, 4);
  out.insert(out.end(), section.begin(), section.end());
  return out;
}

std::vector<uint8_t> write_mst(const MstSpec& spec) {
  Pool pool;
  std::vector<CfbWriterStream> streams;
  const int ref = spec.long_refs ? 3 : 2;
  for (const auto& str : spec.strings) pool.id(str);
  for (const auto& [name, bytes] : spec.raw_tables)
    streams.push_back({pack_name(name, true), bytes});
  for (const auto& t : spec.tables) {
    std::vector<uint8_t> bytes;
    for (const auto& r : t.records) {
      le(bytes, r.mask, 2);
      // Which columns the record carries, to know each value's width.
      std::vector<size_t> cols;
      for (size_t c = 0; c < t.kinds.size(); ++c) {
        // With the low bit set, the high byte counts leading columns: 0x0301 carries columns 0 to
        // 2. Otherwise the keys are always carried, plus the columns whose bits are set: 0x0004
        // with one key carries 0 and 2.
        const bool carried = (r.mask & 1) ? c < static_cast<size_t>(r.mask >> 8)
                                          : c < t.keys || (r.mask & (1u << c)) != 0;
        if (carried) cols.push_back(c);
      }
      for (size_t k = 0; k < r.values.size() && k < cols.size(); ++k) {
        const char kind = t.kinds[cols[k]];
        const MstValue& v = r.values[k];
        if (kind == 's') {
          const auto* s = std::get_if<std::string>(&v);
          le(bytes, s ? pool.id(*s) : 0, ref);
        } else if (kind == '2') {
          const auto* i = std::get_if<int32_t>(&v);
          // The offset keeps a stored number apart from null: 0 becomes 0x8000 and 5 becomes
          // 0x8005, while null is 0. Long integers do the same with their top bit.
          le(bytes, i ? static_cast<uint16_t>(*i + 0x8000) : 0, 2);
        } else if (kind == '4') {
          const auto* i = std::get_if<int32_t>(&v);
          le(bytes, i ? (static_cast<uint32_t>(*i) ^ 0x80000000u) : 0, 4);
        } else {
          le(bytes, std::holds_alternative<MstStream>(v) ? 1 : 0, 2);
        }
      }
    }
    streams.push_back({pack_name(t.name, true), bytes});
  }
  std::vector<uint8_t> pool_bytes, data;
  le(pool_bytes, spec.codepage, 2);
  // The top bit announces 3-byte string references, so it must agree with the width in ref.
  le(pool_bytes, spec.long_refs ? 0x8000 : 0, 2);
  for (const auto& s : pool.strings) {
    if (s.size() > 0xFFFF) {
      // A length over 16 bits needs two entries, marked by a zero length: 70000 is written as 0,
      // 1, 0x1170, then the reference count 1.
      le(pool_bytes, 0, 2);
      le(pool_bytes, s.size() >> 16, 2);
      le(pool_bytes, s.size() & 0xFFFF, 2);
      le(pool_bytes, 1, 2);
    } else {
      le(pool_bytes, s.size(), 2);
      le(pool_bytes, 1, 2);
    }
    data.insert(data.end(), s.begin(), s.end());
  }
  // Only the data shrinks; the pool keeps the full lengths, so the two disagree as the caller
  // asked. A cut beyond the end changes nothing.
  if (spec.cut_string_data && *spec.cut_string_data < data.size()) {
    data.resize(*spec.cut_string_data);
  }
  streams.insert(streams.begin(), {pack_name("_StringData", true), data});
  streams.insert(streams.begin(), {pack_name("_StringPool", true), pool_bytes});
  for (const auto& [name, bytes] : spec.streams) streams.push_back({pack_name(name, false), bytes});
  if (spec.summary) {
    // This name starts with the character 5 and is stored as it stands, without pack_name.
    streams.push_back({u"\x05SummaryInformation", write_summary_stream(*spec.summary)});
  }
  return write_cfb(spec.clsid, streams);
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Binary mode keeps Windows from turning LF bytes into CR LF.
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tarnsight::testing
