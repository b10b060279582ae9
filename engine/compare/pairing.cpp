/*
 * Matches the old and new changes by text keys, from strict to loose, and turns the outcome into a
 * sorted list of diffs and a count of unchanged entries. The passes share two lists of pointers in
 * which a paired entry's slot is emptied, so no entry is used twice. The last pass accepts a
 * summary only if it is unique on both sides; whatever is left after it becomes removed or added.
 */
#include "engine/compare/pairing.h"

#include <algorithm>
#include <unordered_map>

#include "engine/compare/pair_by_key.h"

namespace tarnsight {

namespace {

constexpr char kSep = '\x01';

// An absent text and an empty one give the same key part.
std::string opt_placed(const std::optional<std::string>& text,
                       const std::vector<IdentityPlaceholder>& p) {
  return text ? apply_placeholders(*text, p) : std::string();
}

std::string category_part(const Change& c) { return std::to_string(static_cast<int>(c.category)); }

using Placeholders = std::vector<IdentityPlaceholder>;

ChangeDiff changed(const Change& o, const Change& n) {
  return ChangeDiff{DiffKind::Changed, n.category, o, n};
}

}  // namespace

std::string exact_change_key(const Change& c, const Placeholders& p) {
  std::string key = category_part(c);
  key += kSep;
  key += apply_placeholders(c.summary, p);
  key += kSep;
  key += opt_placed(c.target, p);
  key += kSep;
  key += opt_placed(c.condition, p);
  key += kSep;
  key += opt_placed(c.context, p);
  return key;
}

// Numbers are masked in the summary alone: "Adds 12 files" and "Adds 15 files" agree, but the
// targets must still be equal.
std::string target_change_key(const Change& c, const Placeholders& p) {
  return category_part(c) + kSep + mask_numbers(apply_placeholders(c.summary, p)) + kSep +
         opt_placed(c.target, p);
}

std::string masked_change_key(const Change& c, const Placeholders& p) {
  return category_part(c) + kSep + mask_numbers(apply_placeholders(c.summary, p)) + kSep +
         mask_numbers(opt_placed(c.target, p));
}

std::string summary_change_key(const Change& c, const Placeholders& p) {
  return category_part(c) + kSep + mask_numbers(apply_placeholders(c.summary, p));
}

ChangePairing pair_changes(const std::vector<Change>& old_changes,
                           const std::vector<Change>& new_changes, const Placeholders& old_p,
                           const Placeholders& new_p) {
  std::vector<const Change*> olds, news;
  for (const auto& c : old_changes) olds.push_back(&c);
  for (const auto& c : new_changes) news.push_back(&c);
  ChangePairing result;
  std::vector<ChangeDiff> made;

  auto with_certainty = [](const Placeholders& p) {
    return [&p](const Change& c) {
      return exact_change_key(c, p) + kSep + std::to_string(static_cast<int>(c.certainty));
    };
  };
  auto by = [](auto fn, const Placeholders& p) {
    return [fn, &p](const Change& c) { return fn(c, p); };
  };

  // Certainty is part of the first key so that duplicates don't cross. Old entries Certain, Likely
  // and new ones Likely, Certain give two unchanged here; the exact key alone would pair them in
  // order and report two changes.
  result.unchanged +=
      compare::pair_by_key(olds, news, with_certainty(old_p), with_certainty(new_p)).size();
  for (const auto& [i, j] :
       compare::pair_by_key(olds, news, by(exact_change_key, old_p), by(exact_change_key, new_p))) {
    if (old_changes[i].certainty == new_changes[j].certainty) {
      ++result.unchanged;
    } else {
      made.push_back(changed(old_changes[i], new_changes[j]));
    }
  }
  // The stricter key runs first; otherwise an entry could lose the partner with the very same
  // target to one whose target differs in a number.
  for (auto key : {target_change_key, masked_change_key}) {
    for (const auto& [i, j] : compare::pair_by_key(olds, news, by(key, old_p), by(key, new_p))) {
      made.push_back(changed(old_changes[i], new_changes[j]));
    }
  }

  // Summary keys that occur once on each side.
  std::unordered_map<std::string, std::pair<std::vector<size_t>, std::vector<size_t>>> summaries;
  for (size_t i = 0; i < olds.size(); ++i) {
    if (olds[i]) summaries[summary_change_key(*olds[i], old_p)].first.push_back(i);
  }
  for (size_t j = 0; j < news.size(); ++j) {
    if (news[j]) summaries[summary_change_key(*news[j], new_p)].second.push_back(j);
  }
  std::vector<std::pair<size_t, size_t>> unique;
  for (const auto& [key, sides] : summaries) {
    // When several entries share a summary, nothing tells which old one belongs to which new one,
    // so they are left for removed and added.
    if (sides.first.size() == 1 && sides.second.size() == 1) {
      unique.emplace_back(sides.first[0], sides.second[0]);
    }
  }
  // The map has no fixed order; sorting by old index gives the same result on each run.
  std::sort(unique.begin(), unique.end());
  for (const auto& [i, j] : unique) {
    made.push_back(changed(old_changes[i], new_changes[j]));
    // Without emptying the slots, the loops below would list the pair again as removed and added.
    olds[i] = nullptr;
    news[j] = nullptr;
  }

  for (const Change* c : olds) {
    if (c) made.push_back(ChangeDiff{DiffKind::Removed, c->category, *c, std::nullopt});
  }
  for (const Change* c : news) {
    if (c) made.push_back(ChangeDiff{DiffKind::Added, c->category, std::nullopt, *c});
  }
  auto kind_rank = [](DiffKind k) {
    return k == DiffKind::Added ? 0 : k == DiffKind::Changed ? 1 : 2;
  };
  // The stable sort keeps the order of the passes within one category and kind. change_verdicts
  // relies on each category being one unbroken run.
  std::stable_sort(made.begin(), made.end(), [&](const ChangeDiff& a, const ChangeDiff& b) {
    if (a.category != b.category) return a.category < b.category;
    return kind_rank(a.kind) < kind_rank(b.kind);
  });
  result.diffs = std::move(made);
  return result;
}

}  // namespace tarnsight
