#include "families/msi/extract.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/file.h"
#include "base/text.h"
#include "families/msi/analyse.h"
#include "families/msi/cab_locate.h"
#include "formats/cab/cab_data.h"
#include "model/build.h"

namespace tarnsight::msi {

namespace {

constexpr size_t kCopyBuffer = 262144;
constexpr uint64_t kMargin = 536870912;
constexpr int kMaxPasses = 4;

const char* const kAlreadyThere =
    "A file of that name was already in the folder; it was left as it is";
const char* const kNoFreeName =
    "Couldn't be written: every name tried for it in its folder was taken";
const char* const kTooManyLayers =
    "Overlap other files in the cabinet in more layers than are read";

bool is_disk_full(int err) { return err == ENOSPC || err == EDQUOT; }

// A descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The folder that holds an output file, opened below the output folder one
// component at a time; a component that is a link or a file is refused.
Expected<Fd, int> open_parent(int root, const std::vector<std::string>& components, bool create) {
  Fd dir(::openat(root, ".", O_DIRECTORY | O_RDONLY | O_CLOEXEC));
  if (dir.fd < 0) return unexpected(errno);
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    const char* name = components[i].c_str();
    int next = ::openat(dir.fd, name, O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(dir.fd, name, 0777) != 0 && errno != EEXIST) return unexpected(errno);
      next = ::openat(dir.fd, name, O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC);
    }
    if (next < 0) return unexpected(errno);
    dir = Fd(next);
  }
  return dir;
}

// A file being written: removed again unless it is finished.
struct OutFile {
  Fd dir;
  Fd file;
  std::string name;

  void discard() {
    file.reset();
    if (dir.fd >= 0) ::unlinkat(dir.fd, name.c_str(), 0);  // a failure is ignored
    dir.reset();
  }
  // Closes the file; the error of close when it fails.
  int finish() {
    int fd = file.fd;
    file.fd = -1;
    int err = ::close(fd) == 0 ? 0 : errno;
    dir.reset();
    return err;
  }
};

struct CreateError {
  bool exists = false;
  int err = 0;
};

// The folder the last file went into: files of one folder follow each other,
// so most files need no walk from the output folder.
struct ParentCache {
  std::vector<std::string> folder;  // components below the output folder
  Fd dir;
};

bool same_folder(const std::vector<std::string>& folder, const std::vector<std::string>& path) {
  return folder.size() + 1 == path.size() && std::equal(folder.begin(), folder.end(), path.begin());
}

Expected<OutFile, CreateError> create_output(int root, const OutputPath& path, ParentCache& cache) {
  if (cache.dir.fd < 0 || !same_folder(cache.folder, path.components)) {
    auto opened = open_parent(root, path.components, true);
    if (!opened) return unexpected(CreateError{false, opened.error()});
    cache.dir = std::move(*opened);
    cache.folder.assign(path.components.begin(), path.components.end() - 1);
  }
  Fd dir(::dup(cache.dir.fd));
  if (dir.fd < 0) return unexpected(CreateError{false, errno});
  OutFile out;
  out.name = path.components.back();
  int fd = ::openat(dir.fd, out.name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                    0666);
  if (fd < 0) return unexpected(CreateError{errno == EEXIST, errno});
  out.dir = std::move(dir);
  out.file = Fd(fd);
  return out;
}

Expected<Fd, int> open_written(int root, const OutputPath& path) {
  auto dir = open_parent(root, path.components, false);
  if (!dir) return unexpected(dir.error());
  int fd = ::openat(dir->fd, path.components.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return unexpected(errno);
  return Fd(fd);
}

// 0, or the errno of a failed write.
int write_all(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return EIO;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

struct PassItem {
  uint32_t offset = 0;
  uint32_t size = 0;
  size_t entry = 0;
  size_t file = 0;
};

// The state of one extraction job.
struct Job {
  const std::vector<PackageFile>& files;
  std::map<size_t, OutputPath> names;
  SkipTally tally;
  Extracted result;
  std::optional<std::string> disk_full;  // once set, every later file gets it
  std::vector<uint8_t> buffer;
  int root = -1;
  ParentCache parent;

  void skip(size_t file, const std::string& reason) {
    tally.record_skip(reason, files[file].target);
  }

  void count_written(size_t file, uint64_t size) {
    result.written += 1;
    result.bytes += size;
    if (names.at(file).renamed) result.renamed += 1;
  }
};

// The files of one cabinet folder taken from one forward pass over its
// member. Files that need no member bytes are handled as they come up; the
// decompressor pushes the member's bytes into take().
class FolderPass final : public CabMemberSink {
 public:
  FolderPass(Job& job, std::optional<std::string>& failure,
             std::map<std::pair<uint32_t, uint32_t>, size_t>& written,
             const std::vector<PassItem>& list, std::string damaged_prefix)
      : job_(job),
        failure_(failure),
        written_(written),
        list_(list),
        damaged_prefix_(std::move(damaged_prefix)) {}

  void run(OpenedCabinet& cab, uint16_t folder) {
    if (!advance()) return;
    auto end = open_cabinet_member(cab, folder, *this);
    if (!end) {
      std::string text = damaged_prefix_ + end.error();
      if (delivered_ == 0 && !out_) {
        // The member could not be opened: an earlier failure text stands.
        if (!failure_) failure_ = text;
        job_.skip(cur_.file, *failure_);
        active_ = false;
      } else {
        damaged(text);
      }
    } else if (active_) {
      damaged(damaged_prefix_ +
              (consumed_ < cur_.offset
                   ? std::string(kEndsBeforeFile)
                   : fmt::format("the cabinet's data ends {} bytes into a {}-byte file", copied_,
                                 cur_.size)));
    }
    while (advance()) {
    }
  }

  std::vector<PassItem> put_back;

  bool take(std::span<const uint8_t> data) override {
    delivered_ += data.size();
    while (!data.empty()) {
      if (!active_ && !advance()) return false;
      if (consumed_ < cur_.offset) {  // skipping forward to the file
        size_t n = static_cast<size_t>(std::min<uint64_t>(data.size(), cur_.offset - consumed_));
        consumed_ += n;
        data = data.subspan(n);
        continue;
      }
      if (!out_) {
        auto created = create_output(job_.root, job_.names.at(cur_.file), job_.parent);
        if (!created) {
          if (created.error().exists) {
            job_.skip(cur_.file, kAlreadyThere);
          } else {
            could_not_write(cur_.file, created.error().err);
          }
          active_ = false;
          continue;
        }
        out_ = std::move(*created);
        copied_ = 0;
      }
      size_t n = static_cast<size_t>(std::min<uint64_t>(data.size(), cur_.size - copied_));
      if (int err = write_all(out_->file.fd, data.data(), n); err != 0) {
        out_->discard();
        out_.reset();
        could_not_write(cur_.file, err);
        active_ = false;
        continue;  // the rest of its bytes are passed over
      }
      consumed_ += n;
      copied_ += n;
      data = data.subspan(n);
      if (copied_ == cur_.size) {
        int err = out_->finish();
        out_.reset();
        active_ = false;
        if (err != 0) {
          // The file is gone through close; remove what is left of it.
          auto path = job_.names.at(cur_.file);
          if (auto dir = open_parent(job_.root, path.components, false)) {
            ::unlinkat(dir->fd, path.components.back().c_str(), 0);
          }
          could_not_write(cur_.file, err);
        } else {
          job_.count_written(cur_.file, cur_.size);
          written_.try_emplace({cur_.offset, cur_.size}, cur_.file);
        }
      }
    }
    if (!active_ && !advance()) return false;
    return true;
  }

 private:
  // Handles the next files of the list until one needs the member's bytes.
  bool advance() {
    while (next_ < list_.size()) {
      const PassItem& it = list_[next_++];
      if (failure_) {
        job_.skip(it.file, *failure_);
      } else if (it.size == 0) {
        write_copy(it, nullptr);
      } else if (auto w = written_.find({it.offset, it.size}); w != written_.end()) {
        write_copy(it, &job_.names.at(w->second));
      } else if (it.offset < consumed_) {
        put_back.push_back(it);
      } else {
        cur_ = it;
        active_ = true;
        return true;
      }
    }
    return false;
  }

  void damaged(const std::string& text) {
    if (out_) {
      out_->discard();
      out_.reset();
    }
    if (active_) job_.skip(cur_.file, text);
    active_ = false;
    failure_ = text;
  }

  void could_not_write(size_t file, int err) {
    std::string text = fmt::format("Couldn't be written: {}", os_error_text(err));
    job_.skip(file, text);
    if (is_disk_full(err)) {
      failure_ = text;
      job_.disk_full = text;
    }
  }

  // Writes an empty file, or a copy of a file written before.
  void write_copy(const PassItem& it, const OutputPath* from) {
    Fd source;
    if (from) {
      auto opened = open_written(job_.root, *from);
      if (!opened) return could_not_write(it.file, opened.error());
      source = std::move(*opened);
    }
    auto created = create_output(job_.root, job_.names.at(it.file), job_.parent);
    if (!created) {
      if (created.error().exists) return job_.skip(it.file, kAlreadyThere);
      return could_not_write(it.file, created.error().err);
    }
    uint64_t done = 0;
    while (done < it.size) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(it.size - done, job_.buffer.size()));
      ssize_t got = ::read(source.fd, job_.buffer.data(), want);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        int err = got < 0 ? errno : 0;
        created->discard();
        if (err) return could_not_write(it.file, err);
        return job_.skip(it.file,
                         fmt::format("Couldn't be written: the cabinet's data ends {} bytes "
                                     "into a {}-byte file",
                                     done, it.size));
      }
      if (int err = write_all(created->file.fd, job_.buffer.data(), static_cast<size_t>(got))) {
        created->discard();
        return could_not_write(it.file, err);
      }
      done += static_cast<uint64_t>(got);
    }
    if (int err = created->finish(); err != 0) {
      if (auto dir = open_parent(job_.root, job_.names.at(it.file).components, false)) {
        ::unlinkat(dir->fd, job_.names.at(it.file).components.back().c_str(), 0);
      }
      return could_not_write(it.file, err);
    }
    job_.count_written(it.file, it.size);
    written_.try_emplace({it.offset, it.size}, it.file);
  }

  Job& job_;
  std::optional<std::string>& failure_;
  std::map<std::pair<uint32_t, uint32_t>, size_t>& written_;
  const std::vector<PassItem>& list_;
  std::string damaged_prefix_;
  size_t next_ = 0;
  uint64_t consumed_ = 0;
  uint64_t delivered_ = 0;
  bool active_ = false;
  PassItem cur_;
  std::optional<OutFile> out_;
  uint64_t copied_ = 0;
};

void run_folder(Job& job, const std::string& cabinet, OpenedCabinet& cab, uint16_t folder,
                std::vector<PassItem> list) {
  std::optional<std::string> failure = job.disk_full;
  std::map<std::pair<uint32_t, uint32_t>, size_t> written;
  const std::string prefix = fmt::format("In the cabinet '{}', which is damaged: ", cabinet);
  for (int pass = 0; pass < kMaxPasses && !list.empty(); ++pass) {
    FolderPass p(job, failure, written, list, prefix);
    p.run(cab, folder);
    list = std::move(p.put_back);
  }
  for (const auto& it : list) job.skip(it.file, failure ? *failure : kTooManyLayers);
}

}  // namespace

std::optional<uint64_t> volume_free_space(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  uint64_t product = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(st.f_bavail), static_cast<uint64_t>(st.f_frsize),
                             &product)) {
    return UINT64_MAX;
  }
  return product;
}

Expected<Extracted, std::string> extract_package_files(const std::string& package_path,
                                                       const std::vector<PackageFile>& files,
                                                       const std::string& out,
                                                       const ExtractOptions& options) {
  if (files.empty()) {
    return unexpected(
        std::string("This file lists no files of its own, so there is nothing to extract."));
  }
  Job job{files, {}, {}, {}, {}, {}, -1};

  // Groups in order of first occurrence.
  std::vector<CabinetGroup> groups;
  std::unordered_map<CabinetRef, size_t, CabinetRefHash> group_of;
  for (size_t i = 0; i < files.size(); ++i) {
    auto [it, added] = group_of.try_emplace(files[i].location, groups.size());
    if (added) groups.push_back({files[i].location, {}});
    groups[it->second].files.push_back(i);
  }

  std::vector<CabinetWork> works;
  for (const auto& group : groups) {
    auto source = locate_cabinets(package_path, group.ref);
    if (!source) {
      for (size_t f : group.files) job.skip(f, source.error());
      continue;
    }
    auto directory = read_cab_directory(*source);
    if (!directory) {
      const std::string reason = fmt::format("In the cabinet '{}', which can't be read: {}",
                                             group.ref.name, directory.error());
      for (size_t f : group.files) job.skip(f, reason);
      continue;
    }
    CabinetWork work{group.ref.name, std::move(*directory), {}, std::move(*source)};
    const CabFileIndex index = index_cab_files(work.directory.files);
    for (size_t f : group.files) {
      auto entry = find_cab_file(index, files[f].key);
      if (!entry) {
        job.skip(f, fmt::format("Not in the cabinet their Media row names ('{}')", work.name));
        continue;
      }
      const CabFile& cf = work.directory.files[*entry];
      if (!cf.in_folder) {
        job.skip(f, "Continue in another cabinet of a set, which isn't read");
      } else if (!work.directory.folders[cf.folder].decodable) {
        job.skip(f, fmt::format("Compressed with {}, which can't be decompressed here",
                                work.directory.folders[cf.folder].scheme));
      } else {
        work.wanted.push_back({*entry, f});
      }
    }
    works.push_back(std::move(work));
  }

  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  Fd root(::open(out.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
  if (root.fd < 0) {
    int err = ec ? ec.value() : errno;
    return unexpected(fmt::format("The folder {} can't be made: {}", out, os_error_text(err)));
  }
  job.root = root.fd;

  uint64_t total = 0;
  for (const auto& w : works) total += total_file_size(w.wanted, w.directory);
  auto free = options.free_space ? options.free_space(out) : volume_free_space(out);
  uint64_t needed = 0;
  if (__builtin_add_overflow(total, kMargin, &needed)) needed = UINT64_MAX;
  if (free && *free < needed) {
    return unexpected(
        fmt::format("The files come to {} and that drive has {} free. Nothing was written.",
                    format_size(total), format_size(*free)));
  }

  std::vector<size_t> indices;
  for (const auto& w : works) {
    for (const auto& wf : w.wanted) indices.push_back(wf.file);
  }
  std::sort(indices.begin(), indices.end());
  job.names = name_output_files(indices, files, out);
  for (auto& work : works) {
    std::erase_if(work.wanted, [&](const WantedFile& wf) {
      if (job.names.contains(wf.file)) return false;
      job.skip(wf.file, kNoFreeName);
      return true;
    });
  }

  job.buffer.assign(kCopyBuffer, 0);
  for (auto& work : works) {
    if (work.wanted.empty()) continue;
    std::map<uint16_t, std::vector<PassItem>> by_folder;
    // Only the folders of wanted files are opened, each as far as they reach.
    CabDirectory opened_part;
    opened_part.folders = work.directory.folders;
    opened_part.data_reserve = work.directory.data_reserve;
    for (const auto& wf : work.wanted) {
      const CabFile& cf = work.directory.files[wf.entry];
      by_folder[cf.folder].push_back({cf.offset, cf.size, wf.entry, wf.file});
      opened_part.files.push_back(cf);
    }
    auto cab = open_cabinet_data(std::move(*work.source), opened_part);
    work.source.reset();
    if (!cab) {
      const std::string reason =
          fmt::format("In the cabinet '{}', which is damaged: {}", work.name, cab.error());
      for (const auto& wf : work.wanted) job.skip(wf.file, reason);
      continue;
    }
    for (auto& [folder, list] : by_folder) {
      std::stable_sort(list.begin(), list.end(), [](const PassItem& a, const PassItem& b) {
        if (a.offset != b.offset) return a.offset < b.offset;
        if (a.size != b.size) return a.size < b.size;
        return a.entry < b.entry;
      });
      run_folder(job, work.name, *cab, folder, std::move(list));
    }
  }

  job.result.folder = out;
  job.result.listed = files.size();
  job.result.skipped = job.tally.finish();
  return std::move(job.result);
}

}  // namespace tarnsight::msi
