#include "families/msi/payload_extract.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "engine/registry.h"
#include "engine/scan.h"
#include "formats/cfb/cfb.h"
#include "formats/msidb/msi_names.h"
#include "sections_fixtures.h"
#include "support/cab_builder.h"
#include "support/msi_oracle.h"
#include "support/temp_dir.h"

namespace tarnsight::msi {
namespace {

using testing::command_output;
using testing::file_bytes;
using testing::fixture;
using testing::shell_quote;

constexpr uint64_t kJobLimit = 2147483647;

std::string error_of(const Expected<Bytes, std::string>& result) {
  return result ? std::string("(bytes)") : result.error();
}

// A copy of d13.msi changed by msibuild SQL, in a private folder.
std::string edited_package(const testing::TempDir& dir, const std::vector<std::string>& queries) {
  const std::string path = (dir / "edited.msi").string();
  std::filesystem::copy_file(fixture("d13.msi"), path);
  std::string command = "msibuild " + shell_quote(path);
  for (const std::string& sql : queries) command += " -q " + shell_quote(sql);
  EXPECT_EQ(command_output(command + " 2>&1"), "");
  return path;
}

TEST(PayloadExtract, FileBinaryAndStreamBytes) {
  const std::string package = fixture("d13.msi");
  auto app = extract_payload(package, "msi-file:app.exe", kJobLimit);
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(*app, file_bytes(testing::sections_fixtures() / "app.exe"));
  auto dll = extract_payload(package, "msi-binary:CaDll", kJobLimit);
  ASSERT_TRUE(dll) << dll.error();
  EXPECT_EQ(std::string(dll->begin(), dll->end()), "MZfake");
  auto cab = extract_payload(package, "msi-stream:data1.cab", kJobLimit);
  ASSERT_TRUE(cab) << cab.error();
  const std::string oracle =
      command_output("msiinfo extract " + shell_quote(package) + " data1.cab");
  EXPECT_EQ(std::string(cab->begin(), cab->end()), oracle);
}

TEST(PayloadExtract, LimitIsCheckedBeforeDecompressing) {
  const std::string package = fixture("d13.msi");
  EXPECT_TRUE(extract_msi_payload(package, "msi-file:app.exe", 70000));
  EXPECT_EQ(error_of(extract_msi_payload(package, "msi-file:app.exe", 69999)),
            "'app.exe' is 70000 bytes (limit 69999)");
  EXPECT_EQ(error_of(extract_msi_payload(package, "msi-binary:CaDll", 5)),
            "stream 'CaDll' is 6 bytes (limit 5) (Windows Installer error 0)");
}

TEST(PayloadExtract, IdsAndMissingRows) {
  const std::string package = fixture("d13.msi");
  for (const char* id : {"msi-nope", "msi-", "msi-File:app.exe", "msi-stream"}) {
    EXPECT_EQ(error_of(extract_payload(package, id, kJobLimit)),
              std::string("unknown MSI payload '") + id + "'");
  }
  EXPECT_EQ(error_of(extract_payload(package, "msi-file:nothere", kJobLimit)),
            "the File table has no row 'nothere'");
  const std::string empty_binary = error_of(extract_payload(package, "msi-binary:", kJobLimit));
  EXPECT_TRUE(empty_binary.starts_with("no row '' in Binary (Windows Installer error "))
      << empty_binary;
  // Not a Windows Installer database: the open failure, as Windows Installer words it.
  const std::string not_msi = error_of(extract_payload(
      (testing::sections_fixtures() / "readme.txt").string(), "msi-file:app.exe", kJobLimit));
  EXPECT_NE(not_msi.find("(Windows Installer error "), std::string::npos) << not_msi;
  // Other ids go to the family readers; nothing claims a database.
  EXPECT_EQ(error_of(extract_payload(package, "burn:x", kJobLimit)),
            "payload 'burn:x' cannot be extracted from this file");
}

TEST(PayloadExtract, WhereTheCabinetIs) {
  EXPECT_EQ(error_of(extract_payload(fixture("ext/d13.msi"), "msi-file:app.exe", kJobLimit)),
            "'app.exe' can't be read. In the external cabinet 'data1.cab', which isn't next to "
            "the MSI.");
  testing::TempDir dir;
  const std::string loose =
      edited_package(dir, {"UPDATE `File` SET `Attributes` = 8192 WHERE `File` = 'app.exe'"});
  EXPECT_EQ(error_of(extract_payload(loose, "msi-file:app.exe", kJobLimit)),
            "'app.exe' can't be read. Stored loose next to the MSI, not inside it.");
}

TEST(PayloadExtract, KeysWithQuotesAndOtherCase) {
  // Three more File rows, imported from the exported table (the SQL of the
  // fixture tool has no doubled quotes).
  testing::TempDir dir;
  const std::string package = (dir / "edited.msi").string();
  std::filesystem::copy_file(fixture("d13.msi"), package);
  const std::string folder = shell_quote(dir.path().string());
  ASSERT_EQ(std::system(("cd " + folder + " && msiinfo export edited.msi File > File.idt" +
                         " && printf 'APP.EXE\tMainExe\tb.exe\t70000\t\t\t512\t1\r\n" +
                         "it'\\''s\tMainExe\tc.txt\t1\t\t\t512\t1\r\n" +
                         "ghost\tMainExe\td.exe\t5\t\t\t512\t1\r\n' >> File.idt" +
                         " && msibuild edited.msi -i File.idt")
                            .c_str()),
            0);
  // Only one member matches in another case: it is found.
  auto upper = extract_payload(package, "msi-file:APP.EXE", kJobLimit);
  ASSERT_TRUE(upper) << upper.error();
  EXPECT_EQ(upper->size(), 70000u);
  // The quote is doubled in the query, so the row is found; the cabinet has no such member.
  EXPECT_EQ(error_of(extract_payload(package, "msi-file:it's", kJobLimit)),
            "'it's' is not in the cabinet 'data1.cab' its Media row names");
  // The report offers the program the cabinet holds under another case, and
  // lists the one it does not hold without offering it.
  const Report report = analyse_file(package, {});
  std::map<std::string, const Payload*> files;
  for (const Payload& p : report.payloads) files[p.id] = &p;
  ASSERT_TRUE(files.contains("msi-file:APP.EXE") && files.contains("msi-file:ghost"));
  EXPECT_TRUE(files["msi-file:APP.EXE"]->inspectable);
  EXPECT_FALSE(files["msi-file:ghost"]->inspectable);
  EXPECT_TRUE(files["msi-file:ghost"]->note->ends_with(
      "d.exe. It is not in the cabinet 'data1.cab' its Media row names."))
      << *files["msi-file:ghost"]->note;
}

TEST(PayloadExtract, CabinetDataEndingInsideTheMember) {
  // An external stored cabinet whose last member, filter.sys (3 bytes of
  // data), claims 100 bytes.
  testing::TempDir dir;
  std::filesystem::copy_file(fixture("ext/d13.msi"), dir / "d13.msi");
  for (const char* name : {"app.exe", "readme.txt", "filter.sys"}) {
    std::filesystem::copy_file(testing::sections_fixtures() / name, dir / name);
  }
  ASSERT_EQ(std::system(("cd " + shell_quote(dir.path().string()) +
                         " && gcab -c data1.cab app.exe readme.txt filter.sys"
                         " && printf 'd' | dd of=data1.cab bs=1 seek=95 conv=notrunc 2>/dev/null")
                            .c_str()),
            0);
  const std::string error =
      error_of(extract_payload((dir / "d13.msi").string(), "msi-file:filter.sys", kJobLimit));
  EXPECT_TRUE(error.starts_with("'filter.sys' can't be read: ")) << error;
}

// Points the second sector of a stream's chain past the end of the file.
// Answers the bytes of the stream that still lie in the file.
uint64_t cut_stream_chain(const std::string& path, std::u16string_view name) {
  Bytes bytes = file_bytes(path);
  auto cf = open_compound_file(std::make_shared<MemorySource>(bytes));
  EXPECT_TRUE(cf);
  if (!cf) return 0;
  const uint32_t ss = cf->header().sector_size;
  uint32_t start = 0;
  for (const auto& e : cf->entries()) {
    if (e.name == name) start = e.start_sector;
  }
  auto le32_at = [&](size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
  };
  const uint32_t per_fat = ss / 4;
  const uint32_t fat_sector = le32_at(76 + 4 * (start / per_fat));  // from the header's list
  const size_t at = (size_t{fat_sector} + 1) * ss + 4 * (start % per_fat);
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(0x00FFFFFFu >> (8 * i));
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return ss;
}

TEST(PayloadExtract, StreamTheFileEndsInsideIsFoundAndFailsWithTheReason) {
  testing::TempDir dir;
  const std::string path = (dir / "cut.msi").string();
  std::filesystem::copy_file(fixture("d13.msi"), path);
  const uint64_t size =
      command_output("msiinfo extract " + shell_quote(path) + " data1.cab").size();
  const uint64_t kept = cut_stream_chain(path, msi_encode_stream_name("data1.cab", false));
  ASSERT_GT(size, kept);
  EXPECT_EQ(error_of(extract_payload(path, "msi-stream:data1.cab", kJobLimit)),
            fmt::format("'data1.cab' can't be read: the file ends {} bytes into its {}-byte stream "
                        "(Windows Installer error 1627)",
                        kept, size));
  // Its files name the same reason.
  const std::string file_error = error_of(extract_payload(path, "msi-file:app.exe", kJobLimit));
  EXPECT_NE(file_error.find(fmt::format(
                "In the cabinet 'data1.cab', which can't be read from the package: the file ends "
                "{} bytes into its {}-byte stream",
                kept, size)),
            std::string::npos)
      << file_error;
  // The report still lists it, at its full size; the programs stored in it
  // keep their rows but are not offered for inspection, and say why.
  auto report = analyse_file(path, {});
  bool listed = false;
  size_t programs = 0;
  for (const auto& p : report.payloads) {
    if (p.id == "msi-stream:data1.cab") listed = p.size == size;
    if (!p.id.starts_with("msi-file:")) continue;
    ++programs;
    EXPECT_FALSE(p.inspectable) << p.id;
    EXPECT_TRUE(p.note && p.note->ends_with(fmt::format(
                              ". In the cabinet 'data1.cab', which can't be read from the package: "
                              "the file ends {} bytes into its {}-byte stream.",
                              kept, size)))
        << p.note.value_or("");
  }
  EXPECT_TRUE(listed);
  EXPECT_EQ(programs, 2u);  // app.exe and filter.sys
}

// A package whose cabinet stream (replaced by msibuild) is cut inside its
// fourth data block: the program stored in the first block is offered and
// reads; the one that runs on past the cut is listed, not offered.
TEST(PayloadExtract, CutCabinetOffersOnlyTheFilesItStillHolds) {
  testing::TempDir dir;
  std::string first = "MZ" + std::string(2000, 'a');
  std::string big(140000, '\0');
  uint32_t x = 12345;
  for (char& c : big) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  std::ofstream(dir / "first.exe", std::ios::binary) << first;
  std::ofstream(dir / "big.exe", std::ios::binary) << big;
  std::ofstream(dir / "two.wxs") << R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Cut" Language="1033" Version="1.0.0" Manufacturer="Test"
           UpgradeCode="{6F9A4F4E-1B2C-4D3E-8F70-1A2B3C4D5E6F}">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="data1.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Cut">
          <Component Id="Main" Guid="{1D2C3B4A-5E6F-4A1B-9C8D-7E6F5A4B3C2D}">
            <File Id="first.exe" Source="first.exe" KeyPath="yes"/>
            <File Id="big.exe" Source="big.exe"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="All" Level="1"><ComponentRef Id="Main"/></Feature>
  </Product>
</Wix>
)";
  // Each MSZIP block holds 32,768 bytes of output and, the bytes being
  // random, about as many of data: first.exe lies in the first block, the
  // cut falls in the fourth, which big.exe needs. The blocks are read in
  // 64 KiB pieces of data, so the first block comes out when the three
  // before the cut are whole.
  ASSERT_EQ(command_output("cd " + shell_quote(dir.path().string()) +
                           " && wixl -o two.msi two.wxs 2>&1"
                           " && msiinfo extract two.msi data1.cab > whole.cab"
                           " && head -c 110000 whole.cab > cut.cab"
                           " && msibuild two.msi -a data1.cab cut.cab 2>&1"),
            "");
  const std::string package = (dir / "two.msi").string();
  ASSERT_EQ(command_output("msiinfo extract " + shell_quote(package) + " data1.cab").size(),
            110000u);

  const Report report = analyse_file(package, {});
  std::map<std::string, const Payload*> files;
  for (const Payload& p : report.payloads) files[p.id] = &p;
  ASSERT_TRUE(files.contains("msi-file:first.exe"));
  ASSERT_TRUE(files.contains("msi-file:big.exe"));
  EXPECT_TRUE(files["msi-file:first.exe"]->inspectable);
  EXPECT_TRUE(files["msi-file:first.exe"]->note->starts_with("installs to "));
  EXPECT_EQ(files["msi-file:first.exe"]->note->find("cabinet"), std::string::npos);
  EXPECT_FALSE(files["msi-file:big.exe"]->inspectable);
  EXPECT_TRUE(files["msi-file:big.exe"]->note->ends_with(
      "big.exe. In the cabinet 'data1.cab', which is cut short: its data ends before this "
      "file's."))
      << *files["msi-file:big.exe"]->note;

  auto readable = extract_payload(package, "msi-file:first.exe", kJobLimit);
  ASSERT_TRUE(readable) << readable.error();
  EXPECT_EQ(std::string(readable->begin(), readable->end()), first);
  EXPECT_FALSE(extract_payload(package, "msi-file:big.exe", kJobLimit));
}

TEST(PayloadExtract, OnlyTheMembersFolderIsRead) {
  // An external cabinet where filter.sys's record lies about its place, and
  // an unlisted folder names the blocks of app.exe's folder first.
  testing::TempDir dir;
  std::filesystem::copy_file(fixture("ext/d13.msi"), dir / "d13.msi");
  const Bytes app = file_bytes(testing::sections_fixtures() / "app.exe");
  testing::CabBuilder b;
  const uint16_t ghost = b.folder(testing::kMszip);
  const uint16_t folder = b.folder(testing::kMszip);
  b.file("ghost", ghost, {1, 2, 3});
  b.file("app.exe", folder, app).file("readme.txt", folder, {'h', 'i'});
  b.entry({"filter.sys", folder, 0xFFFFFF00u, 0x80, 0});
  testing::CabBytes cab = b.build();
  std::copy_n(cab.begin() + 36 + 8, 8, cab.begin() + 36);
  std::ofstream(dir / "data1.cab", std::ios::binary)
      .write(reinterpret_cast<const char*>(cab.data()), static_cast<std::streamsize>(cab.size()));

  const std::string package = (dir / "d13.msi").string();
  auto bytes = extract_payload(package, "msi-file:app.exe", kJobLimit);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_TRUE(*bytes == app);
  const std::string error = error_of(extract_payload(package, "msi-file:filter.sys", kJobLimit));
  EXPECT_TRUE(error.starts_with("'filter.sys' can't be read: ") ||
              error.starts_with("cabinet 'data1.cab' can't be read: "))
      << error;
}

}  // namespace
}  // namespace tarnsight::msi
