/*
 * Finds the facts whose values differ and the payloads that were changed, added or removed.
 * Payloads go through four pairing passes over two lists of pointers, and each pass empties the
 * slots it pairs, so a looser key sees only what the stricter ones left. Pairs made by hash count
 * as the same content and are dropped, pairs made by name are reported when size or hash differs,
 * and what is left in a slot was removed or added.
 */
#include "engine/compare/differences.h"

#include <unordered_set>

#include "engine/compare/pair_by_key.h"
#include "engine/deploy/ascii_text.h"
#include "model/build.h"

namespace tarnsight {

namespace {

using Placeholders = std::vector<IdentityPlaceholder>;

// The separator keeps the two parts apart: kind "ab" with name "c" and kind "a" with name "bc"
// give different keys.
std::string kind_and_name(const Payload& p, const Placeholders& placeholders) {
  return p.kind + '\x01' + apply_placeholders(p.name, placeholders);
}

// A payload without a declared hash gets a key no other payload has: its
// side and position, where hash keys begin with "h".
std::string hash_or_unique(const std::optional<std::string>& key, char side, size_t position) {
  // The side letter keeps payloads without a hash from pairing in a hash pass: position 0 gives
  // "uo0" on the old side and "un0" on the new one.
  if (key) return "h" + *key;
  return std::string("u") + side + std::to_string(position);
}

}  // namespace

std::vector<FactDiff> diff_facts(const std::vector<Fact>& old_facts,
                                 const std::vector<Fact>& new_facts) {
  // Each label once, in order of first sight with the old facts first; this is also the order of
  // the result.
  std::vector<std::string_view> labels;
  std::unordered_set<std::string_view> seen;
  for (const auto* list : {&old_facts, &new_facts}) {
    for (const auto& f : *list) {
      if (seen.insert(f.label).second) labels.push_back(f.label);
    }
  }
  std::vector<FactDiff> out;
  for (const auto label : labels) {
    const auto o = fact_value_by_label(old_facts, label);
    const auto n = fact_value_by_label(new_facts, label);
    // A label found on one side only gets past this test, and the other value stays empty.
    if (o && n && *o == *n) continue;
    FactDiff d;
    d.label = std::string(label);
    if (o) d.old_value = std::string(*o);
    if (n) d.new_value = std::string(*n);
    out.push_back(std::move(d));
  }
  return out;
}

std::optional<std::string> payload_hash_key(const Payload& p, const Placeholders& placeholders) {
  if (!p.declared_hash) return std::nullopt;
  return ascii_lower_copy(*p.declared_hash) + '\x02' + kind_and_name(p, placeholders);
}

std::string payload_name_key(const Payload& p, const Placeholders& placeholders) {
  return kind_and_name(p, placeholders) + '\x03' +
         (p.note ? apply_placeholders(*p.note, placeholders) : std::string());
}

std::vector<PayloadDiff> diff_payloads(const std::vector<Payload>& old_payloads,
                                       const std::vector<Payload>& new_payloads,
                                       const Placeholders& old_p, const Placeholders& new_p) {
  std::vector<const Payload*> olds, news;
  for (const auto& p : old_payloads) olds.push_back(&p);
  for (const auto& p : new_payloads) news.push_back(&p);
  auto position = [](const std::vector<Payload>& list, const Payload& p) {
    // The index comes from the address, so the payload must be the list's own element and not a
    // copy.
    return static_cast<size_t>(&p - list.data());
  };
  auto hash_name = [&](const Placeholders& pl, char side, const std::vector<Payload>& list) {
    return [&, side](const Payload& p) {
      return hash_or_unique(payload_hash_key(p, pl), side, position(list, p));
    };
  };
  auto hash_only = [&](char side, const std::vector<Payload>& list) {
    return [&, side](const Payload& p) {
      std::optional<std::string> key;
      if (p.declared_hash) key = ascii_lower_copy(*p.declared_hash);
      return hash_or_unique(key, side, position(list, p));
    };
  };
  // Hash with kind and name goes first, so among payloads of equal content those of the same name
  // pair with each other. The hash alone then takes the renamed ones.
  compare::pair_by_key(olds, news, hash_name(old_p, 'o', old_payloads),
                       hash_name(new_p, 'n', new_payloads));
  compare::pair_by_key(olds, news, hash_only('o', old_payloads), hash_only('n', new_payloads));
  auto candidates = compare::pair_by_key(
      olds, news, [&](const Payload& p) { return payload_name_key(p, old_p); },
      [&](const Payload& p) { return payload_name_key(p, new_p); });
  const auto by_name = compare::pair_by_key(
      olds, news, [&](const Payload& p) { return kind_and_name(p, old_p); },
      [&](const Payload& p) { return kind_and_name(p, new_p); });
  candidates.insert(candidates.end(), by_name.begin(), by_name.end());

  std::vector<PayloadDiff> out;
  for (const auto& [i, j] : candidates) {
    const Payload& o = old_payloads[i];
    const Payload& n = new_payloads[j];
    // Equal hashes have already paired above, so here they are equal only when neither payload
    // declares one, and then the size decides.
    if (o.size == n.size && o.declared_hash == n.declared_hash) continue;
    out.push_back(PayloadDiff{DiffKind::Changed, o, n});
  }
  for (const Payload* p : olds) {
    if (p) out.push_back(PayloadDiff{DiffKind::Removed, *p, std::nullopt});
  }
  for (const Payload* p : news) {
    if (p) out.push_back(PayloadDiff{DiffKind::Added, std::nullopt, *p});
  }
  return out;
}

}  // namespace tarnsight
