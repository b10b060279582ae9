/*
 * Forks twice: the middle process starts a new session and exits at once, and its child becomes
 * the program. A close-on-exec pipe carries the result: a failed second fork or exec writes its
 * errno, while a successful exec closes the pipe and the caller reads end of file. The caller
 * therefore waits until the program has started or failed, not until it ends.
 */
#include "platform/spawn_detached.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/file.h"

namespace tarnsight::platform {

namespace {

void close_from(int first) {
  if (::syscall(SYS_close_range, first, ~0U, 0) == 0) return;
  const long max = ::sysconf(_SC_OPEN_MAX);
  for (int fd = first; fd < (max > 0 ? max : 1024); ++fd) ::close(fd);
}

}  // namespace

Expected<void, std::string> spawn_detached(const std::string& program,
                                           const std::vector<std::string>& args) {
  // Everything the children need is built before the fork.
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into `owned`, which must not grow or move its strings after this.
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return unexpected(os_error_text(errno));
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int e = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return unexpected(os_error_text(e));
  }
  if (middle == 0) {
    ::close(pipe_fds[0]);
    ::setsid();
    const pid_t child = ::fork();
    if (child < 0) {
      const int e = errno;
      (void)!::write(pipe_fds[1], &e, sizeof e);
      ::_exit(0);
    }
    if (child > 0) ::_exit(0);
    // Blocked signals and an ignored SIGPIPE would otherwise survive the exec.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // Keep the report pipe; close everything else above standard error.
    if (pipe_fds[1] != 3) {
      // dup3 fails when both numbers are equal, hence the test above.
      if (::dup3(pipe_fds[1], 3, O_CLOEXEC) < 0) ::_exit(127);
    }
    close_from(4);
    ::execvp(argv[0], argv.data());
    const int e = errno;
    (void)!::write(3, &e, sizeof e);
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  int status = 0;
  // Reaps the middle process, which exits without waiting for its child.
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(pipe_fds[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(pipe_fds[0]);
  // Only a whole errno counts as a failure; end of file counts as started.
  if (n == static_cast<ssize_t>(sizeof child_errno)) return unexpected(os_error_text(child_errno));
  return {};
}

}  // namespace tarnsight::platform
