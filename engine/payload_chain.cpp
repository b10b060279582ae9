/*
 * Interprets a payload id as steps over one shared PayloadData value, which begins as a window on
 * the whole file. Steps that merely select a part move the window and read no payload bytes;
 * decoding steps leave a memory buffer in its place for the next step. Where the final step can
 * stream, it writes to the sink and returns; otherwise `deliver` sends whatever the value holds.
 * The first error ends the chain and comes back as text. The in-memory variant is the streaming
 * one with a collecting sink.
 */
#include "engine/payload_chain.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "base/number_text.h"
#include "families/installshield/streams.h"
#include "formats/pe/resource_path.h"
#include "formats/sevenz/archive.h"
#include "formats/zip/zip.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

using Error = std::string;

// For a window this is the length it states, which may reach past the end of the file: only
// `open_data` cuts it, while the range and limit checks work with the stated number.
uint64_t data_length(const PayloadData& data) {
  if (const auto* w = std::get_if<PayloadWindow>(&data)) return w->length;
  return std::get<Bytes>(data).size();
}

// The data as a byte source for a reader: a window is cut to what the file
// holds after its start; a buffer moves into the source (the step replaces it).
std::unique_ptr<ByteSource> open_data(const ByteSource& source, PayloadData& data) {
  if (const auto* w = std::get_if<PayloadWindow>(&data)) {
    const uint64_t size = source.len();
    // The start is tested first because `size - w->start` is unsigned and would wrap. In a file of
    // 100 bytes, a window at 90 of length 20 becomes 10 bytes, and one at 120 becomes empty.
    const uint64_t length = w->start >= size ? 0 : std::min(w->length, size - w->start);
    return std::make_unique<SourceWindow>(source, w->start, length);
  }
  // From here `data` holds a moved-from buffer, so a caller has to assign it anew or leave the
  // chain before anything reads it again.
  return std::make_unique<MemorySource>(std::move(std::get<Bytes>(data)));
}

Expected<void, Error> res_step(const ByteSource& source, const PeImage* image, size_t step_index,
                               std::string_view argument, PayloadData& data) {
  // Resource offsets count from the start of the file, so this step ignores what `data` held.
  // Anywhere later it would silently throw away the work of the steps before it.
  if (step_index != 0) return unexpected(Error("res: must be the first step"));
  if (!image) return unexpected(Error("res: needs a PE"));
  // The first resource whose path matches wins. An unreadable resource directory yields an empty
  // list, so it ends in the same "no resource" answer as a wrong path.
  for (const PeResource& resource : stub_resource_list(source, *image)) {
    if (resource_path(resource) != argument) continue;
    if (!resource.file_offset) return unexpected(Error("resource data not on disk"));
    data = PayloadWindow{*resource.file_offset, resource.size};
    return {};
  }
  return unexpected(fmt::format("no resource {}", argument));
}

Expected<void, Error> range_step(std::string_view argument, PayloadData& data) {
  // The argument is "offset:length", both decimal, with the offset counted from the start of the
  // current data rather than of the file.
  const size_t colon = argument.find(':');
  if (colon == std::string_view::npos) return unexpected(Error("bad range step"));
  const auto offset = parse_decimal_u64(argument.substr(0, colon));
  if (!offset) return unexpected(Error("bad range offset"));
  const auto length = parse_decimal_u64(argument.substr(colon + 1));
  if (!length) return unexpected(Error("bad range length"));
  // The first test keeps the sum from wrapping: offset UINT64_MAX with length 2 would add up to 1
  // and pass the second test. An empty range exactly at the end is accepted.
  if (*offset > UINT64_MAX - *length || *offset + *length > data_length(data)) {
    return unexpected(Error("range runs past the data"));
  }
  // Ranges on a window add up without a read: "100:50" on a window at 1000 of length 500 gives one
  // at 1100 of length 50.
  if (auto* w = std::get_if<PayloadWindow>(&data)) {
    *w = PayloadWindow{w->start + *offset, *length};
  } else {
    const Bytes& bytes = std::get<Bytes>(data);
    // The new buffer is built completely before the assignment releases the old one, which `bytes`
    // still refers to.
    data = Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(*offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(*offset + *length));
  }
  return {};
}

Expected<void, Error> xorff_step(const ByteSource& source, std::string_view argument,
                                 uint64_t limit, PayloadData& data) {
  const auto count = parse_decimal_u64(argument);
  if (!count) return unexpected(Error("bad xorff count"));
  auto bytes = payload_bytes(source, data, limit);
  if (!bytes) return unexpected(bytes.error());
  // A count beyond the data inverts all of it and is no error: count 10 on 4 bytes inverts 4.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(*count, bytes->size()));
  for (size_t i = 0; i < n; ++i) (*bytes)[i] ^= 0xFF;
  data = std::move(*bytes);
  return {};
}

Expected<void, Error> seven_z_step(const ByteSource& source, std::string_view argument,
                                   uint64_t limit, PayloadData& data) {
  const auto index = parse_decimal_u64(argument);
  if (!index) return unexpected(Error("bad 7z index"));
  // A buffer moves into `inner`, and the archive is read through it, so `inner` has to live until
  // the extraction is done; only then does `data` get its new value.
  const auto inner = open_data(source, data);
  auto archive = open_7z_archive(*inner);
  if (!archive) return unexpected(archive.error());
  auto bytes = extract_7z_file(*inner, *archive, *index, limit);
  if (!bytes) return unexpected(bytes.error());
  data = std::move(*bytes);
  return {};
}

Expected<uint64_t, Error> seven_z_last_step(const ByteSource& source, std::string_view argument,
                                            uint64_t limit, PayloadData& data, ByteSink& sink) {
  const auto index = parse_decimal_u64(argument);
  if (!index) return unexpected(Error("bad 7z index"));
  const auto inner = open_data(source, data);
  auto archive = open_7z_archive(*inner);
  if (!archive) return unexpected(archive.error());
  // Nothing is put back into `data` here, which may now be moved-from. That holds only because the
  // caller returns this result at once.
  return extract_7z_file_to(*inner, *archive, *index, limit, sink);
}

Expected<void, Error> is_step(const ByteSource& source, std::string_view argument, uint64_t limit,
                              PayloadData& data) {
  const auto index = parse_decimal_u64(argument);
  if (!index) return unexpected(Error("bad is index"));
  const auto inner = open_data(source, data);
  const auto streams = read_installshield_streams(*inner);
  if (!streams) return unexpected(Error("not an InstallShield stream"));
  // Indexes count from 0: with 3 files in the stream, 2 is the last one accepted. The check must
  // come before `files[*index]`, which does no checking itself.
  if (*index >= streams->files.size()) return unexpected(Error("no such file in the stream"));
  auto bytes = extract_stream_file(*inner, *streams, streams->files[*index], limit);
  if (!bytes) return unexpected(bytes.error());
  data = std::move(*bytes);
  return {};
}

}  // namespace

std::vector<PeResource> stub_resource_list(const ByteSource& source, const PeImage& image) {
  auto resources = list_resources(image, source);
  // The error is dropped, so callers cannot tell an unreadable directory from a PE without
  // resources.
  if (!resources) return {};
  return std::move(*resources);
}

Expected<Bytes, std::string> payload_bytes(const ByteSource& source, const PayloadData& data,
                                           uint64_t limit) {
  const uint64_t length = data_length(data);
  // Tested before the read, so a window stating a huge length is refused without memory being set
  // aside for it.
  if (length > limit)
    return unexpected(fmt::format("payload is {} bytes (limit {})", length, limit));
  if (const auto* w = std::get_if<PayloadWindow>(&data)) {
    auto bytes = source.read_vec_at(w->start, w->length, limit);
    if (!bytes) return unexpected(bytes.error().text());
    return std::move(*bytes);
  }
  // A copy, since `data` is const here; the caller's buffer stays usable.
  return std::get<Bytes>(data);
}

namespace {

// The first `count` bytes passed on inverted, the rest as they are.
class InvertingSink final : public ByteSink {
 public:
  InvertingSink(ByteSink& inner, uint64_t count) : inner_(inner), left_(count) {}
  bool expect(uint64_t size) override { return inner_.expect(size); }
  bool write(std::span<const uint8_t> bytes) override {
    // `left_` carries over between writes, so the result doesn't depend on how the bytes are
    // split. With a count of 5, a write of 3 bytes is inverted whole; a following write of 4 has 2
    // inverted and 2 passed on unchanged.
    if (left_ > 0 && !bytes.empty()) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, bytes.size()));
      // The incoming bytes are read-only, so the part to invert is copied. `head_` is a member so
      // that later writes can reuse its storage.
      head_.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      for (uint8_t& b : head_) b ^= 0xFF;
      left_ -= n;
      if (!inner_.write(head_)) return false;
      bytes = bytes.subspan(n);
    }
    return inner_.write(bytes);
  }

 private:
  ByteSink& inner_;
  uint64_t left_;
  Bytes head_;
};

// The data handed to the sink: a window in pieces, bytes at once.
Expected<uint64_t, std::string> deliver(const ByteSource& source, PayloadData& data, uint64_t limit,
                                        ByteSink& sink) {
  const uint64_t length = data_length(data);
  if (length > limit)
    return unexpected(fmt::format("payload is {} bytes (limit {})", length, limit));
  if (const auto* w = std::get_if<PayloadWindow>(&data)) {
    return copy_source_range(source, w->start, w->length, limit, sink);
  }
  Bytes& bytes = std::get<Bytes>(data);
  // The size is taken before the move, after which the buffer no longer tells it.
  const uint64_t size = bytes.size();
  if (!sink.take(std::move(bytes))) return unexpected(std::string(kSinkRefused));
  return size;
}

}  // namespace

Expected<uint64_t, std::string> extract_package_payload_to(const ByteSource& source,
                                                           const PeImage* image,
                                                           std::string_view payload_id,
                                                           uint64_t limit, ByteSink& sink) {
  PayloadData data = PayloadWindow{0, source.len()};
  size_t step_index = 0;
  size_t from = 0;
  for (;;) {
    // For "res:A|range:16:32" the first round gives kind "res" with argument "A", the second
    // "range" with "16:32". Only the first colon splits a step, so an argument may contain colons
    // but not a "|".
    const size_t bar = payload_id.find('|', from);
    const bool last = bar == std::string_view::npos;
    const std::string_view step = payload_id.substr(
        from, bar == std::string_view::npos ? std::string_view::npos : bar - from);
    // An empty id or a trailing "|" produces an empty step, which has no colon and is refused
    // here.
    const size_t colon = step.find(':');
    if (colon == std::string_view::npos)
      return unexpected(fmt::format("bad payload step '{}'", step));
    const std::string_view kind = step.substr(0, colon);
    const std::string_view argument = step.substr(colon + 1);
    // Default-constructed, this means success. The ZIP branch relies on that: it returns its
    // errors directly and leaves `done` untouched.
    Expected<void, Error> done;
    if (kind == words::payload_step::kResource) {
      done = res_step(source, image, step_index, argument, data);
    } else if (kind == words::payload_step::kRange) {
      done = range_step(argument, data);
    } else if (kind == words::payload_step::kInvert) {
      // The last step over a window of the file inverts the bytes as they pass.
      if (last && std::holds_alternative<PayloadWindow>(data)) {
        const auto count = parse_decimal_u64(argument);
        if (!count) return unexpected(Error("bad xorff count"));
        InvertingSink inverted(sink, *count);
        return deliver(source, data, limit, inverted);
      }
      // Reached when more steps follow or the data is already a buffer; the inverted bytes then
      // have to exist in memory.
      done = xorff_step(source, argument, limit, data);
    } else if (kind == words::payload_step::kZip) {
      // `inner` may own the buffer taken out of `data`, so it stays in scope until the entry has
      // been read.
      const auto inner = open_data(source, data);
      if (last) return read_zip_entry_to(*inner, argument, limit, sink);
      auto bytes = read_zip_entry(*inner, argument, limit);
      if (!bytes) return unexpected(bytes.error());
      data = std::move(*bytes);
    } else if (kind == words::payload_step::kSevenZip && last) {
      // The last 7z member goes to the sink as it is decoded.
      return seven_z_last_step(source, argument, limit, data, sink);
    } else if (kind == words::payload_step::kSevenZip) {
      done = seven_z_step(source, argument, limit, data);
    } else if (kind == words::payload_step::kInstallShield) {
      done = is_step(source, argument, limit, data);
    } else {
      return unexpected(fmt::format("unknown payload step '{}'", kind));
    }
    if (!done) return unexpected(done.error());
    // Must come before the next line: on the last step `bar` is npos, and adding 1 would wrap to 0
    // and start the chain over.
    if (last) break;
    from = bar + 1;
    ++step_index;
  }
  // Reached when the chain ends in a resource, a range, an InstallShield file or an inversion of a
  // buffer; the other final steps have already returned.
  return deliver(source, data, limit, sink);
}

Expected<Bytes, std::string> extract_package_payload(const ByteSource& source, const PeImage* image,
                                                     std::string_view payload_id, uint64_t limit) {
  BytesSink sink;
  auto got = extract_package_payload_to(source, image, payload_id, limit, sink);
  if (!got) return unexpected(std::move(got).error());
  return std::move(sink.bytes());
}

}  // namespace tarnsight
