// The fixed installers the fixture tool, the tests and the benchmark share.
#include <string>

#include "support/inno_writer.h"

namespace tarnsight::testing {

namespace {

constexpr uint32_t V(uint32_t a, uint32_t b, uint32_t c, uint32_t d = 0) {
  return inno_version(a, b, c, d);
}

// Only the characters are copied, with no closing zero, so compiled_code adds its own.
InnoBytes text_bytes(const std::string& s) { return InnoBytes(s.begin(), s.end()); }

// Machine-code-like bytes with call and jump instructions, some near the end.
InnoBytes program_bytes(size_t size, uint32_t seed) {
  // The size must be at least 2, because the MZ mark is written without a check. The same size and
  // seed give the same bytes on any machine, since uint32_t arithmetic wraps.
  InnoBytes b(size);
  uint32_t x = seed;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(x >> 16);
  }
  b[0] = 'M';
  b[1] = 'Z';
  // Each opcode has its four operand bytes at i + 1 to i + 4, and the bound keeps the last one
  // inside the buffer. At i = 16 the quotient is 0, giving 0xE9 with top byte 0xFF; at i = 53 it
  // is 1, giving 0xE8 with 0x00. Backward and forward targets thus both occur.
  for (size_t i = 16; i + 5 < size; i += 37) {
    b[i] = (i / 37) % 2 ? 0xE8 : 0xE9;
    b[i + 4] = (i / 37) % 3 ? 0x00 : 0xFF;
    b[i + 3] = static_cast<uint8_t>(i * 7);
  }
  if (size > 3) b[size - 3] = 0xE8;  // an operand cut by the end
  return b;
}

// The tag and fixed bytes take 14, the library text 18 + 1 and the function name 9 + 1, so the key
// starts at 43 (0x2B). Changing an earlier text moves it.
InnoBytes compiled_code() {
  InnoBytes code = text_bytes("IFPS");
  code.insert(code.end(), {0x03, 0x04, 'E', 'X', 'E', 'C', 0x01, 0x00, 0x00, 0x00});
  std::string dll = "dll:files:hook.dll";
  code.insert(code.end(), dll.begin(), dll.end());
  code.push_back(0);
  std::string fn = "Install@8";
  code.insert(code.end(), fn.begin(), fn.end());
  code.push_back(0);
  std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  code.insert(code.end(), key.begin(), key.end());
  code.push_back(0);
  return code;  // 89 bytes, the key at 0x2B
}

void base_header(FixtureSpec& s) {
  InnoHeaderSpec& h = s.header;
  h.app_name = "Proto App";
  h.app_versioned_name = "Proto App 1.0";
  h.app_id = "{{12345678-1234-1234-1234-123456789ABC}";
  h.app_publisher = "Proto Corp";
  h.app_publisher_url = "https://proto.example/";
  h.app_support_url = "https://proto.example/support";
  h.app_version = "1.0";
  h.default_dir_name = "{autopf}\\Proto App";
  h.default_group_name = "Proto App";
  h.base_filename = "setup";
  h.uninstall_files_dir = "{app}";
  h.privileges = 2;
  h.min_nt_major = 6;
  h.min_nt_minor = 1;
  h.min_nt_build = 7601;
  h.options = {"DisableStartupPrompt", "CreateAppDir"};
  s.languages = {{"english", "English", 0x0409}};
}

FixtureSpec minimal(uint32_t version, bool unicode) {
  FixtureSpec s;
  s.version = version;
  s.unicode = unicode;
  // The method follows the version: 4.1.4 gets Zlib, 4.1.5 and later get Lzma1.
  s.setup1 = version >= V(4, 1, 5) ? InnoMethod::Lzma1 : InnoMethod::Zlib;
  base_header(s);
  InnoFileSpec f;
  f.destination = "{app}\\hello.txt";
  f.source = "hello.txt";
  f.flags = {"IgnoreVersion"};
  s.files = {f};
  s.payloads = {{text_bytes("Hello from Proto App, the minimal fixture.")}};
  return s;
}

// Starts from minimal, then replaces its options, files and payloads whole rather than adding to
// them. Entries refer to each other by name or position, so change both ends together.
FixtureSpec full(uint32_t version, bool unicode) {
  FixtureSpec s = minimal(version, unicode);
  InnoHeaderSpec& h = s.header;
  h.options = {"DisableStartupPrompt", "CreateAppDir", "AlwaysRestart", "CloseApplications"};
  h.architectures_allowed_flags = {"x64"};
  h.architectures_64bit_flags = {"x64"};
  h.architectures_allowed = "x64";
  h.architectures_install_in_64bit_mode = "x64";
  h.license_text = "Licence text.";
  s.messages = 1;
  s.permissions = {std::string(20, '\x01')};
  // Fields of later versions, stored only where the version has them.
  h.close_applications_filter_excludes = "*.log";
  if (version >= V(6, 5, 0)) {
    s.issig_keys = 2;
    h.seven_zip_library_name = "is7z.dll";
  }
  s.types = {{"full", "Full installation", 0, false}};
  InnoComponentSpec c;
  c.name = "main";
  c.description = "Main files";
  c.types = "full";
  c.flags = {"Fixed"};
  // The sizes of hello.txt (42 bytes) and tool.exe (1026) added up; keep it in step with those
  // payloads. helper.dll, which goes to {tmp}, is not counted.
  c.size = 1068;
  s.components = {c};
  InnoTaskSpec t;
  t.name = "desktopicon";
  t.description = "Create a desktop icon";
  t.group_description = "Additional icons:";
  t.flags = {"Unchecked"};
  s.tasks = {t};
  InnoDirSpec d;
  d.name = "{app}\\data";
  d.flags = {"AlwaysUninstall"};
  d.permission = 0;
  s.dirs = {d};

  InnoFileSpec unins;
  unins.destination = "{app}\\unins000.exe";
  // No payload has this index: the entry has neither stored data nor a source name.
  unins.data_index = 0xFFFFFFFFu;
  unins.flags = {"OverwriteSameVersion"};
  unins.file_type = 1;
  InnoFileSpec hello;
  hello.source = "hello.txt";
  hello.destination = "{app}\\hello.txt";
  hello.flags = {"IgnoreVersion"};
  hello.data_index = 0;
  InnoFileSpec tool;
  tool.source = "tool.exe";
  tool.destination = "{app}\\tool.exe";
  tool.flags = {"IgnoreVersion"};
  tool.data_index = 1;
  InnoFileSpec helper;
  helper.source = "helper.dll";
  helper.destination = "{tmp}\\helper.dll";
  helper.flags = {"DeleteAfterInstall"};
  helper.data_index = 2;
  // data_index is a position in payloads, not in files: hello is the second file but uses payload
  // 0.
  s.files = {unins, hello, tool, helper};
  s.payloads = {{text_bytes("Hello from Proto App! This is hello.txt.\r\n")},
                {program_bytes(1026, 7)},
                {program_bytes(512, 11)}};

  InnoIconSpec icon;
  icon.name = "{group}\\Proto App";
  icon.filename = "{app}\\tool.exe";
  icon.conditions.tasks = "desktopicon";
  s.icons = {icon};
  InnoIniSpec ini;
  ini.filename = "{app}\\proto.ini";
  ini.section = "Settings";
  ini.key = "Path";
  ini.value = "{app}";
  ini.flags = {"UninsDeleteEntry"};
  s.ini = {ini};
  InnoRegistrySpec reg;
  reg.root = 0x80000001u;
  reg.subkey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  reg.value_name = "ProtoApp";
  // The data is encoded here, so it must use the same unicode choice as the spec.
  reg.data = inno_encode_text("\"{app}\\tool.exe\"", unicode);
  reg.type = 1;
  reg.flags = {"UninsDeleteValue"};
  s.registry = {reg};
  s.install_deletes = {{"{app}\\old.dll", {}, 0}};
  s.uninstall_deletes = {{"{app}\\cache", {}, 1}};
  InnoRunSpec run;
  run.filename = "{app}\\tool.exe";
  run.parameters = "/quiet";
  run.flags = {"PostInstall"};
  s.run = {run};
  InnoRunSpec unrun;
  unrun.filename = "{app}\\tool.exe";
  unrun.parameters = "/uninstall";
  unrun.run_once_id = "ProtoUninstall";
  s.uninstall_run = {unrun};
  s.compiled_code = compiled_code();
  return s;
}

FixtureSpec many(uint32_t version, bool unicode) {
  FixtureSpec s = minimal(version, unicode);
  s.files.clear();
  s.payloads.clear();
  // File and payload are pushed together, so index i names the same item in both lists.
  for (uint32_t i = 0; i < 6000; ++i) {
    std::string name = i < 300    ? "pkg" + std::to_string(i) + ".msi"
                       : i < 900  ? "tool" + std::to_string(i) + ".exe"
                       : i < 1200 ? "script" + std::to_string(i) + ".ps1"
                                  : "file" + std::to_string(i) + ".txt";
    InnoFileSpec f;
    f.source = name;
    f.destination = "{app}\\" + name;
    f.data_index = i;
    s.files.push_back(f);
    s.payloads.push_back({text_bytes("entry " + std::to_string(i))});
  }
  for (uint32_t i = 6000; i < 25000; ++i) {
    InnoFileSpec f;
    f.source = "copy" + std::to_string(i) + ".txt";
    f.destination = "{app}\\copies\\copy" + std::to_string(i) + ".txt";
    // Maps each copy to one of payloads 1200 to 5999, the .txt ones, so no .msi, .exe or .ps1
    // payload is shared. For i = 6000 this gives 1200 + 1200 = 2400.
    f.data_index = 1200 + i % 4800;
    s.files.push_back(f);
  }
  s.solid = true;
  return s;
}

FixtureSpec bulk(uint32_t version, bool unicode) {
  FixtureSpec s = minimal(version, unicode);
  s.files.clear();
  s.payloads.clear();
  for (uint32_t i = 0; i < 10; ++i) {
    std::string name = "bulk" + std::to_string(i) + ".bin";
    InnoFileSpec f;
    f.source = name;
    f.destination = "{app}\\" + name;
    f.data_index = i;
    s.files.push_back(f);
    InnoBytes b = program_bytes(2u << 20, 100 + i);
    // Every third byte becomes one of seven letters in a fixed cycle, so the data compresses in
    // part. The cycle starts at k = 0, which turns the M from program_bytes into an a.
    for (size_t k = 0; k < b.size(); k += 3) b[k] = static_cast<uint8_t>('a' + k % 7);
    s.payloads.push_back({std::move(b)});
  }
  return s;
}

}  // namespace

FixtureSpec inno_preset(std::string_view name, uint32_t version, bool unicode) {
  if (name == "minimal") return minimal(version, unicode);
  if (name == "many") return many(version, unicode);
  if (name == "bulk") return bulk(version, unicode);
  // Any name not matched above ends up here, not just "full".
  return full(version, unicode);
}

void inno_set_call_filter(FixtureSpec& spec) {
  // Payload 0 is skipped because in full it is text, while 1 and 2 hold program bytes. A spec with
  // one payload, such as minimal, stays unchanged.
  for (size_t i = 1; i < spec.payloads.size() && i < 3; ++i) {
    spec.payloads[i].flags.push_back("CallInstructionOptimized");
  }
}

void inno_set_encrypted(FixtureSpec& spec) {
  spec.header.options.push_back("Password");
  spec.header.options.push_back("EncryptionUsed");
  // Marks the payloads present now; one added later stays unmarked, so fill the list first.
  for (auto& p : spec.payloads) p.flags.push_back("ChunkEncrypted");
}

void inno_set_extra_file_flag(FixtureSpec& spec) {
  spec.extra_file_flags = 1;
  for (auto& f : spec.files) {
    // Of the presets only full has a file with exactly this source.
    if (f.source == "tool.exe") f.extra_flag = true;
  }
}

}  // namespace tarnsight::testing
