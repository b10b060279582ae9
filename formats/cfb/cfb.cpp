/*
 * Opens a compound file and serves its streams by offset. Opening checks the header, then loads
 * the FAT, the directory, the mini FAT and the map of the mini stream, in that order, since each
 * chain needs the FAT and the mini stream is found through the root entry. Opening a stream turns
 * its sector chain into a list of file offsets, one per unit, and later reads work from that list
 * without following the chain again. A stream the file cuts short still opens, and reads fail once
 * they reach the missing part.
 */
#include "formats/cfb/cfb.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "base/byte_cursor.h"
#include "base/utf16.h"
#include "formats/cfb/cfb_layout.h"

namespace tarnsight {

namespace {

using namespace cfb_detail;

// Streams shorter than the cutoff are kept in mini sectors of 1 << 6 = 64 bytes. A header stating
// other values is refused, so the code below can use these constants throughout.
constexpr uint32_t kMiniCutoff = 4096;
constexpr uint32_t kMiniShift = 6;

}  // namespace

struct CompoundFile::Impl {
  std::shared_ptr<const ByteSource> source;
  CfbHeader header;
  uint32_t shift = 9;
  uint64_t sector_count = 0;  // sectors that start inside the file
  std::vector<uint32_t> fat;
  std::vector<uint32_t> minifat;
  std::vector<uint64_t> mini_units;  // file offset of every mini sector of the mini stream
  std::vector<CfbEntry> entries;

  // The header takes up the first sector's worth of the file, hence the + 1: with shift 9, sector
  // 0 is at 512 and sector 2 at 1536. Widening before the shift keeps high sector numbers from
  // overflowing 32 bits.
  uint64_t sector_offset(uint32_t s) const { return (static_cast<uint64_t>(s) + 1) << shift; }

  // A FAT chain from `start`, each sector checked to lie in the file. The
  // budget is the FAT's length: a longer walk is a cycle. With `cut` given, a
  // chain that runs past the end of the file ends there and sets it.
  Expected<std::vector<uint32_t>, std::string> chain(uint32_t start, const char* what,
                                                     bool* cut = nullptr) const {
    std::vector<uint32_t> out;
    uint32_t s = start;
    while (s != kEndOfChain) {
      // This test has to come before the general one, which would report the same sector as
      // damage. Special values above kMaxRegSect are not a cut and still fail below.
      if (cut && s <= kMaxRegSect && s >= sector_count) {
        *cut = true;
        break;
      }
      if (s > kMaxRegSect || s >= fat.size() || s >= sector_count) {
        return unexpected(
            fmt::format("damaged compound file: the {} chain points at sector {}", what, s));
      }
      // A chain without repeats has at most one sector per FAT entry, so a full list with yet
      // another sector to add means one was visited twice.
      if (out.size() >= fat.size()) {
        return unexpected(fmt::format("damaged compound file: the {} chain loops", what));
      }
      out.push_back(s);
      s = fat[s];
    }
    return out;
  }

  Expected<std::vector<uint32_t>, std::string> mini_chain(uint32_t start) const {
    std::vector<uint32_t> out;
    uint32_t s = start;
    while (s != kEndOfChain) {
      // Both tables must cover the number: minifat holds the next link and mini_units the place in
      // the file, which open_stream looks up without a further test.
      if (s > kMaxRegSect || s >= minifat.size() || s >= mini_units.size()) {
        return unexpected(
            fmt::format("damaged compound file: a mini stream chain points at mini sector {}", s));
      }
      if (out.size() >= minifat.size()) {
        return unexpected(std::string("damaged compound file: a mini stream chain loops"));
      }
      out.push_back(s);
      s = minifat[s];
    }
    return out;
  }

  // Reads whole sectors of a chain into one buffer.
  Expected<Bytes, std::string> read_chain(const std::vector<uint32_t>& sectors) const {
    const uint64_t ss = uint64_t{1} << shift;
    Bytes out(sectors.size() * ss);
    // Sector i of the chain lands at i * ss in the buffer, wherever it lies in the file.
    for (size_t i = 0; i < sectors.size(); ++i) {
      auto r = source->read_exact_at(sector_offset(sectors[i]),
                                     std::span<uint8_t>(out.data() + i * ss, ss));
      if (!r) return unexpected("cannot read the compound file: " + r.error().text());
    }
    return out;
  }
};

const CfbHeader& CompoundFile::header() const { return impl_->header; }
const std::vector<CfbEntry>& CompoundFile::entries() const { return impl_->entries; }

// The empty deleter makes a pointer that owns nothing, so the caller must keep the source alive
// for as long as the compound file or a stream from it is in use.
Expected<CompoundFile, std::string> open_compound_file_borrowed(const ByteSource& source) {
  return open_compound_file(std::shared_ptr<const ByteSource>(&source, [](const ByteSource*) {}));
}

Expected<CompoundFile, std::string> open_compound_file(std::shared_ptr<const ByteSource> source) {
  auto impl = std::make_shared<CompoundFile::Impl>();
  impl->source = source;
  const uint64_t file_len = source->len();
  auto header = source->read_vec_upto(0, kHeaderSize);
  if (!header) return unexpected("cannot read the compound file header: " + header.error().text());
  const auto h = read_header_fields(*header);
  if (!h) return unexpected(std::string("not a compound file (shorter than its header)"));
  if (std::memcmp(h->signature.data(), kSignature, 8) != 0) {
    return unexpected(std::string("not a compound file (no signature)"));
  }
  if (h->byte_order != 0xFFFE) {
    return unexpected(std::string("damaged compound file: unknown byte order mark"));
  }
  const uint16_t major = h->major;
  const uint16_t shift = h->sector_shift;
  // Version 3 goes with 512-byte sectors and version 4 with 4096-byte ones. From here on the shift
  // is 9 or 12, which the sizes and divisions below rely on.
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) {
    return unexpected(
        fmt::format("unsupported compound file: version {} with sector shift {}", major, shift));
  }
  if (h->mini_sector_shift != kMiniShift || h->mini_stream_cutoff != kMiniCutoff) {
    return unexpected(std::string("unsupported compound file: unusual mini stream layout"));
  }
  impl->header = {major, uint32_t{1} << shift};
  impl->shift = shift;
  const uint64_t ss = uint64_t{1} << shift;
  // Rounds up after taking off the header's sector, so a partial last sector counts: 1300 bytes
  // with 512-byte sectors leave 788, which gives 2. The cap keeps valid sector numbers below the
  // special values.
  impl->sector_count = file_len > ss ? (file_len - ss + ss - 1) / ss : 0;
  if (impl->sector_count > kMaxRegSect) impl->sector_count = kMaxRegSect;

  const uint32_t fat_count = h->fat_sector_count;
  uint32_t difat_sector = h->difat_start;
  // Tested before the FAT is reserved from this count, so the table cannot be made larger than the
  // file's own length accounts for.
  if (fat_count > impl->sector_count) {
    return unexpected(fmt::format("damaged compound file: {} FAT sectors in a file of {} sectors",
                                  fat_count, impl->sector_count));
  }

  // FAT sector list: 109 in the header, the rest in the DIFAT chain.
  std::vector<uint32_t> fat_sectors;
  for (uint32_t i = 0; i < kHeaderFatSectors && fat_sectors.size() < fat_count; ++i) {
    fat_sectors.push_back(h->fat_sectors[i]);
  }
  // The last number of a DIFAT sector is the link to the next one, so a 512-byte sector lists 127
  // FAT sectors and a 4096-byte one 1023.
  const uint32_t per_difat = static_cast<uint32_t>(ss / 4) - 1;
  std::vector<uint8_t> buf(ss);
  std::unordered_set<uint32_t> difat_seen;
  while (fat_sectors.size() < fat_count) {
    if (difat_sector > kMaxRegSect || difat_sector >= impl->sector_count) {
      return unexpected(std::string("damaged compound file: the DIFAT chain ends too early"));
    }
    // A repeated sector would list the same FAT sectors again and fill up the count with wrong
    // entries.
    if (!difat_seen.insert(difat_sector).second) {
      return unexpected(std::string("damaged compound file: the DIFAT chain loops"));
    }
    if (auto r = source->read_exact_at(impl->sector_offset(difat_sector), buf); !r) {
      return unexpected("cannot read the compound file: " + r.error().text());
    }
    // The sector's FAT sector numbers, then the next DIFAT sector.
    ByteCursor difat(buf);
    // The numbers are read to the end even once the count is met, because the cursor must then
    // stand on the link to the next DIFAT sector.
    for (uint32_t i = 0; i < per_difat; ++i) {
      const uint32_t listed = difat.u32();
      if (fat_sectors.size() < fat_count) fat_sectors.push_back(listed);
    }
    difat_sector = difat.u32();
  }

  impl->fat.reserve(static_cast<size_t>(fat_count) * (ss / 4));
  // Order matters: the n-th FAT sector holds the links of sectors from n * (ss / 4) on, so leaving
  // one out would shift all later links. That is why a bad number fails the open instead of being
  // skipped.
  for (uint32_t s : fat_sectors) {
    if (s > kMaxRegSect || s >= impl->sector_count) {
      return unexpected(fmt::format("damaged compound file: FAT sector {} lies past the end", s));
    }
    if (auto r = source->read_exact_at(impl->sector_offset(s), buf); !r) {
      return unexpected("cannot read the compound file: " + r.error().text());
    }
    ByteCursor fat(buf);
    for (uint64_t i = 0; i < ss / 4; ++i) impl->fat.push_back(fat.u32());
  }

  // Directory.
  auto dir_chain = impl->chain(h->directory_start, "directory");
  if (!dir_chain) return unexpected(std::move(dir_chain).error());
  if (dir_chain->empty()) return unexpected(std::string("damaged compound file: no directory"));
  auto dir = impl->read_chain(*dir_chain);
  if (!dir) return unexpected(std::move(dir).error());
  // An entry takes 128 bytes, so a 512-byte sector holds 4. Unused slots are kept too, since left,
  // right and child refer to entries by their index.
  const size_t n_entries = dir->size() / 128;
  impl->entries.reserve(n_entries);
  ByteCursor e(*dir);
  for (size_t i = 0; i < n_entries; ++i) {
    CfbEntry entry;
    entry.id = static_cast<uint32_t>(i);
    // The name has its own cursor over the fixed 64-byte field, so the main cursor moves past the
    // whole field however short the name is.
    ByteCursor name(e.bytes(64));
    const uint16_t name_len = std::min<uint16_t>(e.u16(), 64);
    // The stated length is in bytes and counts the closing zero: 10 gives 10 / 2 - 1 = 4 units.
    // The cap of 64 allows at most 31, and a length of 0 or 1 gives an empty name.
    const size_t units = name_len >= 2 ? name_len / 2 - 1 : 0;
    for (size_t k = 0; k < units; ++k) entry.name.push_back(static_cast<char16_t>(name.u16()));
    entry.type = static_cast<CfbType>(e.u8());
    e.skip(1);  // colour
    entry.left = e.u32();
    entry.right = e.u32();
    entry.child = e.u32();
    const auto clsid = e.bytes(16);
    std::copy(clsid.begin(), clsid.end(), entry.clsid.begin());
    entry.state_bits = e.u32();
    entry.created = e.u64();
    entry.modified = e.u64();
    entry.start_sector = e.u32();
    const uint64_t size = e.u64();
    // Version 3 sizes are 32 bits wide; the upper half of the field is dropped whatever it holds.
    entry.size = major == 3 ? static_cast<uint32_t>(size) : size;
    impl->entries.push_back(std::move(entry));
  }
  // Entry 0 exists, because the chain is not empty and one sector holds at least 4 entries. Path
  // lookups start from it and the mini stream is its data.
  if (impl->entries[0].type != CfbType::Root) {
    return unexpected(
        std::string("damaged compound file: the first directory entry is not the root"));
  }

  // Mini FAT and the mini stream (the root entry's data).
  if (h->minifat_count > 0 && h->minifat_start != kEndOfChain) {
    auto mf_chain = impl->chain(h->minifat_start, "mini FAT");
    if (!mf_chain) return unexpected(std::move(mf_chain).error());
    auto mf = impl->read_chain(*mf_chain);
    if (!mf) return unexpected(std::move(mf).error());
    impl->minifat.reserve(mf->size() / 4);
    ByteCursor minifat(*mf);
    while (minifat.remaining() >= 4) impl->minifat.push_back(minifat.u32());
  }
  const CfbEntry& root = impl->entries[0];
  if (root.size > 0 && root.start_sector != kEndOfChain) {
    auto rc = impl->chain(root.start_sector, "mini stream");
    if (!rc) return unexpected(std::move(rc).error());
    // Bounded by the chain as well as by the stated size, so m / per below stays inside the chain.
    // A partial mini sector at the end is left out.
    const uint64_t usable = std::min<uint64_t>(root.size, rc->size() * ss);
    const uint64_t per = ss >> kMiniShift;
    const uint64_t minis = usable >> kMiniShift;
    impl->mini_units.reserve(minis);
    for (uint64_t m = 0; m < minis; ++m) {
      // With 512-byte sectors per is 8, so mini sector 10 lies in the chain's second sector, 2 *
      // 64 = 128 bytes in.
      impl->mini_units.push_back(impl->sector_offset((*rc)[m / per]) + ((m % per) << kMiniShift));
    }
  }
  return CompoundFile(std::move(impl));
}

// A storage's children form a binary tree joined by left and right links, with its top in the
// storage's child field. Ids come back in tree order, and an entry without a child gives an empty
// list. Links from a child down into its own children are not followed.
Expected<std::vector<uint32_t>, std::string> CompoundFile::children(uint32_t storage_id) const {
  const auto& es = impl_->entries;
  if (storage_id >= es.size()) return unexpected(std::string("no such storage"));
  std::vector<uint32_t> out;
  std::vector<uint32_t> stack;
  std::unordered_set<uint32_t> seen;
  uint32_t cur = es[storage_id].child;
  // True for a link to follow, false for no link, an error for one out of range or already met. It
  // records the id while checking it, so it must be called just once per link.
  auto valid = [&](uint32_t id) -> Expected<bool, std::string> {
    if (id == kCfbNoEntry) return false;
    if (id >= es.size()) {
      return unexpected(fmt::format("damaged compound file: directory link to entry {}", id));
    }
    if (!seen.insert(id).second) {
      return unexpected(std::string("damaged compound file: the directory tree loops"));
    }
    return true;
  };
  // In-order walk without recursion; every entry is visited at most once.
  auto v = valid(cur);
  if (!v) return unexpected(std::move(v).error());
  if (!*v) cur = kCfbNoEntry;
  while (cur != kCfbNoEntry || !stack.empty()) {
    // Stacks entries down the left links, so a popped entry has its left side listed already and
    // its right side comes next: entry 5 with left 2 and right 7 gives 2, 5, 7.
    while (cur != kCfbNoEntry) {
      stack.push_back(cur);
      uint32_t l = es[cur].left;
      auto ok = valid(l);
      if (!ok) return unexpected(std::move(ok).error());
      cur = *ok ? l : kCfbNoEntry;
    }
    cur = stack.back();
    stack.pop_back();
    out.push_back(cur);
    uint32_t r = es[cur].right;
    auto ok = valid(r);
    if (!ok) return unexpected(std::move(ok).error());
    cur = *ok ? r : kCfbNoEntry;
  }
  return out;
}

// Names must match exactly, including case. The children are compared one by one, not searched by
// their tree order, so a badly sorted tree still works. An empty path gives the root, entry 0.
Expected<uint32_t, std::string> CompoundFile::find(std::span<const std::u16string> path) const {
  uint32_t cur = 0;
  for (const auto& name : path) {
    auto kids = children(cur);
    if (!kids) return unexpected(std::move(kids).error());
    uint32_t found = kCfbNoEntry;
    for (uint32_t k : *kids) {
      if (impl_->entries[k].name == name) {
        found = k;
        break;
      }
    }
    if (found == kCfbNoEntry) {
      return unexpected(fmt::format("no entry named '{}'", utf16_to_utf8(name)));
    }
    cur = found;
  }
  return cur;
}

Expected<CfbStream, std::string> CompoundFile::open_stream(
    std::span<const std::u16string> path) const {
  auto id = find(path);
  if (!id) return unexpected(std::move(id).error());
  return open_stream(*id);
}

Expected<CfbStream, std::string> CompoundFile::open_stream(uint32_t entry_id) const {
  const auto& es = impl_->entries;
  if (entry_id >= es.size()) return unexpected(std::string("no such stream"));
  const CfbEntry& e = es[entry_id];
  if (e.type != CfbType::Stream && e.type != CfbType::Root) {
    return unexpected(fmt::format("'{}' is not a stream", utf16_to_utf8(e.name)));
  }
  std::vector<uint64_t> units;
  uint32_t unit_shift;
  bool cut = false;  // the chain runs past the end of the file
  // The root is kept out of this branch even when it is short: its data is the mini stream itself,
  // which lies in ordinary sectors.
  if (e.type == CfbType::Stream && e.size < kMiniCutoff) {
    unit_shift = kMiniShift;
    if (e.size > 0) {
      auto c = impl_->mini_chain(e.start_sector);
      if (!c) return unexpected(std::move(c).error());
      units.reserve(c->size());
      for (uint32_t m : *c) units.push_back(impl_->mini_units[m]);
    }
  } else {
    unit_shift = impl_->shift;
    if (e.size > 0) {
      // Passing cut lets a stream that runs past the end of the file open with the sectors that
      // are there.
      auto c = impl_->chain(e.start_sector, "stream", &cut);
      if (!c) return unexpected(std::move(c).error());
      units.reserve(c->size());
      for (uint32_t s : *c) units.push_back(impl_->sector_offset(s));
    }
  }
  // A chain may be longer than its stream but not shorter: 5000 bytes need ten 512-byte sectors. A
  // cut chain is exempt, as its missing part shows up in the available count instead.
  if (!cut && (static_cast<uint64_t>(units.size()) << unit_shift) < e.size) {
    return unexpected(fmt::format("damaged compound file: stream '{}' is longer than its chain",
                                  utf16_to_utf8(e.name)));
  }
  // The bytes of the stream that lie in the file: up to the first sector the
  // file ends in or before.
  const uint64_t file_len = impl_->source->len();
  const uint64_t unit = uint64_t{1} << unit_shift;
  uint64_t available = 0;
  for (uint64_t at : units) {
    if (at >= file_len) break;
    // Counts one unbroken run from the stream's start, as reads use it as a single limit: in a
    // 2000-byte file, 512-byte units at 1024 and 1536 give 512 + 464 = 976.
    available += std::min(unit, file_len - at);
    if (file_len - at < unit) break;
  }
  // Units are counted whole, so the sum can pass the stated size: a 100-byte stream in two 64-byte
  // units gives 128, cut back to 100.
  available = std::min(available, e.size);
  return CfbStream(impl_, std::move(units), unit_shift, e.size, available);
}

IoError CfbStream::ends_inside() const {
  return IoError::unexpected_eof(
      fmt::format("the file ends {} bytes into its {}-byte stream", available_, size_));
}

IoResult<Bytes> CfbStream::read_all(uint64_t limit) const {
  // A cut stream fails before anything is read. One larger than the limit skips this test and is
  // left to read_vec_at, which is given the limit.
  if (size_ <= limit && available_ < size_) return unexpected(ends_inside());
  return read_vec_at(0, size_, limit);
}

// Gives fewer bytes than asked for where the stream or its available part ends. With size 1000 and
// 600 available, 200 bytes from 500 give 100, a read at 600 fails and one at 1000 gives 0, so a
// cut stream is not mistaken for a finished one.
IoResult<size_t> CfbStream::read_at(uint64_t offset, std::span<uint8_t> buffer) const {
  if (offset >= size_ || buffer.empty()) return size_t{0};
  if (offset >= available_) return unexpected(ends_inside());
  const uint64_t total = std::min<uint64_t>(buffer.size(), available_ - offset);
  const uint64_t unit = uint64_t{1} << unit_shift_;
  uint64_t done = 0;
  while (done < total) {
    const uint64_t pos = offset + done;
    size_t idx = static_cast<size_t>(pos >> unit_shift_);
    const uint64_t within = pos & (unit - 1);
    const uint64_t file_off = units_[idx] + within;
    // Starts as the rest of the first unit and grows by whole units: 1000 bytes from offset 100,
    // in 512-byte units at 1024, 1536 and 4096, take one read of 412 + 512 = 924 and one of 76.
    uint64_t run = unit - within;
    // Coalesce physically contiguous units into one read.
    while (done + run < total && idx + 1 < units_.size() && units_[idx + 1] == units_[idx] + unit) {
      ++idx;
      run += unit;
    }
    // Whole units can go past the request, so the run is cut to what is still wanted, which also
    // keeps it inside the buffer and the available bytes.
    run = std::min(run, total - done);
    auto r = file_->source->read_exact_at(file_off, buffer.subspan(static_cast<size_t>(done), run));
    if (!r) return unexpected(std::move(r).error());
    done += run;
  }
  return static_cast<size_t>(total);
}

}  // namespace tarnsight
