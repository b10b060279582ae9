/*
 * Extracts a package's files from its cabinets into an output folder. extract_package_files groups
 * the files by cabinet, finds their directory entries, checks the free space and settles the
 * output names before it decompresses anything. run_folder then makes up to four forward passes
 * over a cabinet folder, where FolderPass receives the decompressed bytes and writes the files in
 * offset order. The Job carries the names, totals and skip reasons through all of it. A problem
 * with one file or cabinet is recorded as a skip and the rest goes on; a full disk ends the
 * writing for all files that follow.
 */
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
#include "platform/folder_file.h"

namespace tarnsight::msi {

namespace {

// 256 KiB, the largest piece read at once when an already written file is copied.
constexpr size_t kCopyBuffer = 262144;
// 512 MiB, the upper limit of the space kept free; free_space_margin lowers it on small volumes.
constexpr uint64_t kMargin = 536870912;
// Bounds how often one cabinet folder is decompressed again for overlapping files, so crafted or
// odd offsets can't multiply the work without limit.
constexpr int kMaxPasses = 4;

const char* const kAlreadyThere =
    "A file of that name was already in the folder; it was left as it is";
const char* const kNoFreeName =
    "Couldn't be written: every name tried for it in its folder was taken";
const char* const kTooManyLayers =
    "Overlap other files in the cabinet in more layers than are read";

// An exhausted quota is treated like a full volume, because in both cases later files would fail
// as well.
bool is_disk_full(int err) { return err == ENOSPC || err == EDQUOT; }

using platform::Descriptor;
using platform::FolderFile;

// The folder that holds an output file, opened below the output folder one
// component at a time; a component that is a link or a file is refused.
Expected<Descriptor, int> open_parent(int root, const std::vector<std::string>& components,
                                      bool create) {
  // Reopening "." gives a descriptor this function owns, so replacing it in the loop or closing it
  // leaves the caller's root open.
  Descriptor dir(::openat(root, ".", O_DIRECTORY | O_RDONLY | O_CLOEXEC));
  if (!dir.valid()) return unexpected(errno);
  // The last component is the file's name and is left out: for a, b, f.txt the loop opens a and
  // then b. For a lone file name it doesn't run, and the output folder itself is returned.
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    auto next = platform::hold_folder_at(dir.get(), components[i], create);
    if (!next) return unexpected(next.error());
    dir = std::move(*next);
  }
  return dir;
}

// A file being written under a temporary name beside its own, which it takes
// only when complete; removed again unless it gets there.
struct OutFile {
  FolderFile file;
  std::string name;

  void discard() { file.discard(); }
  // The file takes its name, unless another file took it meanwhile (EEXIST):
  // 0, or the errno.
  int finish() { return file.commit(name, FolderFile::Replace::no, FolderFile::Flush::no); }
};

// Keeps a name that is already taken apart from other failures, because the two are reported with
// different reasons.
struct CreateError {
  bool exists = false;
  int err = 0;
};

// The folder the last file went into: files of one folder follow each other,
// so most files need no walk from the output folder.
struct ParentCache {
  std::vector<std::string> folder;  // components below the output folder
  Descriptor dir;
};

// Compares the folder with the path less its file name. The size test comes first, so std::equal
// can't read past the end of the path: folder a fits a/x.txt but not a/b/x.txt.
bool same_folder(const std::vector<std::string>& folder, const std::vector<std::string>& path) {
  return folder.size() + 1 == path.size() && std::equal(folder.begin(), folder.end(), path.begin());
}

// Opens a temporary file in the right parent folder, creating folders as needed. The final name is
// only taken later, by OutFile::finish.
Expected<OutFile, CreateError> create_output(int root, const OutputPath& path, ParentCache& cache) {
  if (!cache.dir.valid() || !same_folder(cache.folder, path.components)) {
    auto opened = open_parent(root, path.components, true);
    if (!opened) return unexpected(CreateError{false, opened.error()});
    cache.dir = std::move(*opened);
    // Updated only after the folder was opened, so the remembered components and the descriptor
    // belong together even when an attempt fails.
    cache.folder.assign(path.components.begin(), path.components.end() - 1);
  }
  const std::string& name = path.components.back();
  struct stat st {};
  // Checking early saves decompressing into a file that could not take its name. Links are not
  // followed, so even a dangling link counts as taken. finish() must still handle EEXIST, as the
  // name can be taken in between.
  if (::fstatat(cache.dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return unexpected(CreateError{true, EEXIST});
  }
  auto file = FolderFile::create(cache.dir.get(), 0666);
  if (!file) return unexpected(CreateError{false, file.error()});
  return OutFile{std::move(*file), name};
}

// Reopens an output file to copy from it. It walks from the root without creating folders and
// without touching ParentCache, which stays on the folder being written; O_NOFOLLOW refuses a link
// in place of the file.
Expected<Descriptor, int> open_written(int root, const OutputPath& path) {
  auto dir = open_parent(root, path.components, false);
  if (!dir) return unexpected(dir.error());
  int fd = ::openat(dir->get(), path.components.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return unexpected(errno);
  return Descriptor(fd);
}

// Offset and size locate the file in the folder's uncompressed data. Entry indexes the cabinet's
// directory and file indexes the package's list; they are different numberings.
struct PassItem {
  uint32_t offset = 0;
  uint32_t size = 0;
  size_t entry = 0;
  size_t file = 0;
};

// The state of one extraction job.
struct Job {
  const std::vector<PackageFile>& files;
  // Keyed by index in the package's list. Files without a name are dropped from the work before
  // any pass, since the at() lookups would throw for them.
  std::map<size_t, OutputPath> names;
  SkipTally tally;
  Extracted result;
  std::optional<std::string> disk_full;  // once set, every later file gets it
  // Must have a size before write_copy runs, because each read asks for at most this many bytes
  // and a read of nothing looks like the end of the file.
  std::vector<uint8_t> buffer;
  // Borrowed: the descriptor is owned by extract_package_files and stays open until the job ends.
  int root = -1;
  ParentCache parent;

  void skip(size_t file, const std::string& reason) {
    tally.record_skip(reason, files[file].target);
  }

  // Called only after finish() succeeded, so the totals cover files that have their final name.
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
  // Failure and written are references to state in run_folder: a later pass has to know which
  // files exist to copy from and whether the folder has already failed.
  FolderPass(Job& job, std::optional<std::string>& failure,
             std::map<std::pair<uint32_t, uint32_t>, size_t>& written,
             const std::vector<PassItem>& list, std::string damaged_prefix)
      : job_(job),
        failure_(failure),
        written_(written),
        list_(list),
        damaged_prefix_(std::move(damaged_prefix)) {}

  // Looks for a file that needs data before opening the member, so a list of empty files, copies
  // or skips costs no decompression. Afterwards it settles whatever is still unfinished.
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
    // Deals with entries not yet reached. After damage the failure text is set, so advance() skips
    // them all and returns false.
    while (advance()) {
    }
  }

  // Files that start before the current position, in list order; run_folder gives them to the next
  // pass.
  std::vector<PassItem> put_back;

  // One chunk may end, contain or begin several files, so the loop consumes it piece by piece.
  // Returning false tells the decompressor that no more bytes are needed.
  bool take(std::span<const uint8_t> data) override {
    delivered_ += data.size();
    while (!data.empty()) {
      if (!active_ && !advance()) return false;
      // With a file at offset 100 and a first chunk of 32768 bytes, 100 bytes are dropped here and
      // the other 32668 go on to the file.
      if (consumed_ < cur_.offset) {  // skipping forward to the file
        size_t n = static_cast<size_t>(std::min<uint64_t>(data.size(), cur_.offset - consumed_));
        consumed_ += n;
        data = data.subspan(n);
        continue;
      }
      // The output is created once its first byte is at hand, so damage before that point leaves
      // no file behind.
      if (!out_) {
        auto created = create_output(job_.root, job_.names.at(cur_.file), job_.parent);
        if (!created) {
          if (created.error().exists) {
            job_.skip(cur_.file, kAlreadyThere);
          } else {
            could_not_write(cur_.file, created.error().err);
          }
          // The chunk is left as it is; the next file chosen by advance() skips forward over these
          // bytes if it doesn't want them.
          active_ = false;
          continue;
        }
        out_ = std::move(*created);
        copied_ = 0;
      }
      // Limited to what the file still lacks; bytes after its end stay in the chunk for the next
      // file.
      size_t n = static_cast<size_t>(std::min<uint64_t>(data.size(), cur_.size - copied_));
      if (int err = out_->file.write(data.first(n)); err != 0) {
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
        // The result is taken before out_ is reset, since the reset destroys the file object.
        int err = out_->finish();
        out_.reset();
        active_ = false;
        if (err == EEXIST) {
          job_.skip(cur_.file, kAlreadyThere);
        } else if (err != 0) {
          could_not_write(cur_.file, err);
        } else {
          job_.count_written(cur_.file, cur_.size);
          // Later entries with the same offset and size describe the same bytes and can be copied
          // from this file.
          written_.try_emplace({cur_.offset, cur_.size}, cur_.file);
        }
      }
    }
    // Looks ahead when a file ends exactly with the chunk. If nothing else needs data,
    // decompression stops here and no further chunk is asked for.
    if (!active_ && !advance()) return false;
    return true;
  }

 private:
  // Handles the next files of the list until one needs the member's bytes.
  bool advance() {
    while (next_ < list_.size()) {
      // The tests are ordered: a failure skips even empty files, and a file equal to a written one
      // is copied before its offset, now behind the position, could send it to put_back.
      const PassItem& it = list_[next_++];
      if (failure_) {
        job_.skip(it.file, *failure_);
      } else if (it.size == 0) {
        write_copy(it, nullptr);
      } else if (auto w = written_.find({it.offset, it.size}); w != written_.end()) {
        write_copy(it, &job_.names.at(w->second));
      } else if (it.offset < consumed_) {
        // The data only moves forward. After a file covering 0 to 1000, one at offset 500 with
        // size 500 can't be served and waits for a pass that starts at 0 again.
        put_back.push_back(it);
      } else {
        cur_ = it;
        active_ = true;
        return true;
      }
    }
    return false;
  }

  // Drops the partial file and sets the failure text, which makes the remaining files of this
  // folder, in this pass and later ones, skip with the same reason.
  void damaged(const std::string& text) {
    if (out_) {
      out_->discard();
      out_.reset();
    }
    if (active_) job_.skip(cur_.file, text);
    active_ = false;
    failure_ = text;
  }

  // Errors other than a full disk concern this file alone, so the folder goes on. A full disk also
  // sets job_.disk_full, which run_folder passes to the folders that follow.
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
    // Stays empty for a zero-byte file, where the read loop below doesn't run.
    Descriptor source;
    if (from) {
      auto opened = open_written(job_.root, *from);
      if (!opened) return could_not_write(it.file, opened.error());
      source = std::move(*opened);
    }
    // Created after the source was opened, so a source that can't be opened leaves no temporary
    // file.
    auto created = create_output(job_.root, job_.names.at(it.file), job_.parent);
    if (!created) {
      if (created.error().exists) return job_.skip(it.file, kAlreadyThere);
      return could_not_write(it.file, created.error().err);
    }
    uint64_t done = 0;
    while (done < it.size) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(it.size - done, job_.buffer.size()));
      ssize_t got = ::read(source.get(), job_.buffer.data(), want);
      if (got < 0 && errno == EINTR) continue;
      // Reading nothing before the expected size means the source is shorter than recorded; the
      // partial copy is discarded rather than given its name.
      if (got <= 0) {
        int err = got < 0 ? errno : 0;
        created->discard();
        if (err) return could_not_write(it.file, err);
        return job_.skip(it.file,
                         fmt::format("Couldn't be written: the cabinet's data ends {} bytes "
                                     "into a {}-byte file",
                                     done, it.size));
      }
      if (int err = created->file.write(
              std::span<const uint8_t>(job_.buffer.data(), static_cast<size_t>(got)))) {
        created->discard();
        return could_not_write(it.file, err);
      }
      done += static_cast<uint64_t>(got);
    }
    if (int err = created->finish(); err != 0) {
      if (err == EEXIST) return job_.skip(it.file, kAlreadyThere);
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
  // Position in the folder's uncompressed data, comparable with the offsets of the items; it
  // starts at 0 in each pass.
  uint64_t consumed_ = 0;
  uint64_t delivered_ = 0;
  // True while cur_ is a file that still waits for data. Whenever out_ holds a file this is true
  // as well, so code that clears it has to reset out_ first.
  bool active_ = false;
  PassItem cur_;
  std::optional<OutFile> out_;
  uint64_t copied_ = 0;
};

void run_folder(Job& job, const std::string& cabinet, OpenedCabinet& cab, uint16_t folder,
                std::vector<PassItem> list) {
  // Once the disk is full, a new folder starts out failed and its files are skipped without
  // opening the member.
  std::optional<std::string> failure = job.disk_full;
  std::map<std::pair<uint32_t, uint32_t>, size_t> written;
  const std::string prefix = fmt::format("In the cabinet '{}', which is damaged: ", cabinet);
  for (int pass = 0; pass < kMaxPasses && !list.empty(); ++pass) {
    FolderPass p(job, failure, written, list, prefix);
    p.run(cab, folder);
    // The pass refers to this list, so it is replaced only after run() has returned. With sizes 1
    // to 6 all at offset 0, a pass writes one file and puts back the rest, so two are left after
    // four passes.
    list = std::move(p.put_back);
  }
  for (const auto& it : list) job.skip(it.file, failure ? *failure : kTooManyLayers);
}

}  // namespace

// The free figure counts blocks open to ordinary users, leaving out those reserved for root. A
// product that overflows is reported as the largest value; no answer from the system gives none.
std::optional<VolumeSpace> volume_space(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  auto bytes = [&](uint64_t blocks) {
    uint64_t product = 0;
    if (__builtin_mul_overflow(blocks, static_cast<uint64_t>(st.f_frsize), &product)) {
      return UINT64_MAX;
    }
    return product;
  };
  return VolumeSpace{bytes(st.f_bavail), bytes(st.f_blocks)};
}

// A tenth of the volume applies below about 5.4 GB: a volume of 2,000,000,000 bytes keeps
// 200,000,000 free, one of 100 GiB keeps 512 MiB.
uint64_t free_space_margin(const VolumeSpace& volume) {
  return std::min(kMargin, volume.size / 10);
}

std::optional<std::string> free_space_refusal(uint64_t total, const VolumeSpace& volume) {
  // Must come before the subtraction below, which is unsigned and would wrap to a huge number.
  if (volume.free < total) {
    return fmt::format("The files come to {} and that drive has {} free. Nothing was written.",
                       format_size(total), format_size(volume.free));
  }
  const uint64_t margin = free_space_margin(volume);
  // On a 100 GiB volume with 1 GiB free, 700 MiB of files would leave 324 MiB, under the 512 MiB
  // margin, and are refused. Leaving exactly the margin is accepted.
  if (volume.free - total >= margin) return std::nullopt;
  return fmt::format(
      "The files come to {} and that drive has {} free; Tarnsight keeps {} free beside the "
      "files. Nothing was written.",
      format_size(total), format_size(volume.free), format_size(margin));
}

// An error is returned only when nothing can be extracted at all: no files, no usable output
// folder or too little space. Other failures appear among the skips of a successful result.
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
    // groups.size() is the index the new group will get, so it has to be pushed straight after a
    // successful insertion to keep map and vector in step.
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
      // Tested before the folder number is used as an index, which is valid only for entries that
      // lie in a folder of this cabinet.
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
  auto root = platform::hold_folder(out);
  if (!root) {
    // The error of create_directories is not acted on by itself, because holding the folder is
    // what decides; when that fails, the earlier error is preferred as the cause.
    int err = ec ? ec.value() : root.error();
    return unexpected(fmt::format("The folder {} can't be made: {}", out, os_error_text(err)));
  }
  job.root = root->get();

  uint64_t total = 0;
  for (const auto& w : works) total += total_file_size(w.wanted, w.directory);
  const auto volume = options.volume_space ? options.volume_space(out) : volume_space(out);
  // If the volume can't be measured, extraction goes ahead without the space check.
  if (volume) {
    if (auto refusal = free_space_refusal(total, *volume)) return unexpected(std::move(*refusal));
  }

  std::vector<size_t> indices;
  for (const auto& w : works) {
    for (const auto& wf : w.wanted) indices.push_back(wf.file);
  }
  // Cabinet order is replaced by the package's own order before names are given out.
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
    // The folder list is copied whole, so the folder numbers in the wanted entries still index it
    // correctly.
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
      // Ascending offsets suit the forward-only pass, and equal offset and size put duplicates
      // side by side, so the second finds the first already written. The entry number settles
      // remaining ties.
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
  // A member of a local object isn't moved implicitly on return, so without std::move the result
  // would be copied.
  return std::move(job.result);
}

}  // namespace tarnsight::msi
