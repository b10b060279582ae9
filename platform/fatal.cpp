/*
 * Turns internal failures into a logged report and a fixed way for the process to end. What
 * reaches std::terminate is described, logged with a call stack, printed to standard error and
 * followed by _exit. Stack overflows go through a signal handler instead, which reads thread-local
 * data: the thread's name and its guard range. Workers set up their range and alternate stack as
 * they start, but just when the overflow handler is already installed, so
 * install_stack_overflow_handler has to run before they are made.
 */
#include "platform/fatal.h"

#include <execinfo.h>
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>

#include "platform/log.h"

namespace tarnsight {

void panic(const std::string& message, SourceLocation where) {
  throw InternalError(message, where);
}

}  // namespace tarnsight

namespace tarnsight::platform {

namespace {

std::mutex g_role_mutex;
std::string g_role = "app";
std::atomic<bool> g_abort_on_alloc_failure{false};
std::atomic<bool> g_overflow_handler{false};

// Read by the signal handler: fixed buffers only.
thread_local char t_name[64] = "";
thread_local uintptr_t t_guard_low = 0;
// Zero here means no range was recorded, and overflow_signal then treats a fault as an ordinary
// one.
thread_local uintptr_t t_guard_high = 0;
thread_local void* t_alt_stack = nullptr;
thread_local size_t t_alt_stack_size = 0;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::string role() {
  std::lock_guard lock(g_role_mutex);
  return g_role;
}

std::string call_stack() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::string out;
  // backtrace_symbols allocates one block for the whole array, so a single free releases it. When
  // it gives null, the raw addresses are printed instead.
  char** names = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    if (!out.empty()) out += '\n';
    out += fmt::format("{:>3}: {}", i, names ? names[i] : fmt::format("{}", frames[i]));
  }
  std::free(names);
  return out;
}

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// With no exception in flight the message stays empty and the place is this handler's own. The log
// is written before standard error, and _exit skips atexit handlers and static destructors.
[[noreturn]] void on_terminate() {
  FailurePlace place;
  std::optional<std::string> message;
  describe_current_exception(place_of(SourceLocation::current()), place, message);
  log_fatal_error(place, message);
  std::string text = fmt::format("thread '{}' panicked at {}:{}:{}", current_thread_name(),
                                 place.file, place.line, place.column);
  if (message) text += ":\n" + *message;
  text += '\n';
  write_stderr(text);
  ::_exit(101);
}

// Copies `s` into a fixed buffer without allocating.
size_t append_raw(char* buf, size_t at, size_t cap, const char* s) {
  while (*s && at + 1 < cap) buf[at++] = *s++;
  // No terminator is written, so callers hand the returned length to write.
  return at;
}

void overflow_signal(int sig, siginfo_t* info, void*) {
  const auto addr = reinterpret_cast<uintptr_t>(info->si_addr);
  // A positive si_code marks a fault raised by the kernel. Signals sent by kill or raise carry
  // zero or less, and si_addr then holds no fault address.
  if (info->si_code > 0 && t_guard_high != 0 && addr >= t_guard_low && addr < t_guard_high) {
    char buf[160];
    size_t at = append_raw(buf, 0, sizeof buf, "thread '");
    at = append_raw(buf, at, sizeof buf, t_name[0] ? t_name : "<unnamed>");
    at = append_raw(buf, at, sizeof buf, "' has overflowed its stack\n");
    [[maybe_unused]] ssize_t n = ::write(2, buf, at);
    ::_exit(253);
  }
  // Not an overflow: the default action ends the process when the fault repeats.
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
}

// The range whose faults count as overflow: around the lowest address of the
// thread's stack, where its guard lies.
void record_guard_range() {
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
  void* addr = nullptr;
  size_t size = 0, guard = 0;
  ::pthread_attr_getstack(&attr, &addr, &size);
  ::pthread_attr_getguardsize(&attr, &guard);
  ::pthread_attr_destroy(&attr);
  const auto low = reinterpret_cast<uintptr_t>(addr);
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t below = size_t{1} << 20;
  t_guard_low = low > below ? low - below : 0;
  // With a 65536-byte guard and 4096-byte pages, the range runs from 1 MiB below low to 69632
  // bytes above it.
  t_guard_high = low + std::max(guard, page) + page;
}

void set_up_alt_stack() {
  if (t_alt_stack) return;
  size_t size = std::max<size_t>(65536, static_cast<size_t>(SIGSTKSZ));
  void* mem = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = mem;
  ss.ss_size = size;
  if (::sigaltstack(&ss, nullptr) != 0) {
    ::munmap(mem, size);
    return;
  }
  t_alt_stack = mem;
  t_alt_stack_size = size;
}

void tear_down_alt_stack() {
  if (!t_alt_stack) return;
  stack_t ss{};
  // The kernel must let go of the stack before it is unmapped, or a later signal would run on
  // memory that is gone.
  ss.ss_flags = SS_DISABLE;
  ::sigaltstack(&ss, nullptr);
  ::munmap(t_alt_stack, t_alt_stack_size);
  t_alt_stack = nullptr;
}

void set_thread_name(std::string_view name) {
  // Longer names are cut to 63 bytes, which leaves room for the terminator.
  size_t n = std::min(name.size(), sizeof t_name - 1);
  std::memcpy(t_name, name.data(), n);
  t_name[n] = '\0';
}

}  // namespace

FailurePlace place_of(const SourceLocation& where) {
  return {where.file_name(), where.line(), where.column()};
}

std::string fatal_report(std::string_view role_name, const FailurePlace& place,
                         const std::optional<std::string>& message, std::string_view stack) {
  std::string text =
      fmt::format("{}: panicked at {}:{}:{}", role_name, place.file, place.line, place.column);
  if (message) text += ":\n" + *message;
  if (!stack.empty()) {
    text += '\n';
    text += stack;
  }
  return text;
}

void log_fatal_error(const FailurePlace& place, const std::optional<std::string>& message) {
  write_log_line("PANIC", fatal_report(role(), place, message, call_stack()));
}

void describe_current_exception(const FailurePlace& caught_at, FailurePlace& place,
                                std::optional<std::string>& message) {
  place = caught_at;
  message.reset();
  std::exception_ptr ep = std::current_exception();
  if (!ep) return;
  // Rethrowing gives access to the exception's type. InternalError is caught before its base
  // std::exception, or its own place would be lost. Something that is not a std::exception keeps
  // caught_at and no message.
  try {
    std::rethrow_exception(ep);
  } catch (const InternalError& e) {
    place = place_of(e.where());
    message = e.what();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
}

void install_fatal_error_handler(std::string_view role_name) {
  {
    std::lock_guard lock(g_role_mutex);
    g_role = std::string(role_name);
  }
  // On Linux the main thread is the one whose thread id equals the process id.
  if (::getpid() == ::gettid()) set_thread_name("main");
  std::set_terminate(on_terminate);
}

std::string current_thread_name() {
  if (t_name[0]) return t_name;
  if (::getpid() == ::gettid()) return "main";
  return "<unnamed>";
}

void set_abort_on_allocation_failure(bool on) { g_abort_on_alloc_failure.store(on); }
bool abort_on_allocation_failure() {
  return g_abort_on_alloc_failure.load(std::memory_order_relaxed);
}

void allocation_failed(size_t size) {
  char digits[32];
  size_t n = 0;
  // Digits come out lowest first: 1024 is stored as 4, 2, 0, 1 and copied backwards below. The do
  // loop gives zero its one digit.
  do {
    digits[n++] = static_cast<char>('0' + size % 10);
    size /= 10;
  } while (size != 0);
  // Holds the longest line: 21 bytes of text, at most 20 digits for a 64-bit size and 14 bytes
  // after them make 55.
  char buf[96];
  size_t at = append_raw(buf, 0, sizeof buf, "memory allocation of ");
  while (n > 0) buf[at++] = digits[--n];
  at = append_raw(buf, at, sizeof buf, " bytes failed\n");
  [[maybe_unused]] ssize_t w = ::write(2, buf, at);
  std::abort();
}

bool sanitizer_build() { return kSanitized; }

void install_stack_overflow_handler() {
  if (kSanitized) return;
  if (::getpid() == ::gettid() && !t_name[0]) set_thread_name("main");
  set_up_alt_stack();
  record_guard_range();
  struct sigaction sa {};
  sa.sa_sigaction = overflow_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGSEGV, &sa, nullptr);
  ::sigaction(SIGBUS, &sa, nullptr);
  // Set last, so a worker that sees it true starts with the signal handlers already requested.
  g_overflow_handler.store(true);
}

// Shared with the running thread, which gets this pointer as its argument. It has to outlive the
// thread, so the destructor joins before deleting it.
struct WorkerThread::State {
  std::string name;
  std::function<void()> body;
  pthread_t thread{};
  bool started = false;
  bool joined = false;
};

namespace {
void* thread_main(void* arg) {
  auto* state = static_cast<WorkerThread::State*>(arg);
  set_thread_name(state->name);
  if (g_overflow_handler.load()) {
    set_up_alt_stack();
    record_guard_range();
  }
  try {
    state->body();
  } catch (...) {
    // Called inside the catch block, so the exception is still current and on_terminate can read
    // its place and message.
    std::terminate();
  }
  tear_down_alt_stack();
  return nullptr;
}
}  // namespace

WorkerThread::WorkerThread(std::string name, std::function<void()> body, size_t stack_size)
    : state_(new State{std::move(name), std::move(body)}) {
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  ::pthread_attr_setstacksize(&attr, std::max<size_t>(stack_size, PTHREAD_STACK_MIN));
  ::pthread_attr_setguardsize(&attr, 65536);
  int rc = ::pthread_create(&state_->thread, &attr, thread_main, state_);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start a thread");
  state_->started = true;
}

WorkerThread::~WorkerThread() {
  join();
  delete state_;
}

void WorkerThread::join() {
  // The flags make a second join do nothing, as when the destructor follows an explicit join. They
  // are unsynchronised, so calls must not overlap.
  if (state_->started && !state_->joined) {
    ::pthread_join(state_->thread, nullptr);
    state_->joined = true;
  }
}

}  // namespace tarnsight::platform
