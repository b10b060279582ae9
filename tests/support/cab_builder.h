// Test-side cabinet writer: stored, MSZIP (raw deflate blocks behind "CK") and
// LZX made of uncompressed blocks, with the header options the reader must
// honour (reserve fields, cabinet-set names, file records after a gap).
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnsight::testing {

using CabBytes = std::vector<uint8_t>;

// These are the method numbers of the folder record. For kQuantum only the number is written:
// encode copies the bytes unpacked.
enum CabType : uint16_t { kStored = 0, kMszip = 1, kQuantum = 2 };
// The method sits in the low four bits and the window size from bit 8 up, so 15 window bits give
// 0x0F03.
inline uint16_t lzx_type(unsigned window_bits) {
  return static_cast<uint16_t>(3 | (window_bits << 8));
}

// Offset and size count bytes in the folder's uncompressed data, not in the packed blocks.
struct CabEntry {
  std::string name;
  uint16_t folder = 0;  // raw iFolder
  uint32_t offset = 0;
  uint32_t size = 0;
  uint16_t attribs = 0;
};

struct CabFolderSpec {
  uint16_t type = kStored;
  CabBytes data;  // uncompressed
};

// Calls only collect folders, entries and options; build() lays out the bytes. Create a folder
// first, as file() needs its index.
class CabBuilder {
 public:
  // A folder; answers its index.
  uint16_t folder(uint16_t type) {
    folders_.push_back({type, {}});
    return static_cast<uint16_t>(folders_.size() - 1);
  }
  // A file whose bytes are appended to the folder's data.
  CabBuilder& file(const std::string& name, uint16_t folder, const CabBytes& bytes,
                   uint16_t attribs = 0) {
    // at() throws for an unknown folder. The offset is the data size before the append, so after a
    // first file of 5 bytes the second starts at 5.
    auto& data = folders_.at(folder).data;
    entries_.push_back({name, folder, static_cast<uint32_t>(data.size()),
                        static_cast<uint32_t>(bytes.size()), attribs});
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // A raw file record; its bytes must be in the folder's data already.
  CabBuilder& entry(CabEntry e) {
    // Nothing is checked here, so a test can write a record with any folder number, offset or
    // size.
    entries_.push_back(std::move(e));
    return *this;
  }
  // The reference lasts only until the next folder() call, which may move the folders in memory.
  CabBytes& data_of(uint16_t folder) { return folders_.at(folder).data; }

  CabBuilder& reserve(uint16_t header, uint8_t folder, uint8_t data) {
    // The flag is separate from the sizes, so reserve(0, 0, 0) still writes the size fields.
    has_reserve_ = true;
    header_reserve_ = header;
    folder_reserve_ = folder;
    data_reserve_ = data;
    return *this;
  }
  CabBuilder& previous(std::string cab, std::string disk) {
    prev_ = {std::move(cab), std::move(disk)};
    return *this;
  }
  CabBuilder& next(std::string cab, std::string disk) {
    next_ = {std::move(cab), std::move(disk)};
    return *this;
  }
  CabBuilder& gap_before_files(size_t n) {
    gap_ = n;
    return *this;
  }
  CabBuilder& checksums(bool on) {
    checksums_ = on;
    return *this;
  }
  // MSZIP frames whose matches reach into the frame before, as Microsoft's
  // writer makes them (gcab's frames stand alone).
  CabBuilder& mszip_history(bool on) {
    mszip_.history = on;
    return *this;
  }
  // The MSZIP frame (counted over the cabinet) whose deflate stream stops
  // after a flush, without a final block.
  CabBuilder& mszip_open_frame(size_t index) {
    // The index starts at 0 and runs on across MSZIP folders; stored and LZX blocks are not
    // counted.
    mszip_.open_frame = index;
    return *this;
  }

  CabBytes build() const {
    // The counter restarts here, so building twice opens the same frame both times.
    mszip_.frames = 0;
    // The fixed header takes 36 bytes. Its counts and offsets are patched in later, as they become
    // known.
    CabBytes out(36, 0);
    out[0] = 'M', out[1] = 'S', out[2] = 'C', out[3] = 'F';
    out[24] = 3, out[25] = 1;
    put16(out, 26, static_cast<uint16_t>(folders_.size()));
    put16(out, 28, static_cast<uint16_t>(entries_.size()));
    // Bit 1 announces the previous names, 2 the next names and 4 the reserve fields. A reader
    // needs them to find where the folder records start.
    uint16_t flags = (prev_.empty() ? 0 : 1) | (next_.empty() ? 0 : 2) | (has_reserve_ ? 4 : 0);
    put16(out, 30, flags);
    if (has_reserve_) {
      append16(out, header_reserve_);
      out.push_back(folder_reserve_);
      out.push_back(data_reserve_);
      out.insert(out.end(), header_reserve_, 0xAA);
    }
    // The order is fixed: previous before next, and within a pair the cabinet name before the disk
    // name, zero-terminated. An unset pair adds nothing.
    for (const auto* names : {&prev_, &next_}) {
      for (const auto& n : *names) {
        out.insert(out.end(), n.begin(), n.end());
        out.push_back(0);
      }
    }
    // Folder records must come before the data they point to, so they are written as zeros and
    // filled in once the block positions are known.
    size_t folders_at = out.size();
    for (size_t i = 0; i < folders_.size(); ++i) {
      out.insert(out.end(), 8, 0);
      out.insert(out.end(), folder_reserve_, 0xBB);
    }
    out.insert(out.end(), gap_, 0xCC);
    // Taken after the gap, so a reader that ignores this offset and reads straight on from the
    // folders lands in the 0xCC filler.
    put32(out, 16, static_cast<uint32_t>(out.size()));
    for (const auto& e : entries_) {
      append32(out, e.size);
      append32(out, e.offset);
      append16(out, e.folder);
      append16(out, 0x5A21);  // date
      append16(out, 0x6000);  // time
      append16(out, e.attribs);
      out.insert(out.end(), e.name.begin(), e.name.end());
      out.push_back(0);
    }
    for (size_t i = 0; i < folders_.size(); ++i) {
      const auto& f = folders_[i];
      auto blocks = encode(f, mszip_);
      // Records are 8 bytes plus the reserve apart: with a reserve of 4, the second one starts 12
      // bytes after the first.
      size_t at = folders_at + i * (8u + folder_reserve_);
      put32(out, at, static_cast<uint32_t>(out.size()));
      put16(out, at + 4, static_cast<uint16_t>(blocks.size()));
      put16(out, at + 6, f.type);
      for (const auto& b : blocks) {
        CabBytes hdr;
        append16(hdr, static_cast<uint16_t>(b.packed.size()));
        append16(hdr, static_cast<uint16_t>(b.plain_size));
        uint32_t sum = 0;
        // The packed bytes are summed first and the result seeds the sum over the two size fields.
        // With checksums off or reserve fields present the field stays 0, which in a cabinet means
        // no checksum.
        if (checksums_ && !has_reserve_)
          sum = checksum(hdr.data(), 4, checksum(b.packed.data(), b.packed.size(), 0));
        append32(out, sum);
        out.insert(out.end(), hdr.begin(), hdr.end());
        out.insert(out.end(), data_reserve_, 0xDD);
        out.insert(out.end(), b.packed.begin(), b.packed.end());
      }
    }
    // The total size is known only now, after the last block.
    put32(out, 8, static_cast<uint32_t>(out.size()));
    return out;
  }

  // The put helpers overwrite bytes that must already exist; the append helpers grow the buffer.
  // Both write little-endian.
  static void put16(CabBytes& b, size_t at, uint16_t v) { b[at] = v & 0xFF, b[at + 1] = v >> 8; }
  static void put32(CabBytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
  }
  static void append16(CabBytes& b, uint16_t v) { b.push_back(v & 0xFF), b.push_back(v >> 8); }
  static void append32(CabBytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
  }

 private:
  struct Block {
    CabBytes packed;
    size_t plain_size;
  };

  // XORs little-endian 32-bit words onto the seed, which lets separate pieces be chained. The seam
  // is exact only when the piece before it is a whole number of words or comes last.
  static uint32_t checksum(const uint8_t* p, size_t n, uint32_t seed) {
    uint32_t sum = seed;
    size_t words = n / 4;
    for (size_t i = 0; i < words; ++i, p += 4) {
      sum ^= static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
             (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    // Leftover bytes are packed with the first one highest, unlike the full words: 01 02 03 adds
    // 0x010203.
    uint32_t last = 0;
    switch (n % 4) {
      case 3:
        last |= static_cast<uint32_t>(*p++) << 16;
        [[fallthrough]];
      case 2:
        last |= static_cast<uint32_t>(*p++) << 8;
        [[fallthrough]];
      case 1:
        last |= *p++;
        break;
      default:
        break;
    }
    return sum ^ last;
  }

  // SIZE_MAX matches no frame, so by default every stream is finished. The counter is mutable
  // because build() is const.
  struct MszipOptions {
    bool history = false;
    size_t open_frame = SIZE_MAX;
    mutable size_t frames = 0;
  };

  static std::vector<Block> encode(const CabFolderSpec& f, const MszipOptions& z) {
    std::vector<Block> blocks;
    // Masks off the LZX window bits and leaves only the method.
    unsigned t = f.type & 0xF;
    if (t == 3) {
      if (f.data.size() >= 32768) throw std::runtime_error("one LZX block only");
      blocks.push_back({lzx_uncompressed(f.data), f.data.size()});
      return blocks;
    }
    // An empty stored or MSZIP folder has no blocks. The other method gets one block of four zero
    // bytes that unpacks to nothing; an empty LZX folder was already handled above.
    if (f.data.empty()) {
      if (t > 1) blocks.push_back({CabBytes(4, 0), 0});
      return blocks;
    }
    // Blocks hold at most 32768 plain bytes: 40000 bytes become 32768 and 7232.
    for (size_t at = 0; at < f.data.size(); at += 32768) {
      size_t n = std::min<size_t>(32768, f.data.size() - at);
      CabBytes plain(f.data.begin() + at, f.data.begin() + at + n);
      if (t != 1) {
        blocks.push_back({plain, n});
        continue;
      }
      CabBytes dict;
      // The first frame has nothing before it. Later ones start at a multiple of 32768, so the
      // subtraction stays within the data.
      if (z.history && at > 0) dict.assign(f.data.begin() + at - 32768, f.data.begin() + at);
      blocks.push_back({mszip(plain, dict, z.frames++ == z.open_frame), n});
    }
    return blocks;
  }

  static CabBytes mszip(const CabBytes& plain, const CabBytes& dict = {}, bool open = false) {
    z_stream z{};
    // Negative window bits ask zlib for raw deflate with a 32 KB window and no zlib header, as
    // MSZIP needs.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflate");
    // The dictionary must be in place before deflate runs, or no match could reach into the
    // previous frame.
    if (!dict.empty() &&
        deflateSetDictionary(&z, dict.data(), static_cast<uInt>(dict.size())) != Z_OK)
      throw std::runtime_error("deflate");
    CabBytes out(2 + deflateBound(&z, plain.size()) + 16);
    out[0] = 'C', out[1] = 'K';
    z.next_in = const_cast<uint8_t*>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data() + 2;
    z.avail_out = static_cast<uInt>(out.size() - 2);
    // One call takes the whole input. Finishing must report the stream's end, while a sync flush
    // reports Z_OK and leaves out the final block.
    if (deflate(&z, open ? Z_SYNC_FLUSH : Z_FINISH) != (open ? Z_OK : Z_STREAM_END))
      throw std::runtime_error("deflate");
    // total_out does not count the "CK" mark, hence the 2.
    out.resize(2 + z.total_out);
    deflateEnd(&z);
    return out;
  }

  // One uncompressed LZX block: 16-bit little-endian words filled from their
  // most significant bit.
  static CabBytes lzx_uncompressed(const CabBytes& plain) {
    CabBytes out;
    uint32_t bits = 0;
    int count = 0;
    auto put = [&](uint32_t value, int n) {
      for (int i = n - 1; i >= 0; --i) {
        bits = (bits << 1) | ((value >> i) & 1);
        if (++count == 16) {
          append16(out, static_cast<uint16_t>(bits));
          bits = 0;
          count = 0;
        }
      }
    };
    put(0, 1);                                     // no E8 translation
    put(3, 3);                                     // uncompressed block
    // The header is 1 + 3 + 24 = 28 bits, padded to 32. For 5 bytes the words are 0x3000 and
    // 0x0050, stored as 00 30 50 00.
    put(static_cast<uint32_t>(plain.size()), 24);  // block size
    if (count) put(0, 16 - count);                 // align to 16 bits
    // From here on whole bytes are appended directly, so the bit buffer must have been flushed by
    // the padding above.
    for (int r = 0; r < 3; ++r) append32(out, 1);  // R0, R1, R2
    out.insert(out.end(), plain.begin(), plain.end());
    // Keeps the packed length even for the 16-bit words. The block's plain size does not include
    // this byte.
    if (plain.size() % 2) out.push_back(0);
    return out;
  }

  std::vector<CabFolderSpec> folders_;
  std::vector<CabEntry> entries_;
  bool has_reserve_ = false;
  uint16_t header_reserve_ = 0;
  uint8_t folder_reserve_ = 0;
  uint8_t data_reserve_ = 0;
  // Either empty or the cabinet name followed by the disk name; build() derives the header flags
  // from which of the two is filled.
  std::vector<std::string> prev_, next_;
  size_t gap_ = 0;
  MszipOptions mszip_;
  bool checksums_ = true;
};

}  // namespace tarnsight::testing
