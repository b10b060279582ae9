/*
 * Checks the pieces between the web view and the commands without opening a window. Requests are
 * matched to an embedded asset, a command or a shell operation, or are refused, and answers are
 * turned into responses with their status and headers. The gate tests start from one acceptable
 * request and change a single thing, so a refusal can be put down to that change. The remaining
 * tests cover the window's first size and the reading of dropped URI lists.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/asset_serving.h"
#include "app/ipc_gate.h"
#include "app/window_rules.h"
#include "command_harness.h"
#include "support/temp_dir.h"

namespace tarnsight {
namespace {

TEST(AssetServing, ServedPathsAndPolicy) {
  const auto assets = embedded_assets();
  ASSERT_EQ(assets.size(), 3u);
  std::string script;
  for (const auto& a : assets) {
    // The script is found by its ending, so its full file name can change without breaking the
    // test.
    if (a.key.ends_with(".js")) script = std::string(a.key);
  }
  // A path that matches no asset gets the index page, as do the empty path and the root, so the
  // application loads whatever page path was asked for.
  for (const char* page : {"", "/", "/index.html", "/word", "/x?y", "/index"}) {
    EXPECT_EQ(served_key(page, assets), "/index.html") << page;
  }
  EXPECT_EQ(served_key(script, assets), script);
  // The query is cut off before the asset is looked up.
  EXPECT_EQ(served_key(script + "?v=1", assets), script);
  const auto page = serve_asset("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("<div id=\"root\"></div>"), std::string::npos);
  // The policy is compared as a whole, so a change to it has to be made here too. Only the page
  // carries it; the script below is served without one.
  EXPECT_EQ(page->csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src "
            "'self' data: blob:; font-src 'self' data:; connect-src 'self' "
            "https://brindlecote.example; worker-src 'self' blob:; object-src 'none'; base-uri "
            "'self'; frame-src 'none'");
  const auto js = serve_asset(script);
  EXPECT_EQ(js->content_type, "text/javascript; charset=utf-8");
  EXPECT_FALSE(js->csp);
  EXPECT_EQ(content_type_for("/assets/index-a.css"), "text/css; charset=utf-8");
}

// Builds a request that the gate accepts. The order of the headers matters to the callers:
// RequestGate spoils the marker header as headers[0] and the origin as headers[1], and drops the
// origin with pop_back.
WebRequest ipc(std::string method = "POST", std::string path = "/__ipc/app_version") {
  WebRequest r;
  r.known_view = true;
  r.window = "main";
  r.page_uri = "tarnsight://localhost/index.html";
  r.method = std::move(method);
  r.path = std::move(path);
  r.headers = {{"x-tarnsight-ipc", "1"}, {"Origin", "tarnsight://localhost"}};
  return r;
}

TEST(IpcGate, RequestGate) {
  EXPECT_EQ(gate_request(ipc()).route, Route::command);
  EXPECT_EQ(gate_request(ipc()).name, "app_version");
  EXPECT_EQ(gate_request(ipc("POST", "/__shell/window_create")).route, Route::shell_operation);
  EXPECT_EQ(gate_request(ipc("GET", "/assets/x.js")).route, Route::asset);
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*spoil)(WebRequest&);
  };
  // Each entry breaks one condition, so every check has to refuse on its own. "win-" shows that
  // the prefix needs something after it, where "win-17" further down is accepted.
  const Case refused[] = {
      {"GET", [](WebRequest& r) { r.method = "GET"; }},
      {"PUT", [](WebRequest& r) { r.method = "PUT"; }},
      {"no header", [](WebRequest& r) { r.headers.erase(r.headers.begin()); }},
      {"header 0", [](WebRequest& r) { r.headers[0].value = "0"; }},
      {"foreign view", [](WebRequest& r) { r.known_view = false; }},
      {"label", [](WebRequest& r) { r.window = "other"; }},
      {"label win-", [](WebRequest& r) { r.window = "win-"; }},
      {"page", [](WebRequest& r) { r.page_uri = "https://evil.example/"; }},
      {"origin", [](WebRequest& r) { r.headers[1].value = "null"; }},
  };
  for (const Case& c : refused) {
    WebRequest r = ipc();
    c.spoil(r);
    EXPECT_EQ(gate_request(r).route, Route::refused) << c.what;
  }
  // A missing Origin is accepted, while a wrong one such as "null" is refused above.
  WebRequest no_origin = ipc();
  no_origin.headers.pop_back();
  no_origin.window = "win-17";
  EXPECT_EQ(gate_request(no_origin).route, Route::command);
  // Method and path must fit together: an asset path is refused for POST, just as a command path
  // is refused for GET.
  EXPECT_EQ(gate_request(ipc("POST", "/index.html")).route, Route::refused);
  EXPECT_EQ(refused_response().status, 403);
  EXPECT_EQ(too_large_response().body, "the request is too large");
}

TEST(IpcGate, PermissionsAndAnswers) {
  // An operation on the list needs both a known window label and a true second argument; losing
  // either one is enough to refuse it.
  for (const char* op : {"dialog_open", "window_create", "window_destroy", "window_set_title",
                         "listen", "unlisten", "close_ack"}) {
    EXPECT_TRUE(shell_operation_allowed("main", true, op)) << op;
    EXPECT_TRUE(shell_operation_allowed("win-1", true, op)) << op;
    EXPECT_FALSE(shell_operation_allowed("main", false, op)) << op;
    EXPECT_FALSE(shell_operation_allowed("other", true, op)) << op;
  }
  // These are refused even to the main window with the flag set, so being absent from the
  // permitted list is what counts.
  for (const char* op :
       {"dialog_save", "dialog_message", "clipboard_write", "fs_read", "shell_open"}) {
    EXPECT_FALSE(shell_operation_allowed("main", true, op)) << op;
  }
  EXPECT_EQ(operation_refused_text("dialog_save"), "dialog_save is not permitted for this window");
  const WebResponse ok = answer_response(Answer::json("\"1.0.0\""));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "application/json");
  EXPECT_EQ(*find_header(ok.headers, "cache-control"), "no-store");
  const WebResponse bytes = answer_response(Answer::raw({1, 2}));
  EXPECT_EQ(bytes.content_type, "application/octet-stream");
  EXPECT_EQ(bytes.body, std::string("\x01\x02", 2));
  const WebResponse err = answer_response(Answer::error("Command x not found"));
  EXPECT_EQ(err.status, 400);
  EXPECT_EQ(err.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(err.body, "Command x not found");
  WebRequest raw = ipc();
  // The content type alone marks the body as raw bytes; the same request without it is not read
  // that way.
  raw.headers.push_back({"Content-Type", "application/octet-stream"});
  EXPECT_TRUE(command_call_from(raw, "read_range").bytes_payload);
  EXPECT_FALSE(command_call_from(ipc(), "read_range").bytes_payload);
}

// The expected sizes match nine tenths of the screen after division by the scale, held between
// 820x520 and 1360x900. For example 1920x1080 at 1.5 is 1280x720, which gives 1152x648, while
// 1280x720 at 1.5 would give 768x432 and is raised to the minimum.
TEST(WindowSize, EdgeList) {
  EXPECT_EQ(window_size(1920, 1080, 1.0), (WindowSize{1360, 900}));
  EXPECT_EQ(window_size(1920, 1080, 1.5), (WindowSize{1152, 648}));
  EXPECT_EQ(window_size(1280, 720, 1.5), (WindowSize{820, 520}));
  EXPECT_EQ(window_size(1280, 720, 1.0), (WindowSize{1152, 648}));
  EXPECT_EQ(window_size(1920, 1080, 0.25), (WindowSize{1360, 900}));
  // The minimum wins even over the screen: the window is 820 wide on a screen of 800.
  EXPECT_EQ(window_size(800, 560, 1.0), (WindowSize{820, 520}));
  EXPECT_EQ(window_size(3840, 2160, 2.0), (WindowSize{1360, 900}));
}

// Only file URIs with no host or with localhost are kept. Comments, other hosts, other schemes and
// broken percent escapes are skipped one by one, without losing the entries after them. Lines may
// end in CRLF or LF, and the last needs no ending.
TEST(UriList, LocalPathsOnly) {
  EXPECT_EQ(paths_from_uri_list("file:///tmp/a%20b.msi\r\n# comment\r\nfile://localhost/x/y.exe\r\n"
                                "file://otherhost/x\r\nhttp://example.test/a\r\nfile:///bad%zz\r\n"
                                "file:///t%C3%A9.msi\r\nfile:///trunc%2\n\nfile:///last"),
            (std::vector<std::string>{"/tmp/a b.msi", "/x/y.exe", "/t\xC3\xA9.msi", "/last"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

TEST(UriList, ADropNamesItsFoldersApart) {
  testing::TempDir dir;
  // The file and the folder must really exist, because the drop tells them apart by looking at the
  // disk.
  std::filesystem::create_directory(dir / "kits");
  std::ofstream(dir / "a.msi").put('x');
  const std::string uris =
      "file://" + (dir / "a.msi").string() + "\r\nfile://" + (dir / "kits").string() + "\r\n";
  const std::string a = testing::quoted((dir / "a.msi").string());
  const std::string kits = testing::quoted((dir / "kits").string());
  // "paths" keeps both entries in order, and the folder is named a second time under "folders".
  EXPECT_EQ(drag_payload_json("drop", uris),
            "{\"type\":\"drop\",\"paths\":[" + a + "," + kits + "],\"folders\":[" + kits + "]}");
  // Only a drop looks at the paths.
  EXPECT_EQ(drag_payload_json("over", uris),
            "{\"type\":\"over\",\"paths\":[" + a + "," + kits + "],\"folders\":[]}");
}

}  // namespace
}  // namespace tarnsight
