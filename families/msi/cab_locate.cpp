/*
 * Turns a cabinet reference into a readable stream of its bytes, or into a sentence that tells why
 * its files can't be read. A cabinet inside the package is found by listing the root storage's
 * streams under their decoded names and opening the match by its raw name; an external one becomes
 * a path in the package's folder once its name has been checked. Errors from below travel up as
 * text and are wrapped in wording that names the cabinet. Nothing is kept between calls, so each
 * lookup opens its file afresh.
 */
#include "families/msi/cab_locate.h"

#include <fmt/format.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "base/case_fold.h"
#include "formats/msidb/msi_names.h"

namespace tarnsight::msi {

namespace {

Expected<CabinetStream, std::string> open_package_stream(const std::string& package_path,
                                                         const std::string& name) {
  auto file = open_file_source(package_path);
  if (!file) return unexpected(file.error().text());
  auto cf = open_compound_file(std::make_shared<FileSource>(std::move(*file)));
  if (!cf) return unexpected(std::move(cf).error());
  auto streams = list_package_streams(*cf);
  if (!streams) return unexpected(std::move(streams).error());
  // An exact match beats one that differs only in case: with 'Data.cab' listed before 'data.cab',
  // a request for 'data.cab' still gets the second.
  const DecodedStream* found = nullptr;
  for (const auto& s : *streams) {
    if (s.name == name) {
      found = &s;
      break;
    }
  }
  if (!found) {
    for (const auto& s : *streams) {
      if (ascii_iequals(s.name, name)) {
        found = &s;
        break;
      }
    }
  }
  if (!found) return unexpected(fmt::format("the package has no stream named '{}'", name));
  // The decoded name serves only for the comparison, since it can differ from the directory entry
  // that open_stream has to find.
  std::u16string path[] = {found->path};
  auto stream = cf->open_stream(path);
  if (!stream) return unexpected(std::move(stream).error());
  // A cabinet the file ends inside is refused whole, with the reason.
  if (stream->available() < stream->len()) {
    return unexpected(fmt::format("the file ends {} bytes into its {}-byte stream",
                                  stream->available(), stream->len()));
  }
  return CabinetStream(std::make_unique<CfbStream>(std::move(*stream)));
}

}  // namespace

std::string decode_stream_name(std::u16string_view raw) { return msi_decode_stream_name(raw); }

Expected<std::vector<DecodedStream>, std::string> list_package_streams(const CompoundFile& file) {
  auto children = file.children(0);
  if (!children) return unexpected(std::move(children).error());
  std::vector<DecodedStream> out;
  for (uint32_t id : *children) {
    const auto& entry = file.entries()[id];
    if (entry.type != CfbType::Stream) continue;
    // Windows Installer marks table streams with this first character, so the test reads the raw
    // name, before decoding.
    if (!entry.name.empty() && entry.name[0] == 0x4840) continue;
    out.push_back({decode_stream_name(entry.name), entry.name});
  }
  return out;
}

Expected<std::string, std::string> sibling_file_path(std::string_view package_path,
                                                     std::string_view name) {
  // The name comes from the package, so whatever could lead out of its folder is refused. The
  // explicit length 4 keeps the NUL in the searched set; without it the literal would end just
  // before.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("\\/:\0", 4)) != std::string_view::npos) {
    return unexpected(fmt::format("the external cabinet name '{}' is not a plain file name", name));
  }
  size_t slash = package_path.rfind('/');
  if (slash == std::string_view::npos) return fmt::format("./{}", name);
  if (slash == 0) return fmt::format("/{}", name);
  return fmt::format("{}/{}", package_path.substr(0, slash), name);
}

Expected<CabinetStream, std::string> locate_cabinets(const std::string& package_path,
                                                     const CabinetRef& cabinet) {
  switch (cabinet.kind) {
    case CabinetRef::Kind::Loose:
      return unexpected(std::string("Stored loose next to the MSI, not inside it"));
    case CabinetRef::Kind::NoMedia:
      return unexpected(std::string("No Media row says which cabinet holds them"));
    case CabinetRef::Kind::File: {
      auto path = sibling_file_path(package_path, cabinet.name);
      if (!path) return unexpected(fmt::format("Not read: {}", path.error()));
      auto file = open_file_source(*path);
      if (!file) {
        // Only a missing file gets this wording; other failures, such as a denied permission, keep
        // the system's reason.
        if (file.error().kind == IoError::Kind::Os && file.error().os_code == ENOENT) {
          return unexpected(fmt::format("In the external cabinet '{}', which isn't next to the MSI",
                                        cabinet.name));
        }
        return unexpected(fmt::format("In the external cabinet '{}', which can't be opened: {}",
                                      cabinet.name, file.error().text()));
      }
      return CabinetStream(std::make_unique<FileSource>(std::move(*file)));
    }
    case CabinetRef::Kind::Stream: {
      auto stream = open_package_stream(package_path, cabinet.name);
      if (!stream) {
        return unexpected(
            fmt::format("In the cabinet '{}', which can't be read from the package: {}",
                        cabinet.name, stream.error()));
      }
      return std::move(*stream);
    }
  }
  return unexpected(std::string("No Media row says which cabinet holds them"));
}

}  // namespace tarnsight::msi
