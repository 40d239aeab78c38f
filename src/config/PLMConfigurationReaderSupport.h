#pragma once
// Inside the configuration library only: the helpers the section readers share (the
// section walk, the key-line search, getters that load, frozen entry lists).
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "config/PLMConfigurationError.h"
#include "config/PLMConfigurationSnapshot.h"
#include "config/PLMGeneralSettingGrammar.h"
#include "platform/PLMLog.h"

namespace plm::config {

// A getter of a value its section's reader fills: the held value, else the reader's
// value, else the fallback (not stored, so the next call tries the reader again).
template <class T, class Section>
T loadValue(PLMConfigurationManager& manager, std::optional<T> PLMConfigurationSnapshot::*field, Section& section,
            bool (Section::*reader)(PLMError*), const T& fallback, const char* logText) {
  auto& state = manager.snapshot();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (auto& held = state.*field) return *held;
  }
  PLMError error;
  if (!(section.*reader)(&error)) {
    PLMLogWarning("[PLMConfigurationManager] {} {}", logText, error.message);
    return fallback;
  }
  std::lock_guard<std::mutex> guard(state.lock);
  if (auto& held = state.*field) return *held;
  return fallback;
}

template <class T>
PLMEntryList<T> emptyList() {
  // Never destroyed: worker threads still alive at exit may copy it after statics go.
  static const auto* empty = new PLMEntryList<T>(std::make_shared<const std::vector<std::shared_ptr<const T>>>());
  return *empty;
}

template <class T>
PLMEntryList<T> freeze(std::vector<std::shared_ptr<T>> entries) {
  auto list = std::make_shared<std::vector<std::shared_ptr<const T>>>();
  list->reserve(entries.size());
  for (auto& e : entries) list->push_back(std::move(e));
  return list;
}

template <class T>
PLMEntryList<T> freeze(std::vector<std::shared_ptr<const T>> entries) {
  return std::make_shared<const std::vector<std::shared_ptr<const T>>>(std::move(entries));
}

// Walks the first `section` of the text: step(row, trimmed line) sees each content
// line of that section and answers false to stop. Blank and comment lines are
// skipped but counted; the section ends at the next header of any kind.
void walkSection(std::string_view text, uint64_t section,
                 const std::function<bool(int64_t row, std::string_view line)>& step);

// The first line with `key` in the first section `section` of a settings section
// ([general], [mitm]): a line without "=" met before it is an error.
struct KeyLine {
  int64_t row = 0;
  std::string line;   // trimmed
  std::string value;  // after the first "=", trimmed
};
struct KeyLineSearch {
  std::optional<KeyLine> keyLine;
  std::optional<PLMError> error;
};
KeyLineSearch findKeyLine(std::string_view text, uint64_t section, std::string_view key);
// The same on the current file; `hasText` false (and the code-1 error) when it cannot be read.
struct ReaderKeyLineSearch : KeyLineSearch {
  bool hasText = false;
};
ReaderKeyLineSearch findKeyLine(PLMConfigurationManager& manager, uint64_t section, std::string_view key);

// The text a reader works on: during a full reload on this thread the text that
// reload read at its start, else the current file; null with the code-1 error.
std::shared_ptr<const std::string> readerText(PLMConfigurationManager& manager, PLMError* error);

// Writes a saved text into the linked configuration profile when it differs there;
// failures only log (the configuration file itself is already saved).
void mirrorIntoLinkedProfile(std::string_view text);

// Whether an entry limited by require-devices is for another device.
bool excludedByRequireDevices(const std::vector<std::string>& devices);

// ---- readers of one key of a settings section ([general], [mitm])

// The wrong-grammar error of a key line.
inline PLMError wrongGrammar(const KeyLine& k, std::string_view infix = ", ") {
  return PLMConfigurationError::lineWithInfix(PLMConfigurationErrorWrongGrammar, kPLMErrorKeyWrongGrammar, infix, k.row,
                                              k.line);
}

// The wrong-grammar error of a key line whose value fails, with the reason.
inline PLMError wrongValue(const KeyLine& k, const PLMLineRefusal& reason) {
  return PLMConfigurationError::refusedLine(PLMConfigurationErrorWrongGrammar, kPLMErrorKeyWrongGrammar, reason, k.row,
                                            k.line);
}

// One reader: parse(keyLine, value&) answers an error for a bad value. `store` gets
// the value to keep: the parsed one, the default when the key is absent, or
// `afterError` after any error.
template <class T, class Parse, class Store>
bool readSettingKey(PLMConfigurationManager& manager, uint64_t section, std::string_view key, const T& byDefault,
                    const T& afterError, Parse parse, Store store, PLMError* error) {
  auto search = findKeyLine(manager, section, key);
  if (!search.hasText) {
    manager.snapshot().store([&](PLMConfigurationSnapshot& s) { store(s, byDefault); });
    PLMConfigurationError::fill(error, std::move(*search.error));
    return false;
  }
  T value = byDefault;
  std::optional<PLMError> failure = search.error;
  if (!failure && search.keyLine) failure = parse(*search.keyLine, value);
  manager.snapshot().store([&](PLMConfigurationSnapshot& s) { store(s, failure ? afterError : value); });
  if (failure) {
    PLMConfigurationError::fill(error, std::move(*failure));
    return false;
  }
  return true;
}

// Stores into a snapshot field (held as optional or plain).
template <class T>
auto into(std::optional<T> PLMConfigurationSnapshot::*field) {
  return [field](PLMConfigurationSnapshot& s, const T& value) { s.*field = value; };
}
template <class T>
auto intoPlain(T PLMConfigurationSnapshot::*field) {
  return [field](PLMConfigurationSnapshot& s, const T& value) { s.*field = value; };
}

// A switch spelled `on` or `off`; anything else is a wrong grammar.
inline bool readSwitchKey(PLMConfigurationManager& manager, uint64_t section, std::string_view key, std::string_view on,
                          std::string_view off, bool byDefault, bool PLMConfigurationSnapshot::*field,
                          PLMError* error) {
  return readSettingKey<bool>(
      manager, section, key, byDefault, byDefault,
      [on, off](const KeyLine& k, bool& out) -> std::optional<PLMError> {
        auto value = PLMGeneralSettingGrammar::switchValue(k.value, on, off);
        if (!value) return wrongGrammar(k, ",  wrong param, ");
        out = *value;
        return std::nullopt;
      },
      intoPlain(field), error);
}

// Appends items to a list; `unique` keeps each item once, at its first place.
class ListBuilder {
 public:
  explicit ListBuilder(bool unique) : unique_(unique) {}
  void append(const std::string& item) {
    if (unique_ && !seen_.insert(item).second) return;
    items_.push_back(item);
  }
  void appendAll(const std::vector<std::string>& items) {
    for (const auto& item : items) append(item);
  }
  std::vector<std::string> take() { return std::move(items_); }

 private:
  bool unique_;
  std::unordered_set<std::string> seen_;
  std::vector<std::string> items_;
};

// A comma-separated list of texts; `unique` keeps each item once, at its first place.
bool readTextListKey(PLMConfigurationManager& manager, uint64_t section, std::string_view key, bool unique,
                     std::optional<std::vector<std::string>> PLMConfigurationSnapshot::*field, PLMError* error);

}  // namespace plm::config
