#include "families/burn/cab.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "base/byte_sink.h"
#include "formats/cab/cab_data.h"

namespace tarnsight::burn {

namespace {

// The component's answer for a folder it does not decode.
constexpr const char* kUnreadablePart = "this part of the cabinet can't be read";

CabinetStream window_stream(const ByteSource& source, uint64_t offset, uint64_t size) {
  const uint64_t len = source.len();
  const uint64_t available = offset >= len ? 0 : std::min(size, len - offset);
  return CabinetStream(std::make_unique<SourceWindow>(source, offset, available));
}

}  // namespace

Expected<CabDirectory, std::string> read_cab_directory_at(const ByteSource& source, uint64_t offset,
                                                          uint64_t size) {
  CabinetStream stream = window_stream(source, offset, size);
  return read_cab_directory(stream);
}

std::string cab_compression_name(uint16_t type_compress) {
  static constexpr std::array<const char*, 11> kWindows{
      "KB32", "KB64", "KB128", "KB256", "KB512", "MB1", "MB2", "MB4", "MB8", "MB16", "MB32"};
  const unsigned method = type_compress & 0x000F;
  switch (method) {
    case 0:
      return "none";
    case 1:
      return "MSZIP";
    case 2:
      return fmt::format("Quantum {}/{}", (type_compress >> 4) & 0x0F, (type_compress >> 8) & 0x1F);
    case 3: {
      const unsigned w = (type_compress >> 8) & 0x1F;
      if (w >= 15 && w <= 25) return fmt::format("LZX {}", kWindows[w - 15]);
      return fmt::format("LZX window 2^{}", w);
    }
    default:
      return fmt::format("method {}", method);
  }
}

namespace {

struct WantedFile {
  size_t slot;
  const CabFile* file;
};

// Several files of one folder out of one pass over its bytes, in the order
// of their offsets. A file is opened once the file before it is closed, and
// closed with its last byte; one whose bytes were passed already (files that
// overlap) waits for another pass.
class FolderFiles final : public CabMemberSink {
 public:
  FolderFiles(std::vector<WantedFile> files, ByteSinkBatch& batch,
              std::span<const std::string> labels)
      : files_(std::move(files)), batch_(batch), labels_(labels) {}

  bool take(std::span<const uint8_t> bytes) override {
    while (current_ < files_.size()) {
      const CabFile& f = *files_[current_].file;
      const size_t slot = files_[current_].slot;
      if (!sink_) {
        if (f.offset < position_) {
          later_.push_back(files_[current_++]);
          continue;
        }
        // Opened before the bytes up to it are decoded: a file passed by
        // costs nothing, and when every one left is, the pass stops.
        sink_ = batch_.open(slot);
        delivered_ = 0;
        if (!sink_) {
          ++current_;
          continue;
        }
        if (!sink_->expect(f.size)) {
          end_current(unexpected(std::string(kSinkRefused)));
          continue;
        }
      }
      if (position_ < f.offset) {
        const uint64_t skip = std::min<uint64_t>(f.offset - position_, bytes.size());
        position_ += skip;
        bytes = bytes.subspan(static_cast<size_t>(skip));
        if (bytes.empty()) return true;
        continue;
      }
      const uint64_t want = std::min<uint64_t>(f.size - delivered_, bytes.size());
      if (want > 0) {
        const auto piece = bytes.first(static_cast<size_t>(want));
        bytes = bytes.subspan(static_cast<size_t>(want));
        position_ += want;
        if (!sink_->write(piece)) {
          end_current(unexpected(std::string(kSinkRefused)));
          continue;
        }
        delivered_ += want;
      }
      if (delivered_ == f.size) {
        end_current(uint64_t{f.size});
        continue;
      }
      return true;  // the bytes are used up inside the file
    }
    return false;  // every file of this pass is done
  }

  // After the pass: the files it did not complete fail with `why`, or, when
  // the folder simply ended, with the count of bytes they got.
  void finish(const std::optional<std::string>& why) {
    while (current_ < files_.size()) {
      const CabFile& f = *files_[current_].file;
      if (!sink_ && f.offset < position_) {
        later_.push_back(files_[current_++]);
        continue;
      }
      const size_t slot = files_[current_].slot;
      std::string text =
          !why ? fmt::format("'{}' decompressed to {} bytes, header says {}", f.name,
                             sink_ ? delivered_ : 0, f.size)
          : slot < labels_.size()
              ? fmt::format("{} is in a damaged part of its cabinet: {}", labels_[slot], *why)
              : *why;
      if (sink_) {
        end_current(unexpected(std::move(text)));
      } else {
        refuse_payload(batch_, files_[current_++].slot, std::move(text));
      }
    }
  }

  std::vector<WantedFile> take_later() { return std::move(later_); }

 private:
  void end_current(Expected<uint64_t, std::string> result) {
    batch_.close(files_[current_].slot, std::move(result));
    sink_ = nullptr;
    ++current_;
  }

  std::vector<WantedFile> files_;
  ByteSinkBatch& batch_;
  std::span<const std::string> labels_;
  size_t current_ = 0;
  uint64_t position_ = 0;  // bytes of the folder seen
  ByteSink* sink_ = nullptr;
  uint64_t delivered_ = 0;
  std::vector<WantedFile> later_;
};

}  // namespace

void extract_cab_files(const ByteSource& source, uint64_t offset, uint64_t size,
                       std::span<const std::string> names, uint64_t limit, ByteSinkBatch& batch,
                       std::span<const std::string> labels) {
  CabinetStream stream = window_stream(source, offset, size);
  auto directory = read_cab_directory(stream);
  if (!directory) {
    for (size_t slot = 0; slot < names.size(); ++slot)
      refuse_payload(batch, slot, directory.error());
    return;
  }
  // Byte for byte: a name that differs only in case is another file; the
  // first of two files of one name is the one found.
  std::unordered_map<std::string_view, const CabFile*> by_name;
  for (const CabFile& f : directory->files) by_name.try_emplace(f.name, &f);
  std::map<uint16_t, std::vector<WantedFile>> folders;
  for (size_t slot = 0; slot < names.size(); ++slot) {
    const std::string& name = names[slot];
    const auto found = by_name.find(name);
    if (found == by_name.end()) {
      refuse_payload(batch, slot, fmt::format("no file '{}' in the cabinet", name));
      continue;
    }
    const CabFile* file = found->second;
    if (file->size > limit) {
      refuse_payload(batch, slot,
                     fmt::format("'{}' is {} bytes, over the {}-byte extraction limit", name,
                                 file->size, limit));
      continue;
    }
    // Quantum, LZX windows above 2 MB and files continued from or into another
    // cabinet are refused before the data is opened.
    if (!file->in_folder || file->folder >= directory->folders.size() ||
        !directory->folders[file->folder].decodable) {
      refuse_payload(batch, slot, kUnreadablePart);
      continue;
    }
    if (file->size == 0) {
      if (ByteSink* sink = batch.open(slot)) {
        batch.close(slot, sink->expect(0) ? Expected<uint64_t, std::string>(uint64_t{0})
                                          : unexpected(std::string(kSinkRefused)));
      }
      continue;
    }
    folders[file->folder].push_back({slot, &*file});
  }
  if (folders.empty()) return;
  auto opened = open_cabinet_data(window_stream(source, offset, size), *directory);
  if (!opened) {
    for (const auto& [folder, files] : folders) {
      for (const WantedFile& w : files) refuse_payload(batch, w.slot, opened.error());
    }
    return;
  }
  for (auto& [folder, files] : folders) {
    std::vector<WantedFile> pending = std::move(files);
    while (!pending.empty()) {
      std::stable_sort(
          pending.begin(), pending.end(),
          [](const WantedFile& a, const WantedFile& b) { return a.file->offset < b.file->offset; });
      FolderFiles pass(std::move(pending), batch, labels);
      auto end = open_cabinet_member(*opened, folder, pass);
      pass.finish(end ? std::nullopt : std::optional<std::string>(end.error()));
      pending = pass.take_later();
    }
  }
}

Expected<uint64_t, std::string> extract_cab_file_to(const ByteSource& source, uint64_t offset,
                                                    uint64_t size, std::string_view name,
                                                    uint64_t limit, ByteSink& sink) {
  SingleSinkBatch batch(sink);
  const std::string names[] = {std::string(name)};
  extract_cab_files(source, offset, size, names, limit, batch);
  return std::move(batch).result();
}

Expected<Bytes, std::string> extract_cab_file(const ByteSource& source, uint64_t offset,
                                              uint64_t size, std::string_view name,
                                              uint64_t limit) {
  BytesSink kept;
  auto got = extract_cab_file_to(source, offset, size, name, limit, kept);
  if (!got) return unexpected(std::move(got).error());
  return std::move(kept.bytes());
}

}  // namespace tarnsight::burn
