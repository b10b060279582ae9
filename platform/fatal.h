// Internal failures and the fatal-error handler.
//
// A failed internal check throws InternalError through panic(). Whatever
// escapes to std::terminate is logged at PANIC, described on standard error,
// and ends the process with exit code 101. In the worker role a stack overflow
// ends the process with exit code 253 and a refused allocation aborts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnsight {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// The place of a call, from the compiler's builtins where the standard
// library has no std::source_location for this compiler (clang 14 with GCC's
// library, which the fuzz build uses).
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          uint_least32_t line = __builtin_LINE(),
                                          uint_least32_t column = __builtin_COLUMN()) noexcept {
    SourceLocation where;
    where.file_ = file;
    where.line_ = line;
    where.column_ = column;
    return where;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr uint_least32_t line() const noexcept { return line_; }
  constexpr uint_least32_t column() const noexcept { return column_; }

 private:
  const char* file_ = "";
  uint_least32_t line_ = 0;
  uint_least32_t column_ = 0;
};
#endif

// A broken invariant, carrying the place where it was found.
class InternalError : public std::logic_error {
 public:
  InternalError(const std::string& message, SourceLocation where)
      : std::logic_error(message), where_(where) {}
  const SourceLocation& where() const { return where_; }

 private:
  SourceLocation where_;
};

// Reports a failed internal check; never returns.
[[noreturn]] void panic(const std::string& message,
                        SourceLocation where = SourceLocation::current());

}  // namespace tarnsight

namespace tarnsight::platform {

struct FailurePlace {
  std::string file;
  uint32_t line = 0;
  uint32_t column = 0;
};

// Installs the process-wide handler for internal failures with the role name
// ("app" or "engine worker"). Called once, at the start of either role.
void install_fatal_error_handler(std::string_view role);

// Writes the PANIC report of one failure to the log: "{role}: panicked at
// {file}:{line}:{column}" with ":" and the message on the next line when there
// is one, then the call stack. Also used by guards that catch a failure
// themselves.
void log_fatal_error(const FailurePlace& place, const std::optional<std::string>& message);

// The PANIC report text (without the stack when `stack` is empty).
std::string fatal_report(std::string_view role, const FailurePlace& place,
                         const std::optional<std::string>& message, std::string_view stack);

// The place and message of the exception being handled; `caught_at` stands in
// for exceptions that carry no place of their own.
void describe_current_exception(const FailurePlace& caught_at, FailurePlace& place,
                                std::optional<std::string>& message);

FailurePlace place_of(const SourceLocation& where);

// The calling thread's name: "main", a name given to start_thread, or "<unnamed>".
std::string current_thread_name();

// Worker role: refused allocations write one line to standard error and abort
// instead of throwing. Read by the program's replaced operator new.
void set_abort_on_allocation_failure(bool on);
bool abort_on_allocation_failure();

// Writes "memory allocation of {size} bytes failed" to standard error and
// aborts; allocates nothing.
[[noreturn]] void allocation_failed(size_t size);

// Worker role: catch stack overflows on an alternate signal stack (exit 253
// with "thread '{name}' has overflowed its stack"). Sets up the calling
// (main) thread. Does nothing in sanitizer builds.
void install_stack_overflow_handler();

// True in AddressSanitizer and ThreadSanitizer builds, where the memory limit
// and the overflow handler stay off.
bool sanitizer_build();

// A thread with its own name, stack size and overflow guard. Every thread of
// the worker is made with it. The destructor joins.
class WorkerThread {
 public:
  WorkerThread(std::string name, std::function<void()> body, size_t stack_size = 8u << 20);
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  void join();

  struct State;

 private:
  State* state_;
};

}  // namespace tarnsight::platform
