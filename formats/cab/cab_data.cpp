/*
 * Makes the folders of a cabinet readable through libmspack without changing a byte of the
 * cabinet. build_cabinet_header writes a small header with one member per usable folder, and
 * PrefixedCabinetStream shows that header and the source as one file. The library reaches both
 * through the sys_ callbacks, which find their OpenedCabinet::Impl behind the mspack_system
 * pointer. member_pass sets the current sink in that Impl, runs one extraction and clears it
 * again, so passes over one opened cabinet must not overlap. MSZIP folders go to read_mszip_folder
 * first and come back to the library only when that reading stays undecided.
 */
#include "formats/cab/cab_data.h"

#include <fmt/format.h>
#include <mspack.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <new>
#include <unordered_map>

#include "formats/cab/mszip_folder.h"

namespace tarnsight {

namespace {

// These names are no paths: sys_open compares them to choose which header, or the sink, a handle
// stands for.
const char* const kCabName = "cabinet";
// The same cabinet behind a header that lists one folder only, for a further
// pass over a folder with fresh decompression state.
const char* const kSingleName = "cabinet-one";
const char* const kSinkName = "member";
const char* const kNoMember = "this part of the cabinet can't be read";
// The largest single allocation the library may make (an LZX window is 2 MiB).
constexpr size_t kAllocCap = 16u << 20;

size_t digits(size_t k) {
  size_t n = 1;
  while (k >= 10) k /= 10, ++n;
  return n;
}

// Must match what build_cabinet_header writes byte for byte, since the folder offsets are moved by
// this amount. 40 is the fixed header with its reserve sizes, 8 a folder record, and 18 a file
// record of 16 bytes plus the "f" and the NUL. One folder gives 40 + 8 + 19 = 67.
uint64_t header_size(size_t n) {
  uint64_t h = 40 + 8 * static_cast<uint64_t>(n);
  for (size_t k = 0; k < n; ++k) h += 18 + digits(k);
  return h;
}

// Low byte first, as cabinet fields are stored: 0x1234 becomes 34 12.
void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// `source_error` is the text sys_read kept when the source itself failed. It replaces the general
// wording for read and seek errors, as the library's code alone can't tell a failing source from
// data that ends early.
std::string library_error_text(int code, const std::optional<std::string>& source_error) {
  switch (code) {
    case MSPACK_ERR_READ:
      return source_error ? *source_error : "the cabinet's data ends early";
    case MSPACK_ERR_CHECKSUM:
      return "a data block's checksum does not match";
    case MSPACK_ERR_DECRUNCH:
      return "the compressed data is invalid";
    case MSPACK_ERR_DATAFORMAT:
      return "the cabinet's data is malformed";
    case MSPACK_ERR_SIGNATURE:
      return "not a cabinet: no MSCF signature";
    case MSPACK_ERR_SEEK:
      return source_error ? *source_error : "the cabinet can't be positioned";
    case MSPACK_ERR_NOMEMORY:
      return "the cabinet needs more memory than is allowed";
    default:
      return fmt::format("the cabinet can't be read (error {})", code);
  }
}

}  // namespace

// Works in two steps: choose the folders that get a member, then write the header for just those.
// Each folder's extent, the furthest end of its files, becomes the size of its member, so one
// extraction covers all files of the folder.
CabinetHeader build_cabinet_header(const CabDirectory& directory, uint64_t source_len) {
  std::vector<uint64_t> extent(directory.folders.size(), 0);
  for (const auto& f : directory.files) {
    if (!f.in_folder || f.folder >= extent.size()) continue;
    extent[f.folder] = std::max(extent[f.folder], uint64_t{f.offset} + f.size);
  }
  // Every data block starts with its 8-byte header and the data reserve, so a
  // folder's blocks take at least this many bytes from its first one on. The
  // folders of a cabinet never share blocks; a folder whose blocks would run
  // into an earlier folder's gets no member, or a few blocks could be
  // decompressed again for each of thousands of folders.
  std::map<uint64_t, uint64_t> spans;  // first byte -> end, of the folders taken
  // The spans taken never overlap, so only the two neighbours of `start` need a look. With 100-200
  // taken, 150-180 is caught by the earlier neighbour, whose end 200 lies past 150, while 200-250
  // only touches it and passes.
  auto overlaps_taken = [&](uint64_t start, uint64_t end) {
    auto after = spans.lower_bound(start);
    if (after != spans.end() && after->first < end) return true;
    return after != spans.begin() && std::prev(after)->second > start;
  };
  std::vector<size_t> candidates;
  for (size_t i = 0; i < directory.folders.size(); ++i) {
    const CabFolder& f = directory.folders[i];
    // An extent of 0 means that no file holds data here, so there is nothing to extract.
    if (!f.decodable || extent[i] == 0) continue;
    const uint64_t start = f.data_offset;
    const uint64_t end = start + uint64_t{f.block_count} * (8 + directory.data_reserve);
    // A folder without blocks has an empty span, which can't overlap; it stays a candidate and
    // takes no space in the map.
    if (end > start) {
      if (overlaps_taken(start, end)) continue;
      spans.emplace(start, end);
    }
    candidates.push_back(i);
  }
  uint64_t h = header_size(candidates.size());
  // Folder offsets are 32-bit fields and grow by the header's length. `h` is still the length for
  // all candidates here; dropping some can only shorten the header, so the offsets of those kept
  // also fit once `h` is computed again.
  std::erase_if(candidates, [&](size_t i) {
    return uint64_t{directory.folders[i].data_offset} + h > 0xFFFFFFFFu;
  });
  size_t n = candidates.size();
  h = header_size(n);

  CabinetHeader out;
  out.members.resize(directory.folders.size());
  Bytes& b = out.bytes;
  b.reserve(h);
  b.insert(b.end(), {'M', 'S', 'C', 'F'});
  put32(b, 0);
  // The declared cabinet size, capped at 0x7FFFFFFF for sources too long for the field.
  put32(b, static_cast<uint32_t>(std::min<uint64_t>(source_len + h, 0x7FFFFFFF)));
  put32(b, 0);
  // Where the file records start: right after the 40 header bytes and the 8-byte folder records.
  put32(b, static_cast<uint32_t>(40 + 8 * n));
  put32(b, 0);
  b.push_back(3);
  b.push_back(1);
  put16(b, static_cast<uint16_t>(n));
  put16(b, static_cast<uint16_t>(n));
  // This flag announces the four reserve bytes written below. Only the data reserve is carried
  // over from the real cabinet, because the untouched blocks still contain it; this header has no
  // reserve of its own.
  put16(b, 0x0004);
  put16(b, 0);
  put16(b, 0);
  put16(b, 0);
  b.push_back(0);
  b.push_back(directory.data_reserve);
  for (size_t i : candidates) {
    const CabFolder& f = directory.folders[i];
    put32(b, static_cast<uint32_t>(f.data_offset + h));
    put16(b, f.block_count);
    put16(b, f.compression);
  }
  for (size_t k = 0; k < n; ++k) {
    // Extents are 64-bit sums of two 32-bit fields, so they can exceed the size field and are
    // capped.
    uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(extent[candidates[k]], 0xFFFFFFFFu));
    std::string name = fmt::format("f{}", k);
    put32(b, size);
    put32(b, 0);
    put16(b, static_cast<uint16_t>(k));
    put16(b, 0);
    put16(b, 0);
    put16(b, 0);
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    // The name counts candidates while the slot is found by real folder index: when only folders 0
    // and 2 qualify, folder 2 is "f1".
    out.members[candidates[k]] = CabMemberSlot{std::move(name), size};
  }
  return out;
}

// Returns fewer bytes than asked at the seam. With a 67-byte header and the position at 60, a read
// of 100 gives 7 bytes, and the next one starts at byte 0 of the source.
IoResult<size_t> PrefixedCabinetStream::read(std::span<uint8_t> buffer) {
  const uint64_t h = header_->size();
  if (pos_ < h) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(h - pos_, buffer.size()));
    std::memcpy(buffer.data(), header_->data() + pos_, n);
    pos_ += n;
    return n;
  }
  uint64_t q = pos_ - h;
  // Other handles and the MSZIP reading move the same source, so its position is checked before
  // each read.
  if (source_->position() != q) source_->seek(q);
  auto n = source_->read(buffer);
  if (n) pos_ += *n;
  return n;
}

// A position past the end is accepted. `pos_` changes only on success, so a refused seek leaves
// the stream where it was.
Expected<void, std::string> PrefixedCabinetStream::seek(SeekFrom from, int64_t delta) {
  uint64_t base = from == SeekFrom::Start ? 0 : from == SeekFrom::Current ? pos_ : len();
  uint64_t target = 0;
  if (delta >= 0) {
    if (__builtin_add_overflow(base, static_cast<uint64_t>(delta), &target)) {
      return unexpected(std::string("seek outside the cabinet"));
    }
  } else {
    // Negating the lowest int64_t directly would overflow; adding 1 first avoids that. For -5 this
    // is 4 + 1 = 5.
    uint64_t back = static_cast<uint64_t>(-(delta + 1)) + 1;
    if (back > base) return unexpected(std::string("seek outside the cabinet"));
    target = base - back;
  }
  pos_ = target;
  return {};
}

// The library's view of our byte sources: one system per opened cabinet, with
// handles for the synthetic cabinet (any number, each with its own position)
// and for the sink of the member being decompressed.
struct CabSystem {
  // Must stay the first member: the callbacks get a pointer to `base` and cast it back to the
  // whole CabSystem.
  mspack_system base;
  OpenedCabinet::Impl* impl;
};

struct CabDecompressor;

struct OpenedCabinet::Impl {
  CabinetStream source;
  CabinetHeader header;
  std::vector<CabFolder> folders;
  uint8_t data_reserve = 0;
  // Backs the handles opened as kSingleName, which keep a pointer to it. It is rewritten only
  // before a new one-folder decompressor is made, when the previous one is gone.
  Bytes single_header;
  // Kept open over the whole header; its decompression state belongs to the
  // folder it read last.
  std::unique_ptr<CabDecompressor> shared;
  // The folder last given to `shared`; empty until the library's first pass.
  std::optional<uint16_t> shared_folder;
  CabSystem sys{};
  // Borrowed from the caller and set only while an extraction runs.
  CabMemberSink* sink = nullptr;
  bool sink_stopped = false;
  uint64_t delivered = 0;
  std::optional<std::string> source_error;

  explicit Impl(CabinetStream s);
  // Defined below CabDecompressor, because destroying `shared` needs the complete type.
  ~Impl();
};

namespace {

struct CabHandle {
  OpenedCabinet::Impl* impl;
  bool is_sink;
  PrefixedCabinetStream stream;
};

CabHandle* handle_of(mspack_file* f) { return reinterpret_cast<CabHandle*>(f); }

// Returns null for an unknown name, a wrong mode, a failed allocation, or the sink's name while no
// pass is running.
mspack_file* sys_open(mspack_system* self, const char* filename, int mode) {
  auto* impl = reinterpret_cast<CabSystem*>(self)->impl;
  CabHandle* h = nullptr;
  if (std::strcmp(filename, kCabName) == 0 && mode == MSPACK_SYS_OPEN_READ) {
    h = new (std::nothrow)
        CabHandle{impl, false, PrefixedCabinetStream(impl->header.bytes, impl->source)};
  } else if (std::strcmp(filename, kSingleName) == 0 && mode == MSPACK_SYS_OPEN_READ) {
    h = new (std::nothrow)
        CabHandle{impl, false, PrefixedCabinetStream(impl->single_header, impl->source)};
  } else if (std::strcmp(filename, kSinkName) == 0 && mode == MSPACK_SYS_OPEN_WRITE && impl->sink) {
    h = new (std::nothrow)
        CabHandle{impl, true, PrefixedCabinetStream(impl->header.bytes, impl->source)};
  }
  return reinterpret_cast<mspack_file*>(h);
}

void sys_close(mspack_file* f) { delete handle_of(f); }

int sys_read(mspack_file* f, void* buffer, int bytes) {
  CabHandle* h = handle_of(f);
  if (h->is_sink || bytes < 0) return -1;
  auto n =
      h->stream.read(std::span<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<size_t>(bytes)));
  if (!n) {
    // The library only learns -1, so the reason is kept for library_error_text.
    h->impl->source_error = n.error().text();
    return -1;
  }
  return static_cast<int>(*n);
}

int sys_write(mspack_file* f, void* buffer, int bytes) {
  CabHandle* h = handle_of(f);
  auto* impl = h->impl;
  if (!h->is_sink || bytes < 0 || impl->sink_stopped || !impl->sink) return -1;
  // Counted before the sink answers, so the piece on which it stops is part of `delivered`.
  impl->delivered += static_cast<uint64_t>(bytes);
  if (!impl->sink->take(std::span<const uint8_t>(static_cast<const uint8_t*>(buffer),
                                                 static_cast<size_t>(bytes)))) {
    // Lets member_pass tell a stop the sink wanted from a failure, as the library sees -1 for
    // both.
    impl->sink_stopped = true;
    return -1;
  }
  return bytes;
}

int sys_seek(mspack_file* f, off_t offset, int mode) {
  CabHandle* h = handle_of(f);
  if (h->is_sink) return -1;
  SeekFrom from = mode == MSPACK_SYS_SEEK_START ? SeekFrom::Start
                  : mode == MSPACK_SYS_SEEK_CUR ? SeekFrom::Current
                                                : SeekFrom::End;
  return h->stream.seek(from, static_cast<int64_t>(offset)) ? 0 : -1;
}

off_t sys_tell(mspack_file* f) {
  CabHandle* h = handle_of(f);
  uint64_t p = h->is_sink ? h->impl->delivered : h->stream.position();
  return static_cast<off_t>(std::min<uint64_t>(p, std::numeric_limits<off_t>::max()));
}

// Messages are dropped; failures are reported through the library's error codes.
void sys_message(mspack_file*, const char*, ...) {}

void* sys_alloc(mspack_system*, size_t bytes) {
  if (bytes > kAllocCap) return nullptr;
  // malloc(0) may return null, which the library would take for exhausted memory.
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void sys_free(void* p) { std::free(p); }

// The library passes the source first, the reverse of memmove's order.
void sys_copy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

// The macro checks that the library was built with the same off_t size as this code; a mismatch
// would break the seek and tell callbacks. It runs once per process.
bool library_usable() {
  static const bool ok = [] {
    int result = 0;
    MSPACK_SYS_SELFTEST(result);
    return result == MSPACK_ERR_OK;
  }();
  return ok;
}

}  // namespace

// A decompressor with the synthetic cabinet of that name opened.
struct CabDecompressor {
  mscab_decompressor* d = nullptr;
  mscabd_cabinet* cab = nullptr;
  int error = MSPACK_ERR_OK;
  // The opened cabinet's files by member name, so that each pass finds its
  // member without walking the list.
  std::unordered_map<std::string, mscabd_file*> files;

  // Never throws for a library failure: the outcome is left in `error`, which must be checked
  // before `cab` or `files` is used.
  CabDecompressor(OpenedCabinet::Impl& impl, const char* name) {
    if (!library_usable()) {
      error = MSPACK_ERR_ARGS;
      return;
    }
    d = mspack_create_cab_decompressor(&impl.sys.base);
    if (!d) {
      error = MSPACK_ERR_NOMEMORY;
      return;
    }
    // With repair and salvage off, damaged data ends the pass with an error instead of giving
    // patched output.
    d->set_param(d, MSCABD_PARAM_FIXMSZIP, 0);
    d->set_param(d, MSCABD_PARAM_SALVAGE, 0);
    d->set_param(d, MSCABD_PARAM_DECOMPBUF,
                 static_cast<int>(kCabInputPiece));  // fewer, larger reads of the source
    cab = d->open(d, name);
    if (!cab) error = d->last_error(d);
    if (!cab && error == MSPACK_ERR_OK) error = MSPACK_ERR_DATAFORMAT;
    for (mscabd_file* f = cab ? cab->files : nullptr; f; f = f->next) {
      files.try_emplace(f->filename, f);
    }
  }
  ~CabDecompressor() {
    // The cabinet is freed through its decompressor, so it must be closed before that is
    // destroyed. The pointers in `files` end here too.
    if (cab) d->close(d, cab);
    if (d) mspack_destroy_cab_decompressor(d);
  }
  CabDecompressor(const CabDecompressor&) = delete;
  CabDecompressor& operator=(const CabDecompressor&) = delete;
};

OpenedCabinet::Impl::Impl(CabinetStream s) : source(std::move(s)) {}
// The decompressor goes first: closing it still calls into the system above.
OpenedCabinet::Impl::~Impl() { shared.reset(); }

OpenedCabinet::OpenedCabinet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OpenedCabinet::OpenedCabinet(OpenedCabinet&&) noexcept = default;
OpenedCabinet& OpenedCabinet::operator=(OpenedCabinet&&) noexcept = default;
OpenedCabinet::~OpenedCabinet() = default;

const std::vector<std::optional<CabMemberSlot>>& OpenedCabinet::members() const {
  return impl_->header.members;
}

Expected<OpenedCabinet, std::string> open_cabinet_data(CabinetStream source,
                                                       const CabDirectory& directory) {
  auto impl = std::make_unique<OpenedCabinet::Impl>(std::move(source));
  // The header must be complete before the decompressor below is made, since opening kCabName
  // reads it at once. The length comes from `impl->source` because the parameter has been moved
  // from.
  impl->header = build_cabinet_header(directory, impl->source.len());
  impl->folders = directory.folders;
  impl->data_reserve = directory.data_reserve;
  mspack_system& s = impl->sys.base;
  s.open = sys_open;
  s.close = sys_close;
  s.read = sys_read;
  s.write = sys_write;
  s.seek = sys_seek;
  s.tell = sys_tell;
  s.message = sys_message;
  s.alloc = sys_alloc;
  s.free = sys_free;
  s.copy = sys_copy;
  s.null_ptr = nullptr;
  // Stays valid when the OpenedCabinet is moved, as only the pointer to the Impl changes hands.
  impl->sys.impl = impl.get();
  impl->shared = std::make_unique<CabDecompressor>(*impl, kCabName);
  if (impl->shared->error != MSPACK_ERR_OK) {
    return unexpected(library_error_text(impl->shared->error, impl->source_error));
  }
  return OpenedCabinet(std::move(impl));
}

namespace {

// Runs one pass from the folder's first byte. `own_mszip` chooses the MSZIP reading of our own;
// the fallback calls this function again with false, so it recurses once at most.
Expected<CabMemberEnd, std::string> member_pass(OpenedCabinet& opened, uint16_t folder,
                                                CabMemberSink& sink, bool own_mszip) {
  OpenedCabinet::Impl& impl = opened.impl();
  if (folder >= impl.header.members.size() || !impl.header.members[folder]) {
    return unexpected(std::string(kNoMember));
  }
  // An error left by an earlier pass would otherwise be reported for this one.
  impl.source_error.reset();
  const CabMemberSlot& slot = *impl.header.members[folder];
  // MSZIP folders are inflated here, from the folder's first block each
  // pass; the library's state for the other folders is left as it is.
  if (own_mszip && is_mszip(impl.folders[folder].compression)) {
    if (!impl.shared->files.contains(slot.name)) return unexpected(std::string(kNoMember));
    MszipFolderEnd m =
        read_mszip_folder(impl.source, impl.folders[folder], impl.data_reserve, slot.size, sink);
    if (m.undecided) {
      // The library reads the folder again; the bytes the sink already has
      // are the same and are not handed over twice.
      struct Rest : CabMemberSink {
        CabMemberSink* to;
        uint64_t drop;
        bool take(std::span<const uint8_t> bytes) override {
          // With 40,000 bytes to drop and pieces of 32,768, the first is swallowed whole, leaving
          // 7,232; the second is passed on from its byte 7,232, and later ones go through
          // untouched.
          if (drop > 0 && drop >= bytes.size()) {
            drop -= bytes.size();
            return true;
          }
          size_t n = static_cast<size_t>(drop);
          drop = 0;
          return to->take(bytes.subspan(n));
        }
      } rest;
      rest.to = &sink;
      rest.drop = m.delivered;
      return member_pass(opened, folder, rest, false);
    }
    if (m.stopped || m.error == MSPACK_ERR_OK) return CabMemberEnd{m.stopped, m.delivered};
    return unexpected(library_error_text(m.error, m.source_error));
  }
  // The shared decompressor serves each folder once in a row; a further pass
  // over the same folder gets fresh state behind a one-folder header, whose
  // only member is "f0".
  std::unique_ptr<CabDecompressor> fresh;
  CabDecompressor* dec = impl.shared.get();
  std::string member = slot.name;
  if (impl.shared_folder == folder) {
    CabDirectory one;
    one.data_reserve = impl.data_reserve;
    one.folders = {impl.folders[folder]};
    // One file from offset 0 with the slot's size gives the new header's member the same extent as
    // in the shared header.
    one.files = {CabFile{true, 0, {}, slot.size, 0}};
    impl.single_header = build_cabinet_header(one, impl.source.len()).bytes;
    fresh = std::make_unique<CabDecompressor>(impl, kSingleName);
    dec = fresh.get();
    member = "f0";
  } else {
    // Noted before extracting, so a pass that fails or is stopped also counts as the folder's use
    // of the shared state.
    impl.shared_folder = folder;
  }
  if (dec->error != MSPACK_ERR_OK)
    return unexpected(library_error_text(dec->error, impl.source_error));
  auto found = dec->files.find(member);
  if (found == dec->files.end()) return unexpected(std::string(kNoMember));
  mscabd_file* file = found->second;
  // sys_open refuses the sink's name without this, and sys_write starts counting from the zero set
  // below.
  impl.sink = &sink;
  impl.sink_stopped = false;
  impl.delivered = 0;
  int rc = dec->d->extract(dec->d, file, kSinkName);
  // The sink belongs to the caller and may not outlive this call.
  impl.sink = nullptr;
  CabMemberEnd end{impl.sink_stopped, impl.delivered};
  // The stop is tested first because a stopped pass also comes back from the library as an error.
  if (impl.sink_stopped || rc == MSPACK_ERR_OK) return end;
  return unexpected(library_error_text(rc, impl.source_error));
}

}  // namespace

Expected<CabMemberEnd, std::string> open_cabinet_member(OpenedCabinet& opened, uint16_t folder,
                                                        CabMemberSink& sink) {
  return member_pass(opened, folder, sink, true);
}

Expected<CabMemberEnd, std::string> open_cabinet_member_by_library(OpenedCabinet& opened,
                                                                   uint16_t folder,
                                                                   CabMemberSink& sink) {
  return member_pass(opened, folder, sink, false);
}

}  // namespace tarnsight
