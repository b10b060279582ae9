// Pairing two lists of entries by a key text, linear in their lengths.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnsight::compare {

// Each old entry still in its slot, in order, pairs with the earliest new
// entry still in its slot that has an equal key; both slots are emptied.
template <class T, class OldKey, class NewKey>
std::vector<std::pair<size_t, size_t>> pair_by_key(std::vector<const T*>& olds,
                                                   std::vector<const T*>& news, OldKey&& old_key,
                                                   NewKey&& new_key) {
  std::unordered_map<std::string, std::vector<size_t>> index;
  for (size_t i = news.size(); i-- > 0;) {
    if (news[i]) index[new_key(*news[i])].push_back(i);
  }
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t i = 0; i < olds.size(); ++i) {
    if (!olds[i]) continue;
    const auto it = index.find(old_key(*olds[i]));
    if (it == index.end() || it->second.empty()) continue;
    const size_t j = it->second.back();
    it->second.pop_back();
    pairs.emplace_back(i, j);
    olds[i] = nullptr;
    news[j] = nullptr;
  }
  return pairs;
}

}  // namespace tarnsight::compare
