#include "families/burn/ux_files.h"

#include <unordered_set>

#include "base/byte_sink.h"
#include "families/burn/cab.h"

namespace tarnsight::burn {

namespace {

// Slot 0 is the manifest; every other slot is a file of the cabinet, wanted
// only when it is the data file the manifest named, which is known once the
// manifest has ended (files are opened in the order of their offsets).
class UxBatch final : public ByteSinkBatch {
 public:
  UxBatch(const std::vector<std::string>& names, const ManifestRead& on_manifest)
      : names_(names), on_manifest_(on_manifest) {}

  ByteSink* open(size_t index) override {
    if (index == 0) return manifest_done_ ? nullptr : &manifest_;
    if (!wanted_ || data_tried_ || index >= names_.size() || names_[index] != *wanted_) {
      return nullptr;
    }
    data_tried_ = true;
    return &data_;
  }

  void close(size_t index, Expected<uint64_t, std::string> result) override {
    if (index == 0) {
      manifest_done_ = true;
      wanted_ = on_manifest_(result ? Expected<Bytes, std::string>(std::move(manifest_.bytes()))
                                    : unexpected(std::move(result).error()));
      return;
    }
    if (result) data_ok_ = true;
  }

  // The manifest's answer when the pass never ended it.
  void finish() {
    if (!manifest_done_) close(0, unexpected(std::string("nothing was extracted")));
  }

  const std::optional<std::string>& wanted() const { return wanted_; }
  bool data_tried() const { return data_tried_; }
  std::optional<Bytes> data() && {
    if (!data_ok_) return std::nullopt;
    return std::move(data_.bytes());
  }

 private:
  const std::vector<std::string>& names_;
  const ManifestRead& on_manifest_;
  BytesSink manifest_;
  bool manifest_done_ = false;
  std::optional<std::string> wanted_;
  BytesSink data_;
  bool data_tried_ = false;
  bool data_ok_ = false;
};

}  // namespace

BaData read_ux_files(const ByteSource& source, const ContainerLocation& ux,
                     const ContainerListing& listing, const ManifestRead& on_manifest) {
  std::vector<std::string> names{"0"};
  if (const auto* listed = std::get_if<ContainerListing::Listed>(&listing.state)) {
    std::unordered_set<std::string_view> seen{"0"};
    for (const CabinetEntry& e : listed->entries) {
      if (seen.insert(e.name).second) names.push_back(e.name);
    }
  }
  UxBatch batch(names, on_manifest);
  extract_cab_files(source, *ux.offset, ux.size, names, kManifestLimit, batch);
  batch.finish();
  std::optional<Bytes> bytes;
  if (batch.data_tried()) {
    bytes = std::move(batch).data();
  } else if (batch.wanted()) {
    // Before the manifest in its folder, or in another folder: read alone.
    bytes = read_ux_file(source, {ux}, *batch.wanted());
  }
  BaData ba;
  ba.text = decode_optional_xml(bytes);
  ba.root = parse_optional_xml(ba.text);
  return ba;
}

}  // namespace tarnsight::burn
