// What a window's page does when it is loaded again after its web process
// ended: it opens the files of its tabs again, unless its process also ended
// less than a minute before, so that a page that keeps stopping is not fed
// the same files in a loop.
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace tarnsight {

enum class PageRestart { Reopen, NoticeOnly };

inline constexpr std::chrono::seconds kCrashLoopWindow{60};

// The last crash of each window's page. Used on the main thread only.
class PageRestarts {
 public:
  PageRestart crashed(const std::string& window, std::chrono::steady_clock::time_point now);
  void forget(const std::string& window);

 private:
  std::map<std::string, std::chrono::steady_clock::time_point> last_;
};

// What the reloaded page's query adds: "&restarted=reopen" or "&restarted=notice".
std::string restart_query(PageRestart restart);

}  // namespace tarnsight
