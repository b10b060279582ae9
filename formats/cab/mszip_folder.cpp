#include "formats/cab/mszip_folder.h"

#include <mspack.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/byte_cursor.h"
#include "codecs/history_inflate.h"

namespace tarnsight {

namespace {

constexpr uint32_t kBlockMax = 32768;             // output of one data block
constexpr uint32_t kInputMax = kBlockMax + 6144;  // input of one data block
constexpr uint64_t kLengthMax = uint64_t{kBlockMax} * 65535;
constexpr size_t kFetch = kCabInputPiece;  // input taken at a time
constexpr size_t kFrame = 32768;           // history and frame size
// A block's output fits the history it becomes, and its input one fetch.
static_assert(kBlockMax <= kFrame && kInputMax <= kFetch);

uint32_t checksum(const uint8_t* p, size_t n, uint32_t sum) {
  ByteCursor words(std::span<const uint8_t>(p, n));
  for (size_t w = n / 4; w--;) sum ^= words.u32();
  p += n / 4 * 4;
  uint32_t last = 0;
  switch (n & 3) {
    case 3:
      last |= uint32_t{*p++} << 16;
      [[fallthrough]];
    case 2:
      last |= uint32_t{*p++} << 8;
      [[fallthrough]];
    case 1:
      last |= *p;
  }
  return sum ^ last;
}

// The folder's block payloads as one stream, taken in fetches of up to 64 KiB
// that read whole blocks as they are reached. Once the blocks run out a fetch
// gives what is left, then two zero bytes once, then fails.
class BlockInput {
 public:
  BlockInput(CabinetStream& source, const CabFolder& folder, uint8_t reserve)
      : source_(source),
        pos_(folder.data_offset),
        blocks_(folder.block_count),
        reserve_(reserve),
        block_(std::make_unique_for_overwrite<uint8_t[]>(kInputMax)),
        chunk_(std::make_unique_for_overwrite<uint8_t[]>(kFetch)) {}

  // Refills the chunk; false with `error` set when nothing can be given.
  bool fetch() {
    opened_ = 0;
    size_t got = 0;
    int rc = fill(chunk_.get(), kFetch, got);
    if (rc < 0) return fail();
    if (got == 0) {
      if (padded_) return fail();
      padded_ = true;
      chunk_[0] = chunk_[1] = 0;
      got = 2;
    }
    next_ = chunk_.get();
    end_ = next_ + got;
    return true;
  }

  // A frame whose "CK" was just read from the first two bytes of a block
  // that opened in this chunk: the block's bytes after them, in the chunk and
  // (when the block runs past the chunk's end) in what the next fetch starts
  // with, and the block's stated uncompressed size.
  struct Frame {
    std::span<const uint8_t> here, beyond;
    uint32_t plain = 0;
  };
  std::optional<Frame> frame_opening_block() const {
    const size_t at = static_cast<size_t>(next_ - chunk_.get());
    for (size_t i = 0; i < opened_; ++i) {
      const Opened& o = opened_blocks_[i];
      if (o.at + 2 != at || o.len < 2) continue;
      const size_t chunk = static_cast<size_t>(end_ - chunk_.get());
      const size_t stop = o.at + o.len;
      if (stop <= chunk) return Frame{{next_, stop - at}, {}, o.plain};
      // Only the last block read runs past the chunk; its rest is unread.
      if (i + 1 != opened_ || b_end_ - b_next_ != stop - chunk) return std::nullopt;
      return Frame{{next_, chunk - at}, {block_.get() + b_next_, b_end_ - b_next_}, o.plain};
    }
    return std::nullopt;
  }

  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  int error = MSPACK_ERR_OK;
  std::optional<std::string> source_error;

 private:
  bool fail() {
    error = read_error_;
    return false;
  }

  // As many bytes as asked for, fewer when the blocks run out; -1 on a
  // damaged block.
  int fill(uint8_t* out, size_t want, size_t& got) {
    while (got < want) {
      size_t avail = static_cast<size_t>(b_end_ - b_next_);
      if (avail) {
        size_t n = std::min(avail, want - got);
        std::memcpy(out + got, block_.get() + b_next_, n);
        b_next_ += n;
        got += n;
        continue;
      }
      if (read_++ >= blocks_) {
        read_error_ = MSPACK_ERR_DATAFORMAT;
        break;
      }
      read_error_ = read_block();
      if (read_error_ != MSPACK_ERR_OK) return -1;
      if (opened_ < kOpenedMax)
        opened_blocks_[opened_++] = {got, static_cast<size_t>(b_end_), plain_};
    }
    return 0;
  }

  // One read of the source, as the library makes it: a short count is
  // not retried.
  bool read_exact(uint8_t* out, size_t n) {
    source_.seek(pos_);
    auto r = source_.read(std::span<uint8_t>(out, n));
    if (!r) {
      source_error = r.error().text();
      return false;
    }
    pos_ += *r;
    return *r == n;
  }

  int read_block() {
    b_next_ = b_end_ = 0;
    uint8_t hdr[8];
    const bool whole = read_exact(hdr, 8);
    ByteCursor header(std::span<const uint8_t>(hdr, whole ? sizeof hdr : 0));
    const uint32_t sum = header.u32();
    const uint32_t len = header.u16();
    const uint32_t plain = header.u16();
    if (!header.ok()) return MSPACK_ERR_READ;
    pos_ += reserve_;
    if (len > kInputMax) return MSPACK_ERR_DATAFORMAT;
    if (plain > kBlockMax) return MSPACK_ERR_DATAFORMAT;
    if (!read_exact(block_.get(), len)) return MSPACK_ERR_READ;
    if (sum != 0) {
      if (checksum(hdr + 4, 4, checksum(block_.get(), len, 0)) != sum) return MSPACK_ERR_CHECKSUM;
    }
    b_end_ = len;
    plain_ = plain;
    // A block continued in the next cabinet: there is no next one here.
    if (plain == 0) return MSPACK_ERR_DATAFORMAT;
    return MSPACK_ERR_OK;
  }

  CabinetStream& source_;
  uint64_t pos_;
  uint32_t blocks_;
  uint32_t read_ = 0;
  uint8_t reserve_;
  // Both are written before they are read, so they are not cleared first.
  std::unique_ptr<uint8_t[]> block_;
  size_t b_next_ = 0, b_end_ = 0;
  std::unique_ptr<uint8_t[]> chunk_;
  bool padded_ = false;
  int read_error_ = MSPACK_ERR_OK;
  uint32_t plain_ = 0;
  // Where the blocks read by the last fetch start in its chunk; a chunk of
  // many small blocks records the first few.
  struct Opened {
    size_t at, len;
    uint32_t plain;
  };
  static constexpr size_t kOpenedMax = 8;
  Opened opened_blocks_[kOpenedMax];
  size_t opened_ = 0;
};

struct Inflater {
  z_stream z{};
  bool ready = false;
  Inflater() { ready = inflateInit2(&z, -15) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

}  // namespace

bool is_mszip(uint16_t compression) { return (compression & 0x000F) == 1; }

MszipFolderEnd read_mszip_folder(CabinetStream& source, const CabFolder& folder,
                                 uint8_t data_reserve, uint64_t length, CabMemberSink& sink,
                                 bool quick) {
  MszipFolderEnd end;
  if (length > kLengthMax) {
    end.error = MSPACK_ERR_DATAFORMAT;
    return end;
  }
  if (length > uint64_t{folder.block_count} * kBlockMax) {
    end.error = MSPACK_ERR_DECRUNCH;
    return end;
  }
  if (length == 0) return end;

  BlockInput in(source, folder, data_reserve);
  Inflater inf;
  // It holds the history: a frame's matches reach back into the one before
  // it at the same positions, so a short frame leaves the older bytes behind.
  HistoryInflater quick_inf(kInputMax, kBlockMax);
  if (!inf.ready || !quick_inf.ready()) {
    end.error = MSPACK_ERR_NOMEMORY;
    return end;
  }
  const std::span<uint8_t> window = quick_inf.history();
  static_assert(HistoryInflater::kHistory == kFrame);
  // Only what a frame produced is read back.
  constexpr size_t kOut = 2 * kFrame;
  const auto out = std::make_unique_for_overwrite<uint8_t[]>(kOut);
  auto read_failed = [&] {
    end.error = in.error;
    end.source_error = in.source_error;
    return end;
  };

  while (length > 0) {
    // Each frame starts at the next "CK" after the previous one's last byte.
    int state = 0;
    while (state != 2) {
      if (in.next_ == in.end_ && !in.fetch()) return read_failed();
      uint8_t c = *in.next_++;
      state = c == 'C' ? 1 : (state == 1 && c == 'K') ? 2 : 0;
    }
    // A frame that opens its block goes to the quicker decoder first; one it
    // does not read whole, to its stated size, goes to zlib as it is.
    std::optional<BlockInput::Frame> frame;
    if (quick) frame = in.frame_opening_block();
    if (frame) {
      std::span<uint8_t> room = quick_inf.stream_room();
      std::memcpy(room.data(), frame->here.data(), frame->here.size());
      if (!frame->beyond.empty())
        std::memcpy(room.data() + frame->here.size(), frame->beyond.data(), frame->beyond.size());
      std::optional<size_t> took =
          quick_inf.inflate(frame->here.size() + frame->beyond.size(), frame->plain);
      if (took) {
        ++end.quick_frames;
        // Past the chunk, zlib would have fetched the next one just as here.
        if (*took > frame->here.size()) {
          in.next_ = in.end_;
          if (!in.fetch()) return read_failed();
          in.next_ += *took - frame->here.size();
        } else {
          in.next_ += *took;
        }
        std::span<const uint8_t> got = quick_inf.output();
        std::memcpy(window.data(), got.data(), got.size());
        size_t n = static_cast<size_t>(std::min<uint64_t>(length, got.size()));
        end.delivered += n;
        if (!sink.take(got.first(n))) {
          end.stopped = true;
          return end;
        }
        length -= n;
        continue;
      }
    }
    z_stream& z = inf.z;
    if (inflateReset(&z) != Z_OK || inflateSetDictionary(&z, window.data(), kFrame) != Z_OK) {
      end.error = MSPACK_ERR_NOMEMORY;
      return end;
    }
    z.next_out = out.get();
    z.avail_out = static_cast<uInt>(kOut);
    for (;;) {
      if (in.next_ == in.end_ && !in.fetch()) return read_failed();
      z.next_in = const_cast<Bytef*>(in.next_);
      z.avail_in = static_cast<uInt>(in.end_ - in.next_);
      int rc = inflate(&z, Z_NO_FLUSH);
      in.next_ = z.next_in;
      if (rc == Z_STREAM_END) break;
      if (rc == Z_MEM_ERROR) {
        end.error = MSPACK_ERR_NOMEMORY;
        return end;
      }
      // Invalid data, or more than a frame's worth of it.
      if ((rc != Z_OK && rc != Z_BUF_ERROR) || z.avail_out == 0) {
        end.undecided = true;
        return end;
      }
    }
    size_t produced = kOut - z.avail_out;
    if (produced > kFrame) {
      end.undecided = true;
      return end;
    }
    std::memcpy(window.data(), out.get(), produced);
    size_t n = static_cast<size_t>(std::min<uint64_t>(length, produced));
    end.delivered += n;
    if (!sink.take(std::span<const uint8_t>(out.get(), n))) {
      end.stopped = true;
      return end;
    }
    length -= n;
  }
  return end;
}

}  // namespace tarnsight
