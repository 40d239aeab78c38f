#pragma once
// Finds, in one pass over a text, every stored byte string it contains (an
// Aho-Corasick automaton). Built once from all keywords of a filter table; read-only
// afterwards, so any thread may search it.
#include <cstdint>
#include <string_view>
#include <vector>

class PLMKeywordAutomaton {
 public:
  // Adds a keyword with the caller's identifier; call before build(). An empty
  // keyword is contained in every text.
  void add(std::string_view keyword, uint32_t identifier);
  void build();

  // Calls `found(identifier)` for every keyword the text contains (a keyword found
  // several times may be reported several times).
  template <class Found>
  void search(std::string_view text, Found&& found) const {
    if (states_.empty()) return;
    outputsOf(states_[0], found);
    int32_t state = 0;
    for (char c : text) {
      state = next(state, static_cast<uint8_t>(c));
      for (int32_t s = state; s > 0; s = states_[static_cast<size_t>(s)].outputLink) {
        outputsOf(states_[static_cast<size_t>(s)], found);
      }
    }
  }

  bool empty() const { return keywordCount_ == 0; }

 private:
  struct State {
    uint32_t firstEdge = 0;
    uint32_t edgeCount = 0;
    int32_t failure = 0;
    int32_t outputLink = -1;   // nearest state on the failure chain with outputs
    int32_t firstOutput = -1;  // into outputs_
  };
  struct Edge {
    uint8_t byte;
    int32_t next;
  };
  struct Output {
    uint32_t identifier;
    int32_t next;
  };

  int32_t child(int32_t state, uint8_t byte) const;
  // The state after reading a byte, following failures.
  int32_t next(int32_t state, uint8_t byte) const;
  template <class Found>
  void outputsOf(const State& st, Found& found) const {
    for (int32_t o = st.firstOutput; o >= 0; o = outputs_[static_cast<size_t>(o)].next) {
      found(outputs_[static_cast<size_t>(o)].identifier);
    }
  }

  // Built form: edges of a state are contiguous and sorted by byte.
  std::vector<State> states_;
  std::vector<Edge> edges_;
  std::vector<Output> outputs_;
  int32_t rootNext_[256] = {};

  // Trie under construction: the children of every state.
  std::vector<std::vector<std::pair<uint8_t, int32_t>>> building_;
  size_t keywordCount_ = 0;
};
