#include "app/engine_runner.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "base/file.h"
#include "engine/worker_leftovers.h"
#include "model/json_read.h"

namespace tarnsight {

namespace {

// Limits of the kinds after "inspect" and "payload", in declaration order.
constexpr uint64_t kKindLimits[] = {900, 300, 300, 300, 600, 1800};
constexpr uint64_t kDefaultLimit = 600;

// Standard error only feeds the log line; its tail holds the failure.
constexpr size_t kStderrTail = 64 * 1024;

// Held while a worker's pipes are made and it is forked, until the desktop has
// closed its copies of the child's ends, so that no other worker inherits them.
std::mutex g_spawn_mutex;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// One pipe end drained by a thread of its own. The state is shared with the
// thread, so a reader can be let go while its pipe is still open.
struct ReaderState {
  int fd = -1;
  size_t tail = 0;  // keep only this many last bytes; 0 keeps everything
  std::string bytes;
  ~ReaderState() { close_fd(fd); }
};

void drain(ReaderState& st) {
  try {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(st.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      st.bytes.append(buf, static_cast<size_t>(n));
      if (st.tail && st.bytes.size() >= 2 * st.tail) st.bytes.erase(0, st.bytes.size() - st.tail);
    }
    if (st.tail && st.bytes.size() > st.tail) st.bytes.erase(0, st.bytes.size() - st.tail);
  } catch (...) {
    // A reader that ends abnormally gives no bytes.
    st.bytes = std::string();
  }
  close_fd(st.fd);
}

class Reader {
 public:
  // Owns `fd` from the start: a reader that cannot be made closes it.
  Reader(int fd, size_t tail) {
    try {
      state_ = std::make_shared<ReaderState>();
    } catch (...) {
      ::close(fd);
      throw;
    }
    state_->fd = fd;
    state_->tail = tail;
    thread_ = std::thread([s = state_] { drain(*s); });
  }
  ~Reader() {
    if (thread_.joinable()) thread_.join();
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  std::string take() {
    thread_.join();
    return std::move(state_->bytes);
  }
  void let_go() { thread_.detach(); }

 private:
  std::shared_ptr<ReaderState> state_;
  std::thread thread_;
};

// The started worker: killed and reaped on every early way out, unless the
// run has lost track of it.
struct Child {
  pid_t pid = -1;
  bool done = false;
  ~Child() {
    if (pid > 0 && !done) {
      ::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
      }
    }
  }
};

// SIGPIPE stays blocked on the running thread for the whole run, so a worker
// that is gone only fails the write; a signal raised meanwhile is taken away.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec zero{0, 0};
    while (::sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t old_;
};

struct Spawned {
  pid_t pid = -1;
  int in = -1;   // the worker's standard input, write end
  int out = -1;  // its standard output, read end
  int err = -1;  // its standard error, read end
};

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void child_failed(int report_fd, int error) {
  [[maybe_unused]] ssize_t n = ::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void run_child(pid_t parent, int in_r, int out_w, int err_w, int exec_w,
                            const char* const argv[]) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Move the four ends clear of 0..3 first, so no dup2 below overwrites one.
  int fds[4] = {in_r, out_w, err_w, exec_w};
  for (int& fd : fds) {
    const int moved = ::fcntl(fd, F_DUPFD, 10);
    if (moved < 0) child_failed(exec_w, errno);
    fd = moved;
  }
  if (::dup2(fds[3], 3) < 0) child_failed(fds[3], errno);
  ::fcntl(3, F_SETFD, FD_CLOEXEC);
  for (int target = 0; target < 3; ++target) {
    if (::dup2(fds[target], target) < 0) child_failed(3, errno);
  }
  // Also drops descriptors that libraries opened without close-on-exec.
  if (::close_range(4, ~0U, 0) != 0) {
    for (int fd = 4; fd < 65536; ++fd) ::close(fd);
  }
  ::execv(argv[0], const_cast<char* const*>(argv));
  child_failed(3, errno);
}

Expected<Spawned, std::string> spawn_worker(const std::string& program) {
  const char* const argv[] = {program.c_str(), "--engine-worker", nullptr};
  const auto start_failure = [](int error) {
    return unexpected("Couldn't start the engine: " + os_error_text(error));
  };
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, exec_pipe[2] = {-1, -1};
  const auto close_all = [&] {
    for (int* p : {in, out, err, exec_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  pid_t pid = -1;
  {
    std::lock_guard lock(g_spawn_mutex);
    for (int* p : {in, out, err, exec_pipe}) {
      if (::pipe2(p, O_CLOEXEC) != 0) {
        const int e = errno;
        close_all();
        return start_failure(e);
      }
    }
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0) run_child(parent, in[0], out[1], err[1], exec_pipe[1], argv);
    const int fork_error = errno;
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    close_fd(exec_pipe[1]);
    if (pid < 0) {
      close_all();
      return start_failure(fork_error);
    }
  }
  // The exec-error pipe closes on a successful exec; data there is errno.
  int child_errno = 0;
  size_t got = 0;
  for (;;) {
    const ssize_t n =
        ::read(exec_pipe[0], reinterpret_cast<char*>(&child_errno) + got, sizeof child_errno - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (got == sizeof child_errno) break;
  }
  close_fd(exec_pipe[0]);
  if (got > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    close_all();
    return start_failure(got == sizeof child_errno ? child_errno : EIO);
  }
  return Spawned{pid, in[1], out[0], err[0]};
}

// Writes what the pipe takes now; closes it once all is written or writing
// fails (the worker then answers for a cut job itself).
void feed(int& fd, const std::string& job_text, size_t& written) {
  while (fd >= 0 && written < job_text.size()) {
    const ssize_t n = ::write(fd, job_text.data() + written, job_text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  close_fd(fd);
}

// A descriptor that becomes readable when the worker ends, so the run wakes
// at once instead of at its next look; -1 where the system has none.
struct ProcessFd {
  int fd = -1;
  explicit ProcessFd(pid_t pid) : fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~ProcessFd() { close_fd(fd); }
  ProcessFd(const ProcessFd&) = delete;
  ProcessFd& operator=(const ProcessFd&) = delete;
};

// The 15 ms pause between two looks at the worker, cut short when the worker
// ends (where the system gives a process descriptor) or its standard input
// takes more of the job. A signal also cuts it short; the caller looks again
// either way.
void pause_for_worker(const ProcessFd& process, int in_fd) {
  pollfd fds[2];
  nfds_t n = 0;
  if (process.fd >= 0) fds[n++] = pollfd{process.fd, POLLIN, 0};
  if (in_fd >= 0) fds[n++] = pollfd{in_fd, POLLOUT, 0};
  ::poll(fds, n, 15);
}

}  // namespace

uint64_t job_time_limit(const Job& job) {
  const size_t i = job.index();
  return i >= 2 && i - 2 < std::size(kKindLimits) ? kKindLimits[i - 2] : kDefaultLimit;
}

Expected<std::string, std::string> own_program_path(const std::string& self_link) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(self_link.c_str(), buf.data(), buf.size());
    if (n < 0) {
      return unexpected("Couldn't find Tarnsight's own program file: " + os_error_text(errno));
    }
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

Expected<WorkerOutput, std::string> run_worker(const Job& job, const RunOptions& options) {
  std::string program = options.program;
  if (program.empty()) {
    auto own = own_program_path(options.self_link);
    if (!own) return unexpected(std::move(own).error());
    program = std::move(*own);
  }
  const uint64_t limit = options.limit_seconds.value_or(job_time_limit(job));

  SigpipeBlock sigpipe;
  auto spawned = spawn_worker(program);
  if (!spawned) return unexpected(std::move(spawned).error());

  // Declared before the child, so that on an early way out the child is
  // killed first and the readers then see their pipes close.
  std::optional<Reader> out_reader;
  std::optional<Reader> err_reader;
  int in_fd = spawned->in;
  Child child{spawned->pid};
  // A reader that cannot be started is an internal failure of the calling
  // work; the child is killed on the way out.
  try {
    out_reader.emplace(spawned->out, 0);
  } catch (...) {
    ::close(spawned->err);
    close_fd(in_fd);
    throw;
  }
  try {
    err_reader.emplace(spawned->err, kStderrTail);
  } catch (...) {
    close_fd(in_fd);
    throw;
  }

  std::string job_text;
  job_text.reserve(128);
  serialize_job(job, job_text);
  ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
  size_t written = 0;
  feed(in_fd, job_text, written);

  const ProcessFd process(child.pid);
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  bool timed_out = false;
  for (;;) {
    feed(in_fd, job_text, written);
    const pid_t r = options.wait(child.pid, &status, WNOHANG);
    if (r == -1) {
      if (errno == EINTR) continue;
      const int e = errno;
      // The worker is left running; the readers end when its pipes close.
      child.done = true;
      close_fd(in_fd);
      out_reader->let_go();
      err_reader->let_go();
      return unexpected("Lost track of the engine: " + os_error_text(e));
    }
    if (r == child.pid) {
      child.done = true;
      break;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    if (static_cast<uint64_t>(elapsed.count()) >= limit) {
      ::kill(child.pid, SIGKILL);
      int ignored = 0;
      while (::waitpid(child.pid, &ignored, 0) == -1 && errno == EINTR) {
      }
      child.done = true;
      timed_out = true;
      break;
    }
    pause_for_worker(process, in_fd);
  }
  close_fd(in_fd);
  WorkerOutput output{out_reader->take(), err_reader->take()};

  const uint32_t code = timed_out ? 0 : exit_status_from_wait(status);
  if (timed_out || code != 0) remove_what_the_worker_left(job, child.pid);
  if (timed_out) {
    return unexpected(
        report_engine_failure(output.err, job, fmt::format("no answer after {} s", limit)));
  }
  if (code != 0)
    return unexpected(report_engine_failure(output.err, job, describe_exit_code(code)));
  return output;
}

Expected<ReplyOk, std::string> reply_from_output(const Job& job, const WorkerOutput& output) {
  auto reply = decode_engine_reply(output.out);
  if (!reply) {
    return unexpected(
        report_engine_failure(output.err, job, "an unreadable answer: " + reply.error()));
  }
  if (auto* err = std::get_if<ReplyErr>(&*reply)) return unexpected(std::move(err->message));
  return std::get<ReplyOk>(std::move(*reply));
}

Expected<ReplyOk, std::string> run_worker_job(const Job& job, const RunOptions& options) {
  auto output = run_worker(job, options);
  if (!output) return unexpected(std::move(output).error());
  return reply_from_output(job, *output);
}

Expected<uint64_t, std::string> byte_count_from_value(nlohmann::json&& v) {
  uint64_t n = 0;
  if (auto st = json_read_u64(v, n); !st) return unexpected(std::move(st).error());
  return n;
}

Expected<uint64_t, std::string> run_engine_job(const Job& job, const RunOptions& options) {
  return run_job_as<uint64_t>(job, byte_count_from_value, options);
}

}  // namespace tarnsight
