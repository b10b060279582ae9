// Files of setup-1: their data entries, their chunks, the filter and the digest.
#include "families/inno/data.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>
#include <vector>

#include "base/number_text.h"
#include "families/inno/setup_data.h"
#include "formats/pe/pe.h"

namespace tarnsight::inno {

namespace {

constexpr size_t kPiece = 1u << 20;  // skip buffer and output read size
constexpr uint8_t kChunkSignature[4] = {0x7A, 0x6C, 0x62, 0x1A};

// The checks made before any byte of setup-1 is read, in their order.
Expected<const DataEntry*, std::string> checked_entry(const SetupData& d, uint64_t index,
                                                      uint64_t limit) {
  // Entries that pass here let extract_from_chunk dereference d.header without a test of its own.
  if (!d.header) return unexpected(d.note.value_or("setup-0 unreadable"));
  if (index >= d.data_entries.size()) return unexpected(fmt::format("no data entry {}", index));
  const DataEntry& e = d.data_entries[static_cast<size_t>(index)];
  // Encryption is tested before the size, so an encrypted file that is also over the limit is
  // reported as encrypted.
  if (e.flags.has(DataFlag::ChunkEncrypted)) {
    return unexpected(std::string(
        "this file is encrypted in the installer (password-protected setup); it can't be "
        "extracted without the password"));
  }
  // The declared size is what is compared, and a file of exactly `limit` bytes passes. copy_entry
  // never writes past this size, so the limit holds for the output too.
  if (e.file_size > limit) {
    return unexpected(fmt::format("file is {} bytes (limit {})", e.file_size, limit));
  }
  if (d.loader_table.setup1_offset == 0) {
    return unexpected(std::string(
        "the file data is in external setup-1*.bin files next to the installer, not inside it"));
  }
  // chunk_file_offset adds the chunk's start to one setup-1 offset, which gives a place in the
  // source only for data in slice 0.
  if (e.first_slice != 0 || e.last_slice != 0) {
    return unexpected(
        std::string("the file spans disk slices; multi-slice extraction is not supported"));
  }
  return &e;
}

// The decompressed bytes of one chunk, read in order from its first byte. A
// failure or the end, once met, is what every later read answers, so an entry
// read after another meets what it would have met on a pass of its own.
class ChunkCursor {
 public:
  ChunkCursor(const ByteSource& source, uint64_t base, uint64_t len) : window_(source, base, len) {}
  // The decoder made by open() keeps reading through a reference to window_, so a copied cursor
  // would have a decoder tied to another cursor's window. chunk_at hands cursors out by
  // unique_ptr, which keeps the address fixed.
  ChunkCursor(const ChunkCursor&) = delete;
  ChunkCursor& operator=(const ChunkCursor&) = delete;

  // The decoder, reading from this cursor's window.
  Expected<void, std::string> open(const FlagSet<DataFlag>& flags, std::string_view method,
                                   uint64_t needed) {
    // Counted before the decoder is made, so a pass whose open fails is counted as well.
    ++extraction_work().chunk_passes;
    auto stream = open_chunk_stream(window_, flags, method, needed);
    if (!stream) return unexpected(std::move(stream).error());
    stream_ = std::move(stream->stream);
    return {};
  }

  // Needs a successful open() first, as stream_ is null until then. Reads may come back short;
  // zero means the end of the chunk, or an empty `out`.
  Expected<size_t, std::string> read(std::span<uint8_t> out) {
    if (error_) return unexpected(*error_);
    if (ended_ || out.empty()) return size_t{0};
    auto got = stream_->read(out);
    if (!got) {
      error_ = got.error().text();
      return unexpected(*error_);
    }
    // The empty request was answered above, so zero here can only be the end of the stream.
    if (*got == 0) ended_ = true;
    position_ += *got;
    return *got;
  }

  // Decompressed bytes handed out so far, which is also the chunk offset of the next byte. A
  // failed read leaves it unchanged.
  uint64_t position() const { return position_; }

 private:
  ChunkWindow window_;
  std::unique_ptr<ByteStream> stream_;
  uint64_t position_ = 0;
  std::optional<std::string> error_;
  bool ended_ = false;
};

// The chunk an entry lies in: its signature checked, its window cut to the file.
Expected<std::unique_ptr<ChunkCursor>, std::string> chunk_at(const ByteSource& source,
                                                             const SetupData& d,
                                                             const DataEntry& e) {
  const uint64_t start = chunk_file_offset(d.loader_table.setup1_offset, e);
  auto signature = source.read_vec_at(start, 4, 4);
  if (!signature) {
    return unexpected(fmt::format("chunk at 0x{:X}: {}", start, signature.error().text()));
  }
  if (!std::equal(signature->begin(), signature->end(), kChunkSignature)) {
    const Bytes& s = *signature;
    return unexpected(
        fmt::format("no chunk signature at 0x{:X} (found [{:02X}, {:02X}, {:02X}, {:02X}])", start,
                    s[0], s[1], s[2], s[3]));
  }
  const uint64_t base = start + 4;
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // A chunk_size that would wrap past 64 bits is taken as reaching the maximum, then cut to the
  // source. With base 0x1004, size 0x500 and a source of 0x1200 bytes, the end is 0x1200 and the
  // window 0x1FC bytes. A truncated installer thus still yields the files that lie before the cut.
  const uint64_t declared_end = e.chunk_size > max - base ? max : base + e.chunk_size;
  const uint64_t end = std::min(declared_end, source.len());
  return std::make_unique<ChunkCursor>(source, base, end > base ? end - base : 0);
}

std::optional<CallFilterUndo> call_filter_of(const SetupData& d, const DataEntry& e) {
  if (!e.flags.has(DataFlag::CallInstructionOptimized)) return std::nullopt;
  const uint32_t v = d.version.version;
  if (v >= pack_version(5, 2, 0)) {
    return CallFilterUndo(CallFilterUndo::Form::V2, v >= pack_version(5, 3, 9));
  }
  return CallFilterUndo(CallFilterUndo::Form::V1, false);
}

// Entry `e` from a cursor at or before its offset into the sink: skipped to,
// unfiltered and digested as it passes. `buffer` holds kPiece + 4 bytes.
Expected<uint64_t, std::string> copy_entry(ChunkCursor& in, const SetupData& d, const DataEntry& e,
                                           ByteSink& sink, Bytes& buffer) {
  // The cursor can't seek, so the bytes before the file are decompressed and overwritten in the
  // buffer. An offset of 2,500,000 from position 0 takes full reads of 1,048,576, 1,048,576 and
  // 402,848 bytes, or more reads if some come back short.
  while (in.position() < e.file_offset) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(e.file_offset - in.position(), kPiece));
    auto got = in.read(std::span<uint8_t>(buffer.data(), want));
    if (!got) return unexpected(fmt::format("decompressing chunk: {}", got.error()));
    // Without this a chunk that ends too soon would keep the loop running forever, since the
    // position would no longer move.
    if (*got == 0) return unexpected(std::string("chunk ended before the file's offset"));
  }
  ExtractedDigest digest(e.checksum);
  // Made anew for each entry, so no filter state passes from one file to the next.
  std::optional<CallFilterUndo> filter = call_filter_of(d, e);
  uint64_t left = e.file_size;
  size_t carry = 0;  // bytes of an instruction the next piece completes
  // An empty file skips the loop, and its digest is then verified over no bytes at all.
  while (left > 0 || carry > 0) {
    size_t got = 0;
    if (left > 0) {
      // The read lands behind the carried bytes, so the filter may hold back at most 4 of them for
      // carry plus piece to fit the buffer of kPiece + 4.
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
      auto read = in.read(std::span<uint8_t>(buffer.data() + carry, want));
      if (!read) return unexpected(fmt::format("decompressing file data: {}", read.error()));
      if (*read == 0) {
        return unexpected(std::string("decompressing file data: chunk data ends early"));
      }
      got = *read;
      left -= got;
    }
    const size_t n = carry + got;
    const std::span<uint8_t> piece(buffer.data(), n);
    // `left` has already been lowered by this read, so left == 0 tells the filter that no further
    // bytes will come to complete an instruction. Without a filter the whole piece is done at
    // once.
    const size_t done = filter ? filter->undo(piece, left == 0) : n;
    // The digest is taken over the unfiltered bytes, the same ones the sink gets.
    digest.update(piece.first(done));
    if (!sink.write(piece.first(done))) return unexpected(std::string(kSinkRefused));
    // The held-back tail moves to the front, where the next read continues it. Source and target
    // can overlap, which memmove allows and memcpy does not.
    std::memmove(buffer.data(), buffer.data() + done, n - done);
    carry = n - done;
  }
  auto verified = digest.verify();
  if (!verified) return unexpected(std::move(verified).error());
  return e.file_size;
}

// `slot` is the payload's place in the batch. `entry` points into d.data_entries, so the setup
// data must stay alive and unchanged while these are in use.
struct Wanted {
  size_t slot;
  const DataEntry* entry;
};

// The entries of one chunk, each once, in as few passes as their order allows.
void extract_from_chunk(const ByteSource& source, const SetupData& d, std::vector<Wanted> wanted,
                        ByteSinkBatch& batch) {
  // The cursor only moves forward, so ascending offsets let one pass serve the most entries. Equal
  // offsets keep the order they were asked for.
  std::stable_sort(wanted.begin(), wanted.end(), [](const Wanted& a, const Wanted& b) {
    return a.entry->file_offset < b.entry->file_offset;
  });
  Bytes buffer;
  // Each turn is one pass over the chunk. For files at bytes 0–100, 50–150 and 100–200, the first
  // pass copies the first and third, and the second pass copies the middle one. The loop ends
  // because a new cursor stands at 0, so the first entry of a pass is never put off.
  while (!wanted.empty()) {
    auto cursor = chunk_at(source, d, *wanted.front().entry);
    if (!cursor) {
      // A chunk that can't be located fails for all the entries still waiting, and each slot gets
      // its answer before the return.
      for (const Wanted& w : wanted) refuse_payload(batch, w.slot, cursor.error());
      return;
    }
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    uint64_t needed = 0;
    std::vector<Wanted> fits;
    for (const Wanted& w : wanted) {
      const DataEntry& e = *w.entry;
      // A wrapped sum would come out small and make `needed` too low for the decoder, so the entry
      // is refused while the others go on.
      if (e.file_offset > max - e.file_size) {
        refuse_payload(batch, w.slot, "file offset overflow");
        continue;
      }
      needed = std::max(needed, e.file_offset + e.file_size);
      fits.push_back(w);
    }
    if (fits.empty()) return;
    // The first entry's flags can speak for all, as entries are grouped by whether they are
    // compressed. The call filter may differ between them and is chosen per entry in copy_entry.
    if (auto opened = (*cursor)->open(fits.front().entry->flags, d.header->compression, needed);
        !opened) {
      for (const Wanted& w : fits) refuse_payload(batch, w.slot, opened.error());
      return;
    }
    // Allocated once a decoder has opened, then reused by later entries and passes.
    if (buffer.empty()) buffer.resize(kPiece + 4);
    std::vector<Wanted> later;  // bytes already passed: another pass
    for (const Wanted& w : fits) {
      const DataEntry& e = *w.entry;
      if (e.file_offset < (*cursor)->position()) {
        later.push_back(w);
        continue;
      }
      ByteSink* sink = batch.open(w.slot);
      // The cursor has not moved for a skipped entry; the next one passes over its bytes while
      // seeking its own offset.
      if (!sink) continue;
      if (!sink->expect(e.file_size)) {
        batch.close(w.slot, unexpected(std::string(kSinkRefused)));
        continue;
      }
      // A failure closes this slot only. Later entries still run, and if the chunk itself broke,
      // the cursor repeats its error to them.
      batch.close(w.slot, copy_entry(**cursor, d, e, *sink, buffer));
    }
    wanted = std::move(later);
  }
}

}  // namespace

// A wrapped sum would point back near the start of the installer, at bytes that have nothing to do
// with the chunk.
uint64_t chunk_file_offset(uint64_t setup1_offset, const DataEntry& entry) {
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  return entry.chunk_offset > max - setup1_offset ? max : setup1_offset + entry.chunk_offset;
}

ExtractionWork& extraction_work() {
  static ExtractionWork work;
  return work;
}

// The prefix is matched case-sensitively: "inno:file:12" gives 12, while "Inno:file:12" gives
// nothing.
std::optional<uint64_t> parse_inno_file_id(std::string_view id) {
  constexpr std::string_view kPrefix = "inno:file:";
  if (id.size() < kPrefix.size() || !id.starts_with(kPrefix)) return std::nullopt;
  return parse_decimal_u64(id.substr(kPrefix.size()));
}

void extract_data_entries(const ByteSource& source, const SetupData& d,
                          std::span<const uint64_t> indices, uint64_t limit, ByteSinkBatch& batch) {
  // Entries of one chunk share its start, its size and whether it is
  // compressed; chunks are taken in file order.
  using ChunkKey = std::tuple<uint64_t, uint64_t, bool>;
  std::map<ChunkKey, std::vector<Wanted>> chunks;
  // Each slot is answered once, either refused here or closed by extract_from_chunk. An index
  // asked for twice fills two slots, and unless the file is empty, the second copy takes another
  // pass.
  for (size_t slot = 0; slot < indices.size(); ++slot) {
    auto entry = checked_entry(d, indices[slot], limit);
    if (!entry) {
      refuse_payload(batch, slot, std::move(entry).error());
      continue;
    }
    const DataEntry& e = **entry;
    chunks[{e.chunk_offset, e.chunk_size, e.flags.has(DataFlag::ChunkCompressed)}].push_back(
        {slot, &e});
  }
  for (auto& [key, wanted] : chunks) extract_from_chunk(source, d, std::move(wanted), batch);
}

Expected<uint64_t, std::string> extract_data_entry_to(const ByteSource& source, const SetupData& d,
                                                      uint64_t index, uint64_t limit,
                                                      ByteSink& sink) {
  // A batch of one, so single files go through the same checks and code as many.
  SingleSinkBatch batch(sink);
  const uint64_t indices[] = {index};
  extract_data_entries(source, d, indices, limit, batch);
  return std::move(batch).result();
}

Expected<Bytes, std::string> extract_data_entry(const ByteSource& source, const SetupData& d,
                                                uint64_t index, uint64_t limit) {
  BytesSink sink;
  auto got = extract_data_entry_to(source, d, index, limit, sink);
  // On failure the sink may hold part of the file; those bytes are dropped with it.
  if (!got) return unexpected(std::move(got).error());
  return std::move(sink.bytes());
}

void extract_inno_files(const ByteSource& source, const PeImage& image,
                        std::span<const std::string> ids, uint64_t limit, ByteSinkBatch& batch) {
  // The two vectors run in step: indices[i] belongs to the caller's slot slots[i]. Refused ids
  // leave gaps, which is why SubBatch maps the numbers back below.
  std::vector<uint64_t> indices;
  std::vector<size_t> slots;
  for (size_t slot = 0; slot < ids.size(); ++slot) {
    auto index = parse_inno_file_id(ids[slot]);
    if (!index) {
      refuse_payload(batch, slot, fmt::format("unknown Inno Setup payload id '{}'", ids[slot]));
      continue;
    }
    indices.push_back(*index);
    slots.push_back(slot);
  }
  // With no usable id the setup data isn't parsed at all.
  if (indices.empty()) return;
  ++extraction_work().setup_reads;
  auto setup = parse_setup_data(source, image);
  if (!setup) {
    // A loader table in the error means an Inno Setup installer was recognised, so the parser's
    // own message is passed on.
    const std::string why = setup.error().loader_table ? std::move(setup.error().message)
                                                       : std::string("not an Inno Setup installer");
    for (size_t slot : slots) refuse_payload(batch, slot, why);
    return;
  }
  SubBatch inner(batch, std::move(slots));
  extract_data_entries(source, *setup, indices, limit, inner);
}

Expected<uint64_t, std::string> extract_inno_file_to(const ByteSource& source, const PeImage& image,
                                                     std::string_view payload_id, uint64_t limit,
                                                     ByteSink& sink) {
  SingleSinkBatch batch(sink);
  const std::string ids[] = {std::string(payload_id)};
  extract_inno_files(source, image, ids, limit, batch);
  return std::move(batch).result();
}

Expected<Bytes, std::string> extract_inno_file(const ByteSource& source, const PeImage& image,
                                               std::string_view payload_id, uint64_t limit) {
  BytesSink sink;
  auto got = extract_inno_file_to(source, image, payload_id, limit, sink);
  if (!got) return unexpected(std::move(got).error());
  return std::move(sink.bytes());
}

}  // namespace tarnsight::inno
