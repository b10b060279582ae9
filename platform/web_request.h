// A web view's request to the app's own origin and its answer, as plain
// records: the window module fills the one and writes back the other.
#pragma once

#include <string>
#include <vector>

namespace tarnsight::platform {

struct WebHeader {
  std::string name;
  std::string value;
};

struct WebRequest {
  bool known_view = false;  // the view belongs to one of the app's windows
  std::string window;       // that window's label
  std::string page_uri;     // the view's current page
  std::string method;
  std::string path;  // of the request URI, with any query
  std::vector<WebHeader> headers;
  std::string body;
  bool body_too_large = false;
};

struct WebResponse {
  int status = 200;
  std::string content_type;
  std::vector<WebHeader> headers;
  std::string body;
};

}  // namespace tarnsight::platform
