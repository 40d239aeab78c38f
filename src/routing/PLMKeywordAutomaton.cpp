#include "routing/PLMKeywordAutomaton.h"

#include <algorithm>
#include <deque>

void PLMKeywordAutomaton::add(std::string_view keyword, uint32_t identifier) {
  if (states_.empty()) {
    states_.emplace_back();
    building_.emplace_back();
  }
  int32_t state = 0;
  for (char c : keyword) {
    auto byte = static_cast<uint8_t>(c);
    auto& children = building_[static_cast<size_t>(state)];
    auto it = std::find_if(children.begin(), children.end(), [byte](const auto& e) { return e.first == byte; });
    if (it != children.end()) {
      state = it->second;
      continue;
    }
    auto next = static_cast<int32_t>(states_.size());
    children.emplace_back(byte, next);
    states_.emplace_back();
    building_.emplace_back();
    state = next;
  }
  auto& s = states_[static_cast<size_t>(state)];
  outputs_.push_back({identifier, s.firstOutput});
  s.firstOutput = static_cast<int32_t>(outputs_.size() - 1);
  keywordCount_++;
}

int32_t PLMKeywordAutomaton::child(int32_t state, uint8_t byte) const {
  const State& s = states_[static_cast<size_t>(state)];
  const Edge* begin = edges_.data() + s.firstEdge;
  const Edge* end = begin + s.edgeCount;
  if (s.edgeCount <= 8) {
    for (const Edge* e = begin; e != end; ++e)
      if (e->byte == byte) return e->next;
    return -1;
  }
  const Edge* it = std::lower_bound(begin, end, byte, [](const Edge& e, uint8_t b) { return e.byte < b; });
  return it != end && it->byte == byte ? it->next : -1;
}

void PLMKeywordAutomaton::build() {
  if (states_.empty()) {
    states_.emplace_back();
    building_.emplace_back();
  }
  // States are numbered breadth first, so the shallow states that failures fall back
  // to lie together (and stay in cache) whatever the number of keywords.
  std::vector<int32_t> order{0}, renumbered(states_.size(), 0);
  for (size_t i = 0; i < order.size(); i++) {
    auto& children = building_[static_cast<size_t>(order[i])];
    std::sort(children.begin(), children.end());
    for (auto [byte, child] : children) {
      renumbered[static_cast<size_t>(child)] = static_cast<int32_t>(order.size());
      order.push_back(child);
    }
  }
  std::vector<State> states(states_.size());
  edges_.clear();
  for (size_t i = 0; i < order.size(); i++) {
    auto old = static_cast<size_t>(order[i]);
    states[i].firstOutput = states_[old].firstOutput;
    states[i].firstEdge = static_cast<uint32_t>(edges_.size());
    states[i].edgeCount = static_cast<uint32_t>(building_[old].size());
    for (auto [byte, child] : building_[old]) edges_.push_back({byte, renumbered[static_cast<size_t>(child)]});
  }
  states_ = std::move(states);
  building_.clear();
  building_.shrink_to_fit();

  // Breadth first: a state's failure is the longest proper suffix of its path that is
  // also a path of the trie.
  std::fill(std::begin(rootNext_), std::end(rootNext_), 0);
  std::deque<int32_t> queue;
  const State& root = states_[0];
  for (uint32_t e = root.firstEdge; e < root.firstEdge + root.edgeCount; e++) {
    rootNext_[edges_[e].byte] = edges_[e].next;
    states_[static_cast<size_t>(edges_[e].next)].failure = 0;
    queue.push_back(edges_[e].next);
  }
  states_[0].outputLink = -1;
  while (!queue.empty()) {
    int32_t state = queue.front();
    queue.pop_front();
    State& s = states_[static_cast<size_t>(state)];
    const State& failure = states_[static_cast<size_t>(s.failure)];
    // The root's outputs (the empty keyword) are reported once per search, not per byte.
    s.outputLink = s.failure != 0 && failure.firstOutput >= 0 ? s.failure : failure.outputLink;
    for (uint32_t e = s.firstEdge; e < s.firstEdge + s.edgeCount; e++) {
      uint8_t byte = edges_[e].byte;
      int32_t next = edges_[e].next;
      int32_t f = s.failure;
      int32_t target = -1;
      while (true) {
        target = f == 0 ? rootNext_[byte] : child(f, byte);
        if (target >= 0 || f == 0) break;
        f = states_[static_cast<size_t>(f)].failure;
      }
      states_[static_cast<size_t>(next)].failure = target > 0 && target != next ? target : 0;
      queue.push_back(next);
    }
  }
}

int32_t PLMKeywordAutomaton::next(int32_t state, uint8_t byte) const {
  while (true) {
    int32_t target = state == 0 ? rootNext_[byte] : child(state, byte);
    if (target > 0) return target;
    if (state == 0) return 0;
    state = states_[static_cast<size_t>(state)].failure;
  }
}
