/*
 * Builds the whole comparison of two reports. Each side gets its own placeholder list first,
 * because change pairing, payload matching and the verdicts compare text with that side's own
 * versions and codes masked. The verdicts read the finished change diffs, so they are made before
 * those diffs are moved into the result.
 */
#include "engine/compare.h"
#include "engine/compare/verdicts.h"
#include "model/build.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

ComparisonSide side_of(const Report& r) {
  ComparisonSide side{r.file, r.kind, std::nullopt, r.transforms};
  // The first label that has a fact wins; with none of them the version stays empty.
  for (const std::string_view label : words::kVersionFacts) {
    if (const auto v = fact_value_by_label(r.facts, label)) {
      side.version = std::string(*v);
      break;
    }
  }
  return side;
}

}  // namespace

Comparison diff_reports(const Report& old_report, const Report& new_report) {
  const auto old_p = identity_placeholders(old_report);
  const auto new_p = identity_placeholders(new_report);
  ChangePairing pairing = pair_changes(old_report.changes, new_report.changes, old_p, new_p);
  Comparison c;
  c.facts = diff_facts(old_report.facts, new_report.facts);
  c.payloads = diff_payloads(old_report.payloads, new_report.payloads, old_p, new_p);
  c.old_side = side_of(old_report);
  c.new_side = side_of(new_report);
  c.verdicts = upgrade_verdicts(old_report, new_report, pairing.diffs, !c.facts.empty(),
                                !c.payloads.empty(), old_p, new_p);
  c.changes = std::move(pairing.diffs);
  c.unchanged = pairing.unchanged;
  return c;
}

}  // namespace tarnsight
