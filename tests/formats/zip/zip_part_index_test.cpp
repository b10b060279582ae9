/*
 * Checks a prepared look-up of ZIP parts by name against the plain linear search over the same
 * rows. One index is built from a fixed directory list, then each wanted name goes to both, and
 * the two must return the same row or both none. The results are compared as pointers into the
 * list, so the list has to outlive the index and stay unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/zip/zip.h"

namespace tarnsight {
namespace {

// Only the name and the position matter to the look-ups, so every other field has the same value
// in all rows.
ZipEntryInfo row(std::string name, uint64_t index) {
  return ZipEntryInfo{std::move(name), "Stored", index, 0, 0, 0, false, true};
}

// The index answers every look-up the way the linear search does: exact
// (ASCII-folded) names first, then percent-decoded ones, the first in
// directory order winning either way.
TEST(ZipPartIndex, AgreesWithTheLinearSearch) {
  const std::vector<ZipEntryInfo> l = {row("%E0%A4%AE%E0%A4%B9.appx", 0),
                                       row("%c3%9cber.msix", 1),
                                       row("50%.msix", 2),
                                       row("App%5Fx64.msix", 3),
                                       row("app_x64.msix", 4),
                                       row("APP_X64.MSIX", 5),
                                       row("Dup%41.msix", 6),
                                       row("dup%61.msix", 7),
                                       row("", 8)};
  const ZipPartIndex index(l);
  const std::vector<std::string> wanted = {"\xE0\xA4\xAE\xE0\xA4\xB9.APPX",
                                           "\xC3\x9C"
                                           "ber.msix",
                                           "\xC3\xBC"
                                           "ber.msix",
                                           "50%.msix",
                                           "App_x64.msix",
                                           "app%5fx64.msix",
                                           "dupa.msix",
                                           "DUP%41.MSIX",
                                           "",
                                           "missing.msix"};
  for (const std::string& name : wanted) {
    EXPECT_EQ(index.find(name), find_zip_part(l, name)) << name;
  }
  // Row 3 also matches once decoded and comes earlier, but row 4 matches without decoding and
  // wins.
  EXPECT_EQ(index.find("App_x64.msix"), &l[4]);
  // Rows 6 and 7 both decode to this name apart from case, so the earlier one is taken.
  EXPECT_EQ(index.find("dupa.msix"), &l[6]);
  EXPECT_EQ(index.find("missing.msix"), nullptr);
}

}  // namespace
}  // namespace tarnsight
