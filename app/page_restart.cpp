/*
 * Chooses how a crashed page comes back from the time since that window's previous crash.
 */
#include "app/page_restart.h"

namespace tarnsight {

PageRestart PageRestarts::crashed(const std::string& window,
                                  std::chrono::steady_clock::time_point now) {
  const auto it = last_.find(window);
  const bool again = it != last_.end() && now - it->second < kCrashLoopWindow;
  // Recorded in both cases, so the gap runs from the latest crash: crashes at 0, 50 and 100
  // seconds give Reopen, NoticeOnly, NoticeOnly. A gap of exactly 60 gives Reopen.
  last_[window] = now;
  return again ? PageRestart::NoticeOnly : PageRestart::Reopen;
}

void PageRestarts::forget(const std::string& window) { last_.erase(window); }

std::string restart_query(PageRestart restart) {
  return restart == PageRestart::Reopen ? "&restarted=reopen" : "&restarted=notice";
}

}  // namespace tarnsight
