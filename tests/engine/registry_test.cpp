#include <gtest/gtest.h>

#include "engine/scan.h"
#include "model/build.h"
#include "scan_fixture.h"

namespace tarnsight {
namespace {

using testing::TempDir;
using testing::write_file;

// Fake families: which were probed, and what they answer.
int g_probes[3];

template <int N>
std::optional<std::string> probe_never(const ByteSource&, const PeImage&) {
  ++g_probes[N];
  return std::nullopt;
}
template <int N>
std::optional<std::string> probe_always(const ByteSource&, const PeImage&) {
  ++g_probes[N];
  return "note";
}
Expected<void, std::string> analyse_partly(const ByteSource&, const PeImage&, Report& r) {
  set_installer_kind(r, "nsis", "NSIS installer", std::nullopt, Certainty::Certain,
                     evidence_from("marker"));
  report_push_fact(r, fact_from_strs("Product", "Partial", evidence_from("x")));
  return unexpected(std::string("the header is damaged"));
}
Expected<void, std::string> analyse_fine(const ByteSource&, const PeImage&, Report& r) {
  set_installer_kind(r, "later", "Later", std::nullopt, Certainty::Certain, evidence_from("y"));
  return {};
}
Expected<Bytes, std::string> extract_abc(const ByteSource&, const PeImage&, std::string_view id,
                                         uint64_t limit) {
  if (limit < 3) return unexpected(std::string("too large"));
  return Bytes{'a', 'b', static_cast<uint8_t>(id.size())};
}

class FamilyRegistry : public ::testing::Test {
 protected:
  void SetUp() override { std::fill(std::begin(g_probes), std::end(g_probes), 0); }
  TempDir dir_;
};

TEST_F(FamilyRegistry, OrderOfTheFourFamilies) {
  std::vector<std::string_view> names;
  for (const FamilyReader& f : reader_registry()) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"WiX Burn", "NSIS", "Inno Setup", "installer"}));
}

TEST_F(FamilyRegistry, FirstProbeDecidesAndAFailureIsALimitNote) {
  const std::vector<FamilyReader> families = {
      {"WiX Burn", probe_never<0>, analyse_fine, extract_abc},
      {"NSIS", probe_always<1>, analyse_partly, extract_abc},
      {"Inno Setup", probe_always<2>, analyse_fine, extract_abc},
  };
  Report r = analyse_file(write_file(dir_, "setup.exe", testing::small_program()), {}, families);
  EXPECT_EQ(g_probes[0], 1);
  EXPECT_EQ(g_probes[1], 1);
  EXPECT_EQ(g_probes[2], 0);  // never asked
  EXPECT_EQ(r.kind.id, "nsis");
  EXPECT_EQ(fact_value_by_label(r.facts, "Product"), "Partial");  // kept despite the failure
  const Note* note = nullptr;
  for (const Note& n : r.notes) {
    if (n.title == "NSIS data could not be fully read") note = &n;
  }
  ASSERT_TRUE(note);
  EXPECT_EQ(note->level, NoteLevel::Limit);
  EXPECT_EQ(note->detail, "the header is damaged");
  EXPECT_TRUE(note->evidence.empty());
  // A recognised installer gets nothing of the plain-program description.
  for (const Note& n : r.notes) {
    EXPECT_NE(n.title, "What this program changes can't be told from the file");
  }
  EXPECT_EQ(r.regions.at(0).kind, "pe.dos");  // the PE layout still follows
}

TEST_F(FamilyRegistry, ExtractionWalk) {
  const std::string program = write_file(dir_, "p.exe", testing::small_program());
  const std::vector<FamilyReader> none = {{"NSIS", probe_never<0>, analyse_fine, extract_abc}};
  const std::vector<FamilyReader> one = {
      {"NSIS", probe_never<0>, analyse_fine, extract_abc},
      {"Inno Setup", probe_always<1>, analyse_fine, extract_abc}};
  auto no_family = extract_payload(program, "nsis:file:0", 100, none);
  ASSERT_FALSE(no_family);
  EXPECT_EQ(no_family.error(), "payload 'nsis:file:0' cannot be extracted from this file");

  auto bytes = extract_payload(program, "inno:file:1", 100, one);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, (Bytes{'a', 'b', 11}));
  auto refused = extract_payload(program, "inno:file:1", 2, one);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "too large");  // the family's own text, unchanged

  struct Case {
    std::string path;
    std::string id;
    std::string error;
  };
  const Case cases[] = {
      {program, "msi-file:F1", ""},  // read from the database, which a program is not
      {write_file(dir_, "t.txt", "text"), "range:0:1",
       "payload 'range:0:1' cannot be extracted from this file"},
      {write_file(dir_, "mz", "MZ"), "x", ""},  // the parser's own text
      {(dir_ / "missing").string(), "x", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto got = extract_payload(c.path, c.id, 100, one);
    ASSERT_FALSE(got) << c.path;
    if (!c.error.empty()) {
      EXPECT_EQ(got.error(), c.error) << c.path;
    }
    EXPECT_FALSE(got.error().empty());
  }
}

}  // namespace
}  // namespace tarnsight
