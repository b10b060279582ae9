// Small builders of reports for the deployment tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/build.h"
#include "model/report.h"

namespace tarnsight::testing {

// Every fact gets the same evidence, "test", and the file name is fixed, so two reports built here
// differ just in kind id, label and facts.
inline Report kind_report(std::string_view id, std::string_view label = "",
                          std::vector<std::pair<std::string, std::string>> facts = {}) {
  Report r;
  r.file.name = "setup.exe";
  r.kind.id = std::string(id);
  r.kind.label = std::string(label);
  for (auto& [l, v] : facts) r.facts.push_back(fact_from_strings(l, v, evidence_from("test")));
  return r;
}

// Certainty is fixed at Certain, so a Likely rule in a test that uses this comes from the rule
// logic, not from the change passed in.
inline Change make_change(ChangeCategory category, std::string_view summary,
                          std::optional<std::string> target = std::nullopt,
                          std::optional<std::string> condition = std::nullopt) {
  Change c = change_new(category, Certainty::Certain, summary);
  c.target = std::move(target);
  c.condition = std::move(condition);
  return c;
}

}  // namespace tarnsight::testing
