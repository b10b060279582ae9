#include "engine/payload_job.h"

#include "base/unicode_class.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "engine/deploy.h"
#include "engine/registry.h"
#include "engine/scan.h"
#include "model/json_write.h"
#include "model/report_json.h"
#include "base/text.h"
#include "base/utf8.h"
#include "base/file.h"
#include "platform/private_temp.h"

namespace tarnsight {

namespace fs = std::filesystem;

namespace {

bool blank(std::string_view text) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

bool keeps(UChar32 c) {
  if (c == ' ' || c == '(' || c == ')' || c == '-' || c == '.' || c == '_') return true;
  return is_unicode_letter_or_number(static_cast<char32_t>(c));
}

// Creates the missing folders of `dir`; inside the private temporary folder
// they are private too.
Expected<void, std::string> make_work_dir(const fs::path& dir) {
  const fs::path base = platform::private_temp_folder_path();
  if (!platform::path_is_within(dir, base)) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return unexpected(os_error_text(ec.value()));
    return {};
  }
  if (auto made = platform::private_temp_folder(); !made) return unexpected(made.error());
  fs::path at = base;
  const fs::path rest = dir.lexically_normal().lexically_relative(base.lexically_normal());
  for (const fs::path& part : rest) {
    if (part.empty() || part == ".") continue;
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
      return unexpected(os_error_text(errno));
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return unexpected(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return unexpected(os_error_text(ENOTDIR));
  return {};
}

}  // namespace

nlohmann::json payload_report_to_value(const PayloadReport& p) {
  nlohmann::json v = nlohmann::json::object();
  value_map_field_str(v, "path", p.path);
  v["report"] = report_to_value(p.report);
  return v;
}

std::pair<std::string, std::string> payload_base_name(std::string_view payload_name) {
  size_t cut = std::string_view::npos;
  for (std::string_view sep :
       {std::string_view(" \xC2\xB7 "), std::string_view(" (supporting file of '")}) {
    cut = std::min(cut, payload_name.find(sep));
  }
  if (cut == std::string_view::npos) return {std::string(payload_name), {}};
  return {std::string(payload_name.substr(0, cut)), std::string(payload_name.substr(cut))};
}

std::string payload_file_name(std::string_view payload_name) {
  const std::string base = payload_base_name(payload_name).first;
  const size_t slash = base.find_last_of("\\/");
  std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
  if (name.empty() || blank(name)) return std::string(payload_name);
  return name;
}

std::string payload_safe_name(std::string_view name) {
  std::string out;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(name.size());
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(name.data(), i, n, c);
    if (c >= 0 && keeps(c)) {
      out.append(name.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    } else {
      out.push_back('_');
    }
  }
  if (blank(out)) return "payload.bin";
  return out;
}

uint64_t payload_hash(std::string_view path, std::string_view payload_id) {
  uint64_t h = 0xCBF29CE484222325ull;
  auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 0x100000001B3ull;
  };
  for (char c : path) mix(static_cast<uint8_t>(c));
  mix(0);
  for (char c : payload_id) mix(static_cast<uint8_t>(c));
  return h;
}

std::string payload_work_file_name(std::string_view path, std::string_view payload_id,
                                   std::string_view payload_name) {
  return fmt::format("{:016x}-{}", payload_hash(path, payload_id),
                     payload_safe_name(payload_file_name(payload_name)));
}

namespace {
Expected<Bytes, std::string> default_extract(const std::string& path, std::string_view id,
                                             uint64_t limit) {
  return extract_payload(path, id, limit);
}
}  // namespace

JobOutcome run_payload_job(const job::Payload& j) { return run_payload_job(j, default_extract); }

JobOutcome run_extract_to(const job::ExtractTo& j) { return run_extract_to(j, default_extract); }

JobOutcome run_extract_to(const job::ExtractTo& j, const PayloadExtractor& extract) {
  auto bytes = extract(j.path, j.payload_id, kPayloadReadLimit);
  if (!bytes) return unexpected(bytes.error());
  const std::string not_regular = fmt::format("{}: not a regular file", j.out);
  // A FIFO or a device must never be opened for writing: it could block the
  // worker or take the bytes somewhere else.
  struct stat before {};
  if (::stat(j.out.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
    return unexpected(not_regular);
  }
  int fd = ::open(j.out.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == ENXIO) return unexpected(not_regular);
    return unexpected(fmt::format("{}: {}", j.out, os_error_text(errno)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return unexpected(not_regular);
  }
  struct statvfs vfs {};
  if (::fstatvfs(fd, &vfs) == 0) {
    const uint64_t free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize +
                          static_cast<uint64_t>(st.st_size);  // its old bytes are given back
    if (free < bytes->size()) {
      ::close(fd);
      return unexpected(
          fmt::format("The file comes to {} and that drive has {} free. Nothing was written.",
                      format_size(bytes->size()), format_size(free)));
    }
  }
  // A failed write leaves no partial file behind.
  auto fail = [&](int err) -> JobOutcome {
    ::close(fd);
    ::unlink(j.out.c_str());
    return unexpected(fmt::format("{}: {}", j.out, os_error_text(err)));
  };
  if (::ftruncate(fd, 0) != 0) return fail(errno);
  size_t done = 0;
  while (done < bytes->size()) {
    ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(j.out.c_str());
    return unexpected(fmt::format("{}: {}", j.out, os_error_text(err)));
  }
  return nlohmann::json(static_cast<uint64_t>(done));
}

JobOutcome run_payload_job(const job::Payload& j, const PayloadExtractor& extract) {
  auto bytes = extract(j.path, j.payload_id, kPayloadReadLimit);
  if (!bytes) return unexpected(bytes.error());
  const fs::path dir = j.work_dir;
  if (auto made = make_work_dir(dir); !made) return unexpected(made.error());

  const auto [base, suffix] = payload_base_name(j.payload_name);
  const std::string name = payload_file_name(j.payload_name);
  const fs::path work_file = dir / payload_work_file_name(j.path, j.payload_id, j.payload_name);
  if (auto written = platform::write_private_file(work_file, *bytes); !written) {
    return unexpected(written.error());
  }
  *bytes = Bytes{};

  const std::string outer =
      j.display_name ? *j.display_name : utf8_lossy(fs::path(j.path).filename().native());
  const std::string label = name == j.payload_name ? j.payload_name : name + suffix;
  ScanRequest request;
  request.display_name = fmt::format("{} \xE2\x86\x92 {}", outer, label);
  PayloadReport answer{analyse_file(work_file.string(), request), work_file.string()};
  answer.report.commands = silent_commands(answer.report, name);
  return payload_report_to_value(answer);
}

}  // namespace tarnsight
