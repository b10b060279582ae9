#include <gtest/gtest.h>

#include "formats/pe/pe.h"
#include "pe_test_util.h"

namespace tarnsight {
namespace {

using testing::build_pe;
using testing::ImportFn;
using testing::ImportSpec;
using testing::PeBytes;
using testing::PeSpec;
using testing::put_u32;
using testing::put_u64;

std::vector<ImportedDll> imports_of(const PeSpec& spec) {
  MemorySource src(build_pe(spec));
  auto image = parse_pe_headers(src);
  EXPECT_TRUE(image) << image.error().text();
  if (!image) return {};
  return read_imports(src, *image);
}

TEST(PeImports, ReadsMakensisImports) {
  // The 64-bit stub names COMCTL32 in lower case.
  for (auto [file, comctl] :
       {std::pair{"nsis-x86.exe", "COMCTL32.DLL"}, std::pair{"nsis-x64.exe", "COMCTL32.dll"}}) {
    SCOPED_TRACE(file);
    auto src = testing::open_pe_fixture(file);
    auto image = parse_pe_headers(src);
    ASSERT_TRUE(image);
    auto imports = read_imports(src, *image);
    std::vector<std::string> dlls;
    for (const auto& d : imports) dlls.push_back(d.dll);
    EXPECT_EQ(dlls, (std::vector<std::string>{"ADVAPI32.dll", comctl, "GDI32.dll", "KERNEL32.dll",
                                              "ole32.dll", "SHELL32.dll", "USER32.dll"}));
    if (std::string(file) == "nsis-x86.exe") {
      ASSERT_EQ(imports.size(), 7u);
      EXPECT_EQ(imports[3].functions.size(), 65u);
    }
    for (const auto& d : imports) {
      EXPECT_FALSE(d.functions.empty()) << d.dll;
      for (const auto& f : d.functions) EXPECT_FALSE(f.empty()) << d.dll;
    }
  }
}

TEST(PeImports, NamesAndOrdinalsInBothWidths) {
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    auto imports = imports_of(testing::pe_with_imports(
        {{"KERNEL32.dll",
          {ImportFn{"CreateFileW"}, ImportFn{uint16_t{17}}, ImportFn{"ExitProcess"}}},
         {"WS2_32.dll", {ImportFn{uint16_t{65535}}}},
         {"EMPTY.dll", {}}},
        plus));
    EXPECT_EQ(imports, (std::vector<ImportedDll>{
                           {"KERNEL32.dll", {"CreateFileW", "#17", "ExitProcess"}},
                           {"WS2_32.dll", {"#65535"}},
                           {"EMPTY.dll", {}},
                       }));
  }
}

TEST(PeImports, OddDescriptorsAndThunks) {
  // With OriginalFirstThunk 0 the table named by FirstThunk is read.
  PeSpec spec = testing::basic_pe();
  testing::add_section(spec, ".text", 0x60000020, PeBytes(16, 0xC3));
  uint32_t rva = testing::next_section_rva(spec);
  PeBytes idata = testing::build_import_section(rva, {{"A.dll", {ImportFn{"One"}}}}, false, false);
  testing::add_section(spec, ".idata", 0xC0000040, idata);
  spec.directories[1] = {rva, 40};
  EXPECT_EQ(imports_of(spec), (std::vector<ImportedDll>{{"A.dll", {"One"}}}));

  // Hand-made PE32+ table: names that cannot be read, an entry whose bit 31
  // (not 63) is set, and a descriptor that ends the table although its
  // OriginalFirstThunk is set.
  spec = testing::basic_pe(true);
  testing::add_section(spec, ".text", 0x60000020, PeBytes(16, 0xC3));
  rva = testing::next_section_rva(spec);
  PeBytes b(0x200, 0);
  put_u32(b, 0, rva + 0x100);                        // OriginalFirstThunk
  put_u32(b, 12, 0x00900000);                        // Name: unmapped
  put_u32(b, 16, rva + 0x100);                       // FirstThunk
  put_u32(b, 20, rva + 0x100);                       // OriginalFirstThunk only: ends the table
  put_u64(b, 0x100, 0x80000000ull | (rva + 0x180));  // a name RVA with bit 31 set
  put_u64(b, 0x108, 0x00A00000);                     // name RVA unmapped
  put_u64(b, 0x110, rva + 0x180);                    // hint + "Fine"
  b[0x182] = 'F', b[0x183] = 'i', b[0x184] = 'n', b[0x185] = 'e';
  testing::add_section(spec, ".idata", 0xC0000040, b);
  spec.directories[1] = {rva, 60};
  EXPECT_EQ(imports_of(spec), (std::vector<ImportedDll>{{"", {"", "", "Fine"}}}));

  // No import directory, or one that maps nowhere: no imports.
  for (auto edit : std::vector<std::function<void(PeSpec&)>>{
           [](PeSpec& s) { s.number_of_rva_and_sizes = 1; },
           [](PeSpec& s) { s.directories[1].first = 0; },
           [](PeSpec& s) { s.directories[1].first = 0x50000; }}) {
    PeSpec s = testing::pe_with_imports({{"A.dll", {ImportFn{"One"}}}});
    edit(s);
    EXPECT_TRUE(imports_of(s).empty());
  }
}

TEST(PeImports, StopsAtEachCap) {
  // 513 descriptors: the first 512 are read.
  std::vector<ImportSpec> many(513, ImportSpec{"X.dll", {ImportFn{"f"}}});
  auto dlls = imports_of(testing::pe_with_imports(many));
  ASSERT_EQ(dlls.size(), 512u);
  EXPECT_EQ(dlls.back(), (ImportedDll{"X.dll", {"f"}}));

  // 8,193 functions in one DLL: the first 8,192.
  ImportSpec big{"BIG.dll", std::vector<ImportFn>(8193, ImportFn{"g"})};
  dlls = imports_of(testing::pe_with_imports({big, {"NEXT.dll", {ImportFn{"h"}}}}));
  ASSERT_EQ(dlls.size(), 2u);
  EXPECT_EQ(dlls[0].functions.size(), 8192u);
  EXPECT_EQ(dlls[1].functions, (std::vector<std::string>{"h"}));

  // 32,768 functions per file: the fifth DLL of 8,000 gets the last 768, and
  // later DLLs are still listed with none.
  std::vector<ImportSpec> wide(5, ImportSpec{"W.dll", std::vector<ImportFn>(8000, ImportFn{"w"})});
  wide.push_back({"LATE.dll", {ImportFn{"x"}}});
  dlls = imports_of(testing::pe_with_imports(wide, true));
  ASSERT_EQ(dlls.size(), 6u);
  EXPECT_EQ(dlls[3].functions.size(), 8000u);
  EXPECT_EQ(dlls[4].functions.size(), 768u);
  EXPECT_EQ(dlls[5], (ImportedDll{"LATE.dll", {}}));
}

}  // namespace
}  // namespace tarnsight
