// Build step: reads a UI build folder, checks its shape, and writes the C++
// table of its files, each Brotli-compressed at quality 11.
//
//   embed_ui_assets UI_FOLDER OUTPUT.cpp
//
// The folder must hold exactly index.html, one assets/index-*.js and one
// assets/index-*.css; the page loads the module script before the stylesheet
// and holds no inline script or style element.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "embed_ui_assets: %s\n", message.c_str());
  return 1;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

// Why the page does not have the expected shape, or empty.
std::string check_page(const std::string& html, const std::string& js, const std::string& css) {
  const std::string text = lower(html);
  const std::regex script_tag(R"(<script\b([^>]*)>)");
  const std::regex style_tag(R"(<style\b)");
  if (std::regex_search(text, style_tag)) return "index.html holds an inline <style> element";
  size_t script_pos = std::string::npos;
  size_t scripts = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), script_tag);
       it != std::sregex_iterator(); ++it) {
    const std::string attrs = (*it)[1].str();
    if (attrs.find("src=") == std::string::npos) return "index.html holds an inline <script>";
    ++scripts;
    if (attrs.find("type=\"module\"") == std::string::npos) {
      return "index.html loads a script that is not a module script";
    }
    if (attrs.find("/assets/" + lower(js)) == std::string::npos) {
      return "index.html loads a script other than assets/" + js;
    }
    script_pos = static_cast<size_t>(it->position());
  }
  if (scripts != 1) return "index.html must load exactly one module script";
  const size_t link_pos = text.find("/assets/" + lower(css));
  if (link_pos == std::string::npos) return "index.html does not link assets/" + css;
  if (link_pos < script_pos) return "index.html links the stylesheet before the module script";
  return {};
}

std::string compress(const std::string& data) {
  size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(out_size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: embed_ui_assets UI_FOLDER OUTPUT.cpp");
  const fs::path root = argv[1];
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return fail(root.string() + " is not a folder");

  std::vector<std::string> js, css, others;
  bool has_index = false;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_directory()) continue;
    const std::string rel = fs::relative(it->path(), root).generic_string();
    if (rel == "index.html") {
      has_index = true;
    } else if (rel.starts_with("assets/index-") && rel.ends_with(".js") &&
               rel.find('/', 7) == std::string::npos) {
      js.push_back(rel.substr(7));
    } else if (rel.starts_with("assets/index-") && rel.ends_with(".css") &&
               rel.find('/', 7) == std::string::npos) {
      css.push_back(rel.substr(7));
    } else {
      others.push_back(rel);
    }
  }
  if (ec) return fail("cannot list " + root.string() + ": " + ec.message());
  if (!has_index) return fail(root.string() + " has no index.html");
  if (js.size() != 1) return fail(root.string() + " must hold exactly one assets/index-*.js");
  if (css.size() != 1) return fail(root.string() + " must hold exactly one assets/index-*.css");
  if (!others.empty()) return fail(root.string() + " holds an unexpected file: " + others.front());

  const std::string html = read_file(root / "index.html");
  if (auto fault = check_page(html, js[0], css[0]); !fault.empty()) return fail(fault);

  const std::vector<std::pair<std::string, std::string>> files = {
      {"/index.html", "index.html"},
      {"/assets/" + js[0], "assets/" + js[0]},
      {"/assets/" + css[0], "assets/" + css[0]},
  };
  std::ostringstream out;
  out << "// Written by embed_ui_assets from " << root.string() << "; do not edit.\n"
      << "#include \"app/ui_assets.h\"\n\nnamespace tarnsight {\n\nnamespace {\n\n";
  std::vector<size_t> sizes;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string data = read_file(root / files[i].second);
    const std::string packed = compress(data);
    if (packed.empty() && !data.empty()) return fail("cannot compress " + files[i].second);
    sizes.push_back(data.size());
    out << "const uint8_t kFile" << i << "[] = {";
    for (size_t j = 0; j < packed.size(); ++j) {
      if (j % 24 == 0) out << "\n   ";
      out << ' ' << static_cast<unsigned>(static_cast<uint8_t>(packed[j])) << ',';
    }
    out << "\n};\n\n";
  }
  out << "const EmbeddedAsset kAssets[] = {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    out << "    {\"" << files[i].first << "\", kFile" << i << ", " << sizes[i] << "},\n";
  }
  out << "};\n\n}  // namespace\n\nstd::span<const EmbeddedAsset> embedded_assets() { return "
         "kAssets; }\n\n"
      << "}  // namespace tarnsight\n";

  const fs::path target = argv[2];
  const std::string text = out.str();
  if (fs::exists(target, ec) && read_file(target) == text) return 0;
  const fs::path temp = target.string() + ".tmp";
  {
    std::ofstream f(temp, std::ios::binary);
    f << text;
    if (!f) return fail("cannot write " + temp.string());
  }
  fs::rename(temp, target, ec);
  if (ec) return fail("cannot write " + target.string() + ": " + ec.message());
  return 0;
}
