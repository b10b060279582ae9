// Report pairs of tests/data/compare/, each with what the comparison must say.
//
// A pair file holds "old" and "new" reports written short: "kind" may be the
// id alone, "facts" a list of [label, value] pairs, a change needs only its
// category and summary, a payload only its id, name, kind and location; the
// rest is filled in here. "expect" may hold "verdicts" (the ids in order),
// "verdict" (members of the verdicts by id), "changes" ([kind, category] per
// entry), "unchanged", "facts" and "payloads" (their JSON values exactly),
// and "absent" (ids no verdict may have).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/compare_command.h"
#include "model/json_text.h"

namespace tarnsight {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

void fill(json& r) {
  r.emplace("schema", 1);
  r.emplace("file", json{{"name", "setup.exe"}, {"size", 0}});
  if (r["kind"].is_string()) r["kind"] = json{{"id", r["kind"]}, {"label", r["kind"]}};
  r["kind"].emplace("certainty", "certain");
  r["kind"].emplace("evidence", json::array());
  json facts = json::array();
  for (const json& f : r.value("facts", json::array())) {
    facts.push_back(f.is_array() ? json{{"label", f[0]}, {"value", f[1]}} : f);
    facts.back().emplace("certainty", "certain");
    facts.back().emplace("evidence", json::array());
  }
  r["facts"] = facts;
  r.emplace("changes", json::array());
  for (json& c : r["changes"]) {
    c.emplace("certainty", "certain");
    c.emplace("evidence", json::array());
  }
  r.emplace("notes", json::array());
  r.emplace("tabs", json::array());
  r.emplace("payloads", json::array());
  for (json& p : r["payloads"]) p.emplace("inspectable", false);
}

struct Pair {
  std::string name;
  json args;
  json expect;
};

std::vector<Pair> pairs(const std::string& prefix) {
  std::vector<Pair> out;
  for (const auto& entry : fs::directory_iterator(std::string(TARNSIGHT_TEST_DATA) + "/compare")) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    auto doc = parse_json_text(text.str());
    EXPECT_TRUE(doc) << name;
    if (!doc) continue;
    json v = std::move(doc->value);
    fill(v["old"]);
    fill(v["new"]);
    out.push_back({name, json{{"old", v["old"]}, {"new", v["new"]}}, v["expect"]});
  }
  std::sort(out.begin(), out.end(), [](const Pair& a, const Pair& b) { return a.name < b.name; });
  EXPECT_FALSE(out.empty()) << prefix;
  return out;
}

void check(const Pair& p) {
  SCOPED_TRACE(p.name);
  const auto text = compare_reports(p.args);
  ASSERT_TRUE(text) << text.error();
  const json c = json::parse(*text);
  const json& e = p.expect;
  if (e.contains("verdicts")) {
    json ids = json::array();
    for (const json& v : c["verdicts"]) ids.push_back(v["id"]);
    EXPECT_EQ(ids, e["verdicts"]) << *text;
  }
  if (e.contains("verdict")) {
    for (const auto& [id, members] : e["verdict"].items()) {
      const json* found = nullptr;
      for (const json& v : c["verdicts"]) {
        if (v["id"] == id) found = &v;
      }
      ASSERT_NE(found, nullptr) << id << " in " << *text;
      if (members.is_null()) continue;  // the verdict with exactly five members
      for (const auto& [key, value] : members.items()) {
        EXPECT_EQ((*found).value(key, json()), value) << id << "." << key;
      }
    }
  }
  for (const json& id : e.value("absent", json::array())) {
    for (const json& v : c["verdicts"]) EXPECT_NE(v["id"], id) << *text;
  }
  if (e.contains("changes")) {
    json kinds = json::array();
    for (const json& d : c["changes"]) kinds.push_back(json{d["kind"], d["category"]});
    EXPECT_EQ(kinds, e["changes"]) << *text;
  }
  if (e.contains("unchanged")) EXPECT_EQ(c["unchanged"], e["unchanged"]);
  if (e.contains("facts")) EXPECT_EQ(c["facts"], e["facts"]);
  if (e.contains("payloads")) {
    json names = json::array();
    for (const json& d : c["payloads"]) {
      names.push_back(json{d["kind"], d.contains("old") ? d["old"]["name"] : json(),
                           d.contains("new") ? d["new"]["name"] : json()});
    }
    EXPECT_EQ(names, e["payloads"]);
  }
  if (e.contains("old_version")) EXPECT_EQ(c["old"].value("version", json()), e["old_version"]);
}

TEST(ChangePairing, ReportPairs) {
  for (const Pair& p : pairs("pairing-")) check(p);
}

TEST(FactPayloadDiff, ReportPairs) {
  for (const Pair& p : pairs("facts-")) check(p);
}

TEST(UpgradeVerdicts, ReportPairs) {
  for (const Pair& p : pairs("upgrade-")) check(p);
}

TEST(ChangeVerdicts, ReportPairs) {
  for (const Pair& p : pairs("changes-")) check(p);
}

TEST(DeployVerdicts, ReportPairs) {
  for (const Pair& p : pairs("deploy-")) check(p);
}

}  // namespace
}  // namespace tarnsight
