/*
 * Checks how command lines, registry keys and file paths are mapped to a change category and a
 * short text. Each table pairs inputs with exact results, and a loop runs the rows and prints the
 * input of a failing one. A command can match several rules and gives a list of pairs, while a
 * registry key or a file path gives one pair or nothing. The last test feeds the paths built by
 * the folder helpers back into the path classifier, so both have to agree on the folder names.
 */
#include "model/classify.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnsight {
namespace {

using C = ChangeCategory;

// Matching ignores letter case and looks for text anywhere in the command instead of parsing it:
// "misc create x" contains "sc create", so even an echo line yields Service. Spacing counts as
// well, since "msiexec -x" yields nothing while "msiexec -x app.msi" is an uninstall. The row with
// /x and a closing /i gives the uninstall pair alone.
TEST(Classify, CommandRulesAppendInTableOrder) {
  const struct {
    std::string_view command;
    // An empty list means that no rule matched, as for "shutdown /s", which turns the PC off
    // without restarting it.
    std::vector<CategoryText> expected;
  } cases[] = {
      {"SCHTASKS /Create /TN Update /TR app.exe", {{C::ScheduledTask, "creates a scheduled task"}}},
      {"powershell -c \"Invoke-WebRequest https://example.invalid/s.msi -OutFile s.msi; "
       "msiexec /i s.msi\"",
       {{C::Downloads, "downloads from the network"},
        {C::RunsCode, "runs another Windows Installer package"}}},
      {"msiexec /x app.msi /i", {{C::RemovesSoftware, "uninstalls a Windows Installer product"}}},
      {"msiexec.exe /package a.msi", {{C::RunsCode, "runs another Windows Installer package"}}},
      {"msiexec -x", {}},  // "-x " includes its trailing space
      {"msiexec -x app.msi", {{C::RemovesSoftware, "uninstalls a Windows Installer product"}}},
      {"cmd /c echo misc create x", {{C::Service, "creates a service"}}},
      {"sc.exe create Svc binPath= x", {{C::Service, "creates a service"}}},
      {"shutdown /s", {}},
      {"shutdown -r -t 0", {{C::Reboot, "restarts the PC"}}},
      {"netsh advfirewall firewall add rule name=x", {{C::Firewall, "adds a firewall rule"}}},
      {"netsh firewall show state", {}},
      {"certutil -addstore Root ca.cer", {{C::RootCertificate, "adds a trusted root certificate"}}},
      {"Import-Certificate -FilePath a.cer -CertStoreLocation Cert:\\LocalMachine\\Root",
       {{C::RootCertificate, "adds a trusted root certificate"}}},
      {"Add-MpPreference -ExclusionPath C:\\x",
       {{C::DefenderExclusion, "adds a Microsoft Defender exclusion"}}},
      {"net user bob pw /add", {{C::UserAccount, "creates a user account"}}},
      {"icacls C:\\x /grant Everyone:F", {{C::Permissions, "changes file permissions"}}},
      {"regsvr32 /s x.dll", {{C::ComRegistration, "registers a COM server (regsvr32)"}}},
      {"rundll32 setupapi,InstallHinfSection DefaultInstall 128 x.inf",
       {{C::Driver, "installs a driver"}}},
      {"setx PATH \"%PATH%;C:\\x\"", {{C::Environment, "changes PATH"}}},
      {"reg add HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v x",
       {{C::StartsAtSignIn, "adds a Run key (reg add)"}}},
      {"wevtutil im app.man", {{C::Other, "registers an event log manifest"}}},
      {"bcdedit /set testsigning on", {{C::Other, "changes boot configuration (bcdedit)"}}},
      // Several rules at once, each adding its pair in table order.
      {"schtasks /create /tr \"sc create x\" & regsvr32 a.dll & bcdedit & shutdown /r",
       {{C::ScheduledTask, "creates a scheduled task"},
        {C::Service, "creates a service"},
        {C::ComRegistration, "registers a COM server (regsvr32)"},
        {C::Other, "changes boot configuration (bcdedit)"},
        {C::Reboot, "restarts the PC"}}},
      {"", {}},
      {"notepad.exe readme.txt", {}},
  };
  // Vectors compare element by element, so a missing pair, an extra one, another order or a
  // changed word fails the row.
  for (const auto& c : cases) EXPECT_EQ(classify_command(c.command), c.expected) << c.command;
}

// Narrow rules have to win over broad ones: a key below Services normally names a service, yet
// event log sources and the SharedAccess firewall policy under the same parent get results of
// their own. The service name is the component directly below Services, so MySvc\Parameters still
// reports 'MySvc'. Run works the other way round: it has to be the last component, and Run\Sub
// matches nothing. RunOnceEx does accept a subkey and shows its name, here '0001'.
TEST(Classify, RegistryKeyRules) {
  const struct {
    // Short and long root names both occur. Some rules depend on the root: Environment holds user
    // variables under HKCU or HKEY_CURRENT_USER, but the same key under HKLM matches nothing.
    std::string_view root;
    // Removing Wow6432Node takes more than one pass: Software\Wow6432\WOW6432NodeNode\Classes\.log
    // loses \WOW6432Node, which joins the rest into Software\Wow6432Node\Classes\.log, and the
    // next removal leaves Software\Classes\.log. A Wow6432Node at the very start has no backslash
    // before it and stays, so that HKCR row expects nothing.
    std::string_view key;
    // nullopt means the key comes without a value name. The Run rule still matches then and shows
    // the name as ''. Other rules turn on the value name, such as AppInit_DLLs and URL Protocol,
    // and compare it without regard to case.
    std::optional<std::string_view> value;
    // nullopt means that no rule matched. That differs from the category Other, which still
    // carries a text, as for an event log source. App Paths keys expect nullopt both with and
    // without a value name.
    std::optional<CategoryText> expected;
  } cases[] = {
      {"HKLM", "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", "Updater",
       CategoryText{C::StartsAtSignIn, "startup entry 'Updater' (Run)"}},
      {"HKLM", "Software\\Microsoft\\Windows\\CurrentVersion\\Run", std::nullopt,
       CategoryText{C::StartsAtSignIn, "startup entry '' (Run)"}},
      {"HKLM", "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnceEx\\0001", "x",
       CategoryText{C::StartsAtSignIn, "startup entry 'x' (0001)"}},
      {"HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run", "a",
       CategoryText{C::StartsAtSignIn, "startup entry 'a' (Run)"}},
      {"HKLM", "Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Sub", "x", std::nullopt},
      {"HKLM", "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{X}", "DisplayName",
       CategoryText{C::UninstallEntry, "Add/Remove Programs entry"}},
      {"HKLM", "Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved", "{X}",
       CategoryText{C::ShellExtension, "Explorer shell extension"}},
      {"HKLM",
       "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\{X}",
       std::nullopt, CategoryText{C::BrowserExtension, "Internet Explorer browser helper object"}},
      {"HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tool.exe", "Path",
       std::nullopt},
      {"HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tool.exe", std::nullopt,
       std::nullopt},
      {"HKLM", "Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", "Userinit",
       CategoryText{C::StartsAtSignIn, "Winlogon 'Userinit' (runs at every sign-in)"}},
      {"HKLM", "Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify\\x", "DLLName",
       CategoryText{C::StartsAtSignIn, "Winlogon 'DLLName' (runs at every sign-in)"}},
      // Winlogon without its conditions goes on to the later rules and matches none.
      {"HKLM", "Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", "Other", std::nullopt},
      {"HKLM",
       "Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\calc.exe",
       "Debugger", CategoryText{C::Other, "Image File Execution Options for 'calc.exe'"}},
      {"HKLM", "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows", "appinit_dlls",
       CategoryText{C::Other, "AppInit_DLLs (loads a DLL into every GUI process)"}},
      {"HKLM", "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows", "Load", std::nullopt},
      {"HKLM", "Software\\Microsoft\\Active Setup\\Installed Components\\{X}", "StubPath",
       CategoryText{C::StartsAtSignIn, "Active Setup component (runs once per user at sign-in)"}},
      {"HKLM", "System\\CurrentControlSet\\Services\\MySvc\\Parameters", "x",
       CategoryText{C::Service, "service registry key 'MySvc'"}},
      {"HKLM", "System\\CurrentControlSet\\Services\\EventLog\\Application\\MyApp", std::nullopt,
       CategoryText{C::Other, "event log source 'MyApp'"}},
      {"HKLM", "System\\CurrentControlSet\\Services\\EventLog\\Application\\", std::nullopt,
       CategoryText{C::Other, "event log source ''"}},
      {"HKLM",
       "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\Rules", "r1",
       CategoryText{C::Firewall, "Windows Firewall rule (registry)"}},
      {"HKLM", "System\\CurrentControlSet\\Control\\Session Manager\\Environment", "Path",
       CategoryText{C::Environment, "system environment variable 'Path'"}},
      {"HKCU", "Environment", "PATH",
       CategoryText{C::Environment, "user environment variable 'PATH'"}},
      {"HKEY_CURRENT_USER", "Environment\\Sub", "X",
       CategoryText{C::Environment, "user environment variable 'X'"}},
      {"HKLM", "Environment", "PATH", std::nullopt},
      {"HKLM", "Software\\Policies\\Microsoft\\Windows Defender\\Exclusions\\Paths", "C:\\x",
       CategoryText{C::DefenderExclusion, "Microsoft Defender exclusion"}},
      {"HKLM", "Software\\Google\\Chrome\\Extensions\\abc", "update_url",
       CategoryText{C::BrowserExtension, "browser extension"}},
      {"HKLM", "Software\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\AB", "Blob",
       CategoryText{C::RootCertificate, "trusted root certificate (registry)"}},
      {"HKLM", "Software\\RegisteredApplications", "App",
       CategoryText{C::FileAssociation, "registered application (Default Apps)"}},
      // The classes root, directly or below Software\Classes.
      {"HKCR", "CLSID\\x\\shellex\\ContextMenuHandlers\\y", std::nullopt,
       CategoryText{C::ShellExtension, "right-click menu entry"}},
      {"HKCR", "CLSID\\x\\InprocServer32", std::nullopt,
       CategoryText{C::ComRegistration, "COM registration"}},
      {"HKCR", "SystemFileAssociations\\.jpg\\shell\\edit", std::nullopt,
       CategoryText{C::ShellExtension, "right-click menu item"}},
      {"HKCU", "Software\\Classes\\*\\shell\\Open with App\\command", std::nullopt,
       CategoryText{C::ShellExtension, "right-click menu entry"}},
      {"HKCR", "*\\shellfoo", std::nullopt, std::nullopt},  // only "*\shell\" has the backslash
      {"HKCR", "Directory\\Background\\shell\\x", std::nullopt,
       CategoryText{C::ShellExtension, "right-click menu entry"}},
      {"HKLM", "Software\\Classes\\MyApp.Document\\shell\\open\\command", std::nullopt,
       CategoryText{C::FileAssociation, "open command for 'MyApp.Document'"}},
      {"HKLM", "Software\\Classes\\.txt\\shell\\open\\command", std::nullopt,
       CategoryText{C::FileAssociation, "file type .txt"}},
      {"HKCU", "Software\\Classes\\myproto", "url protocol",
       CategoryText{C::FileAssociation, "URL protocol 'myproto:'"}},
      {"HKCR", "MyProto", "URL Protocol",
       CategoryText{C::FileAssociation, "URL protocol 'MyProto:'"}},
      {"HKCR", "MyProto", "URL Protocols", std::nullopt},
      {"HKLM", "Software\\Classes\\", "URL Protocol",
       CategoryText{C::FileAssociation, "URL protocol ':'"}},
      {"HKCR", "Wow6432Node\\CLSID\\x", std::nullopt, std::nullopt},
      // Leading backslashes and every \Wow6432Node are ignored, also one that a
      // removal brings together.
      {"HKCR", "\\\\Wow6432Node\\CLSID\\x", std::nullopt,
       CategoryText{C::ComRegistration, "COM registration"}},
      {"HKLM", "Software\\Wow6432\\WOW6432NodeNode\\Classes\\.log", std::nullopt,
       CategoryText{C::FileAssociation, "file type .log"}},
      // An unknown root keeps only the rules that look at the root away.
      {"HKPD", "Software\\Classes\\.txt", std::nullopt,
       CategoryText{C::FileAssociation, "file type .txt"}},
      {"HKPD", "CLSID\\x", std::nullopt, std::nullopt},
      {"", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_registry_key(c.root, c.key, c.value), c.expected)
        << c.root << " | " << c.key << " | " << c.value.value_or("<none>");
  }
}

TEST(Classify, RootNamesAndClassesSubkey) {
  const struct {
    std::string_view in;
    // The five known roots come out in their short form. The rest share "HK?", so HKPD, HKDD and
    // an empty name can't be told apart afterwards.
    std::string_view out;
  } roots[] = {
      {"HKCR", "HKCR"}, {"hkey_classes_root", "HKCR"},
      {"hkcu", "HKCU"}, {"HKEY_CURRENT_USER", "HKCU"},
      {"HKLM", "HKLM"}, {"hkey_local_machine", "HKLM"},
      {"HKU", "HKU"},   {"HKEY_USERS", "HKU"},
      {"hkcc", "HKCC"}, {"HKEY_CURRENT_CONFIG", "HKCC"},
      {"HKPD", "HK?"},  {"HKDD", "HK?"},
      {"", "HK?"},      {"HKLM\\", "HK?"},
  };
  for (const auto& r : roots) EXPECT_EQ(registry_root_short_name(r.in), r.out) << r.in;

  // Below HKCR a key is already relative to the classes root, so it comes back whole even if it
  // begins with software\classes.
  EXPECT_EQ(hkcr_subkey("HKCR", "software\\classes\\x"), "software\\classes\\x");
  EXPECT_EQ(hkcr_subkey("HKLM", "software\\classes\\x\\y"), "x\\y");
  EXPECT_EQ(hkcr_subkey("HKCU", "software\\classes\\"), "");
  // Without the closing backslash the prefix is not complete, so the key does not count as lying
  // below the classes root.
  EXPECT_EQ(hkcr_subkey("HKLM", "software\\classes"), std::nullopt);

  // The whole name has to match apart from letter case: a space too many at the end or the missing
  // one in the middle makes it an ordinary value.
  EXPECT_TRUE(is_url_protocol_value("URL Protocol"));
  EXPECT_TRUE(is_url_protocol_value("url PROTOCOL"));
  EXPECT_FALSE(is_url_protocol_value("URL Protocol "));
  EXPECT_FALSE(is_url_protocol_value("URLProtocol"));
}

// The folder alone is not always enough. On the desktop a .lnk is a shortcut but a .txt is
// nothing, and in System32\drivers a .SYS file counts while a .dll does not. The hosts file also
// lies below drivers, yet it keeps a category of its own and needs no extension.
TEST(Classify, FilePaths) {
  const struct {
    // Forward slashes and capitals are accepted: C:/Users/Public/Desktop/App.LNK is recognised
    // just like the backslash paths that desktop_folder builds. Variables such as %AppData% stay
    // unexpanded in the input.
    std::string_view path;
    // Startup lies inside Start Menu\Programs, and an item there has to come out as
    // StartsAtSignIn. It may be an .exe, so the rule is not limited to shortcut files.
    std::optional<CategoryText> expected;
  } cases[] = {
      {"C:/Users/Public/Desktop/App.LNK", CategoryText{C::Shortcut, "desktop shortcut"}},
      {"%AppData%\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\tool.exe",
       CategoryText{C::StartsAtSignIn, "item in the Startup folder"}},
      {"C:\\Windows\\System32\\drivers\\x.dll", std::nullopt},
      {"C:\\Windows\\System32\\drivers\\x.SYS",
       CategoryText{C::Driver, "driver file in System32\\drivers"}},
      {"C:\\Windows\\System32\\drivers\\etc\\hosts", CategoryText{C::HostsFile, "hosts file"}},
      {"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\App\\Site.url",
       CategoryText{C::Shortcut, "Start menu shortcut"}},
      {"C:\\Users\\Public\\Desktop\\readme.txt", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_file_path(c.path), c.expected) << c.path;
}

// The flag picks the folders shared by all users when true and those of one user when false. The
// literals fix what the helpers return, and the loop checks that the classifier still recognises
// it, so renaming a folder on one side only shows up here.
TEST(Classify, FolderHelpersAndTheirPathsClassify) {
  EXPECT_EQ(start_menu_folder(true), "C:\\ProgramData\\Microsoft\\Windows\\Start Menu");
  // The per-user path carries %AppData% as plain text, not a resolved profile folder, so it does
  // not depend on who runs the test.
  EXPECT_EQ(start_menu_folder(false), "%AppData%\\Microsoft\\Windows\\Start Menu");
  // The folders nest: Programs adds one component to the Start menu folder, and Startup adds one
  // more to Programs.
  EXPECT_EQ(start_menu_programs_folder(true),
            "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs");
  EXPECT_EQ(startup_folder(false), "%AppData%\\Microsoft\\Windows\\Start Menu\\Programs\\Startup");
  EXPECT_EQ(desktop_folder(true), "C:\\Users\\Public\\Desktop");
  EXPECT_EQ(desktop_folder(false), "%UserProfile%\\Desktop");
  // Running both flag values also covers startup_folder(true) and
  // start_menu_programs_folder(false), which have no literal above.
  for (bool all : {true, false}) {
    // Comparing the category is enough here, as the text for the Startup folder is already fixed
    // in the path table.
    EXPECT_EQ(classify_file_path(startup_folder(all) + "\\a.exe")->first, C::StartsAtSignIn);
    // Desktop and Start menu shortcuts share the category Shortcut, so only the text shows which
    // of the two rules matched.
    EXPECT_EQ(classify_file_path(desktop_folder(all) + "\\a.lnk")->second, "desktop shortcut");
    EXPECT_EQ(classify_file_path(start_menu_programs_folder(all) + "\\a.lnk")->second,
              "Start menu shortcut");
  }
}

}  // namespace
}  // namespace tarnsight
