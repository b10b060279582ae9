/*
 * Replaces the brace constants in setup texts with typical Windows paths, placeholders or custom
 * messages. One recursive scanner does the work: it finds each balanced pair of braces and tries a
 * message, then a fixed name, then an environment variable, and otherwise writes the constant back
 * as it was. The application folder and group name may hold constants themselves, so they are
 * expanded through the same scanner and remembered in the context. A depth limit ends circular
 * references, and a size limit bounds each output. The context should be complete before the first
 * expansion, as remembered values are not refreshed.
 */
#include "families/inno/consts.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

#include "base/number_text.h"
#include "model/classify.h"

namespace tarnsight::inno {

namespace {

// Changes only A to Z and leaves all other bytes alone, so UTF-8 text stays valid and keeps its
// length, whatever the locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Appends while the output stays within the limit; a piece that would pass it
// is cut at a character boundary, "…" is appended and the output is closed.
struct Output {
  // Holds at most kExpansionLimit bytes plus the ellipsis. Once `full` is set, later pieces are
  // dropped, and the scanning loops use it to stop early.
  std::string text;
  bool full = false;

  void add(std::string_view piece) {
    if (full) return;
    if (text.size() + piece.size() <= kExpansionLimit) {
      text.append(piece);
      return;
    }
    // Can't wrap around, since an open output is never longer than the limit. The piece is longer
    // than `room`, so reading the byte at `cut` stays inside it.
    size_t room = kExpansionLimit - text.size();
    // Moves back while the first byte left out is a UTF-8 continuation byte. With room for 5 bytes
    // and a two-byte character at 4 and 5, the cut goes to 4 and the character is dropped whole.
    size_t cut = room;
    while (cut > 0 && (static_cast<uint8_t>(piece[cut]) & 0xC0) == 0x80) --cut;
    text.append(piece.substr(0, cut));
    text.append("\u2026");
    full = true;
  }
};

// One entry for each distinct answer, not for each name: several spellings in the table below
// share an entry, and value_of gives the text for it.
enum class Fixed {
  Sd,
  Win,
  Sys,
  SysWow64,
  SysNative,
  Fonts,
  Cmd,
  Tmp,
  Pf,
  Pf32,
  Pf64,
  Cf,
  Cf32,
  Cf64,
  Dao,
  UserPf,
  UserCf,
  AutoPf,
  AutoCf,
  LocalAppData,
  UserAppData,
  CommonAppData,
  AutoAppData,
  UserDocs,
  CommonDocs,
  AutoDocs,
  UserDesktop,
  CommonDesktop,
  AutoDesktop,
  UserStartMenu,
  CommonStartMenu,
  AutoStartMenu,
  UserPrograms,
  CommonPrograms,
  AutoPrograms,
  UserStartup,
  CommonStartup,
  AutoStartup,
  AdminTools,
  Favorites,
  UserTemplates,
  CommonTemplates,
  AutoTemplates,
  SendTo,
  QuickLaunch,
  DotNet,
  App,
  UninstallExe,
  GroupName,
  Group,
  Src,
  SrcExe,
  Log,
  Hwnd,
  UserName,
  ComputerName,
  Language
};

// Built on first use and kept. Keys are lower case, so a name must be lowered before the lookup.
// expand_at looks up only names of 2 to 16 characters, which fits the shortest ("sd") and the
// longest ("commonadmintools"); a longer key would never be found without raising that bound.
const std::unordered_map<std::string_view, Fixed>& names() {
  static const std::unordered_map<std::string_view, Fixed> table = {
      {"sd", Fixed::Sd},
      {"win", Fixed::Win},
      {"windir", Fixed::Win},
      {"sys", Fixed::Sys},
      {"syswow64", Fixed::SysWow64},
      {"sysnative", Fixed::SysNative},
      {"fonts", Fixed::Fonts},
      {"cmd", Fixed::Cmd},
      {"tmp", Fixed::Tmp},
      {"pf", Fixed::Pf},
      {"commonpf", Fixed::Pf},
      {"pf32", Fixed::Pf32},
      {"commonpf32", Fixed::Pf32},
      {"pf64", Fixed::Pf64},
      {"commonpf64", Fixed::Pf64},
      {"cf", Fixed::Cf},
      {"commoncf", Fixed::Cf},
      {"cf32", Fixed::Cf32},
      {"commoncf32", Fixed::Cf32},
      {"cf64", Fixed::Cf64},
      {"commoncf64", Fixed::Cf64},
      {"dao", Fixed::Dao},
      {"userpf", Fixed::UserPf},
      {"usercf", Fixed::UserCf},
      {"autopf", Fixed::AutoPf},
      {"autocf", Fixed::AutoCf},
      {"localappdata", Fixed::LocalAppData},
      {"userappdata", Fixed::UserAppData},
      {"commonappdata", Fixed::CommonAppData},
      {"autoappdata", Fixed::AutoAppData},
      {"mydocs", Fixed::UserDocs},
      {"userdocs", Fixed::UserDocs},
      {"commondocs", Fixed::CommonDocs},
      {"autodocs", Fixed::AutoDocs},
      {"userdesktop", Fixed::UserDesktop},
      {"commondesktop", Fixed::CommonDesktop},
      {"autodesktop", Fixed::AutoDesktop},
      {"userstartmenu", Fixed::UserStartMenu},
      {"commonstartmenu", Fixed::CommonStartMenu},
      {"autostartmenu", Fixed::AutoStartMenu},
      {"userprograms", Fixed::UserPrograms},
      {"commonprograms", Fixed::CommonPrograms},
      {"autoprograms", Fixed::AutoPrograms},
      {"userstartup", Fixed::UserStartup},
      {"commonstartup", Fixed::CommonStartup},
      {"autostartup", Fixed::AutoStartup},
      {"useradmintools", Fixed::AdminTools},
      {"autoadmintools", Fixed::AdminTools},
      {"commonadmintools", Fixed::AdminTools},
      {"userfavorites", Fixed::Favorites},
      {"autofavorites", Fixed::Favorites},
      {"commonfavorites", Fixed::Favorites},
      {"usertemplates", Fixed::UserTemplates},
      {"commontemplates", Fixed::CommonTemplates},
      {"autotemplates", Fixed::AutoTemplates},
      {"sendto", Fixed::SendTo},
      {"usersendto", Fixed::SendTo},
      {"quicklaunch", Fixed::QuickLaunch},
      {"userquicklaunch", Fixed::QuickLaunch},
      {"dotnet11", Fixed::DotNet},
      {"dotnet20", Fixed::DotNet},
      {"dotnet40", Fixed::DotNet},
      {"dotnet2032", Fixed::DotNet},
      {"dotnet2064", Fixed::DotNet},
      {"dotnet4032", Fixed::DotNet},
      {"dotnet4064", Fixed::DotNet},
      {"app", Fixed::App},
      {"uninstallexe", Fixed::UninstallExe},
      {"groupname", Fixed::GroupName},
      {"group", Fixed::Group},
      {"src", Fixed::Src},
      {"srcexe", Fixed::SrcExe},
      {"log", Fixed::Log},
      {"hwnd", Fixed::Hwnd},
      {"wizardhwnd", Fixed::Hwnd},
      {"username", Fixed::UserName},
      {"computername", Fixed::ComputerName},
      {"language", Fixed::Language}};
  return table;
}

// Which constants an expansion replaces.
enum class Scope { All, MessagesOnly };

std::string expand_at(std::string_view text, const ConstantContext& c, int depth,
                      Scope scope = Scope::All);

// Remembers the expanded folder or group name, one slot for each depth, because the depth decides
// how much nesting is still expanded. Depths 1 to 5 arrive here. A folder that names {app} itself
// fills one slot after another until the depth limit; without the slots, several such references
// in it would multiply the work at each level.
const std::string& memo(const ConstantContext& c, bool app, int depth) {
  auto& slot = app ? c.app_memo[depth] : c.group_memo[depth];
  if (!slot) slot = expand_at(app ? c.app_dir : c.group_name, c, depth);
  return *slot;
}

// The end of the piece of a {cm:} constant's text that starts at `from`: the
// next comma outside embedded constants, or the end of the text.
size_t piece_end(std::string_view body, size_t from) {
  // For "a,{cm:B,c},d" the piece from 0 ends at 1, and the one from 2 ends at 10, as the comma
  // inside the embedded constant is passed over. A doubled brace is a literal one and opens
  // nothing. An embedded constant that is never closed takes the rest of the text.
  size_t i = from;
  while (i < body.size() && body[i] != ',') {
    if (body[i] != '{') {
      ++i;
    } else if (i + 1 < body.size() && body[i + 1] == '{') {
      i += 2;
    } else {
      int nesting = 0;
      for (; i < body.size(); ++i) {
        if (body[i] == '{') ++nesting;
        if (body[i] == '}' && --nesting == 0) break;
      }
      if (i < body.size()) ++i;
    }
  }
  return i;
}

// A {cm:} argument with its %xx escapes (",", "|", "}" and "%" are written
// %2c, %7c, %7d and %25) made characters; none when a "%" starts no escape.
std::optional<std::string> unescaped_argument(std::string_view arg) {
  std::string out;
  for (size_t i = 0; i < arg.size(); ++i) {
    if (arg[i] != '%') {
      out.push_back(arg[i]);
      continue;
    }
    // Both digits must exist: "%2" at the end of the argument makes the whole argument invalid.
    // "a%2cb" becomes "a,b".
    const int high = i + 2 < arg.size() ? hex_digit(arg[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit(arg[i + 2]) : -1;
    if (low < 0) return std::nullopt;
    const int ch = high * 16 + low;
    // The number is taken as a Unicode code point and written as UTF-8, so values from 0x80 need
    // two bytes: %e9 becomes C3 A9.
    if (ch < 0x80) {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
      out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
    // Passes the two digits; the loop's own step passes the percent sign.
    i += 2;
  }
  return out;
}

// {cm:Name,arg1,…} as Setup shows it: the message of that name with %1 to %9
// its arguments (each expanded in turn, within the same scope) and %% one
// percent sign. False, and nothing written, for an unknown name or an
// argument Setup would refuse.
bool expand_message(std::string_view body, const ConstantContext& c, int depth, Scope scope,
                    Output& out) {
  // The name ends at the first comma and is looked up in lower case, the form in which
  // set_custom_message stores it.
  size_t end = piece_end(body, 0);
  const auto found = c.messages.find(ascii_lower(body.substr(0, end)));
  if (found == c.messages.end()) return false;
  std::array<std::string, 9> args;
  size_t count = 0;
  // `end` is on a comma whenever the loop goes on, so "Name," yields one empty argument. Arguments
  // after the ninth are ignored, as only %1 to %9 can refer to them.
  while (end < body.size() && count < args.size()) {
    const size_t from = end + 1;
    end = piece_end(body, from);
    // The split comes before the unescaping, so an escaped comma stays inside its argument.
    // Constants are expanded last, and may therefore have been written with escapes.
    auto arg = unescaped_argument(body.substr(from, end - from));
    if (!arg) return false;
    // The extra depth bounds messages nested in arguments of other messages.
    args[count++] = expand_at(*arg, c, depth + 1, scope);
  }
  // From here on nothing can fail, which keeps the promise that a refused constant writes nothing.
  const std::string_view value = found->second;
  size_t i = 0;
  while (i < value.size() && !out.full) {
    const size_t percent = value.find('%', i);
    if (percent == std::string_view::npos) {
      out.add(value.substr(i));
      break;
    }
    out.add(value.substr(i, percent - i));
    const char next = percent + 1 < value.size() ? value[percent + 1] : '\0';
    // A number without an argument stays visible: "%1 of %2" with the single argument 5 gives "5
    // of %2". Inserted arguments are not searched for percent signs again.
    if (next >= '1' && next <= '9' && static_cast<size_t>(next - '1') < count) {
      out.add(args[static_cast<size_t>(next - '1')]);
      i = percent + 2;
    } else {
      out.add("%");
      // After "%%" both signs are passed. Otherwise only the sign is, and the character behind it
      // is copied as plain text in the next round.
      i = percent + (next == '%' ? 2 : 1);
    }
  }
  return true;
}

// Gives the text for one constant, assuming Windows on drive C:. Paths below a user's profile are
// written with environment variables, and values known only while Setup runs become descriptions
// in angle brackets. The install mode in the context decides the constants that depend on it.
std::string value_of(Fixed f, const ConstantContext& c, int depth) {
  const bool all = c.all_users;
  const bool x64 = c.in_64bit_mode;
  switch (f) {
    case Fixed::Sd:
      return "C:";
    case Fixed::Win:
      return "C:\\Windows";
    case Fixed::Sys:
      // A 32-bit process is redirected from System32 to SysWOW64 on 64-bit Windows, so the folder
      // depends on the install mode.
      return x64 ? "C:\\Windows\\System32" : "C:\\Windows\\SysWOW64";
    case Fixed::SysWow64:
      return "C:\\Windows\\SysWOW64";
    case Fixed::SysNative:
      return "C:\\Windows\\System32";
    case Fixed::Fonts:
      return "C:\\Windows\\Fonts";
    case Fixed::Cmd:
      return "C:\\Windows\\System32\\cmd.exe";
    case Fixed::Tmp:
      return "%Temp%\\is-<random>.tmp";
    case Fixed::Pf:
      return x64 ? "C:\\Program Files" : "C:\\Program Files (x86)";
    case Fixed::Pf32:
      return "C:\\Program Files (x86)";
    case Fixed::Pf64:
      return "C:\\Program Files";
    case Fixed::Cf:
      return x64 ? "C:\\Program Files\\Common Files" : "C:\\Program Files (x86)\\Common Files";
    case Fixed::Cf32:
      return "C:\\Program Files (x86)\\Common Files";
    case Fixed::Cf64:
      return "C:\\Program Files\\Common Files";
    case Fixed::Dao:
      return "C:\\Program Files (x86)\\Common Files\\Microsoft Shared\\DAO";
    case Fixed::UserPf:
      return "%LocalAppData%\\Programs";
    case Fixed::UserCf:
      return "%LocalAppData%\\Programs\\Common";
    case Fixed::AutoPf:
      // The auto constants follow the install scope: the shared folder for all users, otherwise
      // the one in the user's profile.
      return all ? value_of(Fixed::Pf, c, depth) : value_of(Fixed::UserPf, c, depth);
    case Fixed::AutoCf:
      return all ? value_of(Fixed::Cf, c, depth) : value_of(Fixed::UserCf, c, depth);
    case Fixed::LocalAppData:
      return "%LocalAppData%";
    case Fixed::UserAppData:
      return "%AppData%";
    case Fixed::CommonAppData:
      return "C:\\ProgramData";
    case Fixed::AutoAppData:
      return all ? "C:\\ProgramData" : "%AppData%";
    case Fixed::UserDocs:
      return "%UserProfile%\\Documents";
    case Fixed::CommonDocs:
      return "C:\\Users\\Public\\Documents";
    case Fixed::AutoDocs:
      return all ? "C:\\Users\\Public\\Documents" : "%UserProfile%\\Documents";
    case Fixed::UserDesktop:
      return "%UserProfile%\\Desktop";
    case Fixed::CommonDesktop:
      return "C:\\Users\\Public\\Desktop";
    case Fixed::AutoDesktop:
      return desktop_folder(all);
    case Fixed::UserStartMenu:
      return "%AppData%\\Microsoft\\Windows\\Start Menu";
    case Fixed::CommonStartMenu:
      return "C:\\ProgramData\\Microsoft\\Windows\\Start Menu";
    case Fixed::AutoStartMenu:
      return start_menu_folder(all);
    case Fixed::UserPrograms:
      return start_menu_programs_folder(false);
    case Fixed::CommonPrograms:
      return start_menu_programs_folder(true);
    case Fixed::AutoPrograms:
      return start_menu_programs_folder(all);
    case Fixed::UserStartup:
      return startup_folder(false);
    case Fixed::CommonStartup:
      return startup_folder(true);
    case Fixed::AutoStartup:
      return startup_folder(all);
    case Fixed::AdminTools:
      return start_menu_programs_folder(all) + "\\Administrative Tools";
    case Fixed::Favorites:
      return "%UserProfile%\\Favorites";
    case Fixed::UserTemplates:
      return "%AppData%\\Microsoft\\Windows\\Templates";
    case Fixed::CommonTemplates:
      return "C:\\ProgramData\\Microsoft\\Windows\\Templates";
    case Fixed::AutoTemplates:
      return all ? "C:\\ProgramData\\Microsoft\\Windows\\Templates"
                 : "%AppData%\\Microsoft\\Windows\\Templates";
    case Fixed::SendTo:
      return "%AppData%\\Microsoft\\Windows\\SendTo";
    case Fixed::QuickLaunch:
      return "%AppData%\\Microsoft\\Internet Explorer\\Quick Launch";
    case Fixed::DotNet:
      // The seven .NET names share this answer, so the version and bitness in the name are not
      // shown.
      return "C:\\Windows\\Microsoft.NET\\Framework\\<version>";
    case Fixed::App:
      // One level deeper, because the folder's own text is expanded in turn. This step is what
      // brings a folder that refers to itself to the depth limit.
      return memo(c, true, depth + 1);
    case Fixed::UninstallExe:
      return memo(c, true, depth + 1) + "\\unins000.exe";
    case Fixed::GroupName:
      return memo(c, false, depth + 1);
    case Fixed::Group:
      return start_menu_programs_folder(all) + "\\" + memo(c, false, depth + 1);
    case Fixed::Src:
      return "<folder the installer runs from>";
    case Fixed::SrcExe:
      return "<the installer itself>";
    case Fixed::Log:
      return "<setup log file>";
    case Fixed::Hwnd:
      return "<window handle>";
    case Fixed::UserName:
      return "<user name>";
    case Fixed::ComputerName:
      return "<computer name>";
    case Fixed::Language:
      return "<setup language>";
  }
  // Reached only by a value outside the enum, since every entry returns above.
  return {};
}

std::string expand_at(std::string_view text, const ConstantContext& c, int depth, Scope scope) {
  Output out;
  // At the fifth level the text is taken as it stands, braces included, so circular references
  // end. It still goes through Output and is cut like any other.
  if (depth >= 5) {
    out.add(text);
    return std::move(out.text);
  }
  size_t i = 0;
  while (i < text.size() && !out.full) {
    size_t brace = text.find('{', i);
    if (brace == std::string_view::npos) {
      out.add(text.substr(i));
      break;
    }
    out.add(text.substr(i, brace - i));
    // A single brace as the last character opens nothing and is kept.
    if (brace + 1 >= text.size()) {
      out.add("{");
      break;
    }
    if (text[brace + 1] == '{') {
      // A doubled brace means one literal brace. When only messages are replaced it stays doubled,
      // so that a later full expansion still reads it as a literal.
      out.add(scope == Scope::All ? "{" : "{{");
      i = brace + 2;
      continue;
    }
    // Looks for the matching brace, not the next one: in "{cm:A,{app}}" the constant ends at the
    // second closing brace.
    size_t j = brace + 1;
    int nesting = 1;
    for (; j < text.size(); ++j) {
      if (text[j] == '{') ++nesting;
      if (text[j] == '}' && --nesting == 0) break;
    }
    // With no matching brace, everything from the opening one is copied unchanged, including any
    // complete constants inside it.
    if (j >= text.size()) {
      out.add(text.substr(brace));
      break;
    }
    std::string_view name = text.substr(brace + 1, j - brace - 1);
    // Set before the branches below, so that each of them can continue with the scan already
    // behind the constant.
    i = j + 1;
    // An unknown or refused message falls through and is written back with its braces. The "cm:"
    // prefix must be lower case, although the message name after it may be in any case.
    if (name.starts_with("cm:") && expand_message(name.substr(3), c, depth, scope, out)) continue;
    if (scope == Scope::All && name.size() >= 2 && name.size() <= 16) {
      auto it = names().find(ascii_lower(name));
      if (it != names().end()) {
        out.add(value_of(it->second, c, depth));
        continue;
      }
    }
    if (scope == Scope::All && !name.empty() && name.front() == '%') {
      std::string_view env = name.substr(1);
      // The text after "|" is the default for an unset variable and is dropped: {%PATH|none}
      // becomes %PATH%.
      env = env.substr(0, env.find('|'));
      out.add("%");
      out.add(env);
      out.add("%");
      continue;
    }
    // Constants with no value here, such as {code:...}, stay readable in the output. Anything
    // nested inside them is copied too, not expanded.
    out.add("{");
    out.add(name);
    out.add("}");
  }
  // A member of a local object isn't moved on return by itself; without std::move the text would
  // be copied.
  return std::move(out.text);
}

}  // namespace

std::string expand_inno_constants(std::string_view text, const ConstantContext& context) {
  return expand_at(text, context, 0);
}

std::string expand_custom_messages(std::string_view text, const ConstantContext& context) {
  // A quick way out for the common case. Such a text comes back whole, without the cut at
  // kExpansionLimit. The search is for lower case, like the prefix test in expand_at.
  if (text.find("{cm:") == std::string_view::npos) return std::string(text);
  return expand_at(text, context, 0, Scope::MessagesOnly);
}

void set_custom_message(ConstantContext& context, std::string_view name, std::string_view value) {
  // A few bytes past the limit, so that an expansion of a longer value still
  // runs over it and ends in an ellipsis.
  size_t cut = std::min(value.size(), kExpansionLimit + 4);
  while (cut < value.size() && cut > 0 && (static_cast<uint8_t>(value[cut]) & 0xC0) == 0x80) --cut;
  // Stored under the lower-case name, so names that differ only in case share one entry and the
  // last value set wins. The cut was moved back to a character boundary, so the stored value
  // doesn't end inside a character.
  context.messages[ascii_lower(name)] = std::string(value.substr(0, cut));
}

// Tells whether the text holds a constant whose value is settled only when Setup runs, such as a
// script call or a registry lookup. Upper and lower case count alike, and the prefix may be
// anywhere in the text, also nested in another constant.
bool has_runtime_constant(std::string_view text) {
  std::string lower = ascii_lower(text);
  for (std::string_view key : {"{code:", "{reg:", "{param:", "{ini:"}) {
    if (lower.find(key) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tarnsight::inno
