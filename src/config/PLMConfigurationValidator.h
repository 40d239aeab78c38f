#pragma once
// One walk of the validation over a whole text: every line is checked against the
// grammar of its section, the first error stops the walk. Stricter than the readers
// (repeated sections and keys, unknown keys and lines outside any section fail), and
// never looser: every line the readers refuse is refused here with the readers' code
// and message, so a text that saves also reloads.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "config/PLMConfigurationLineRules.h"
#include "config/PLMTaskEntry.h"
#include "platform/PLMError.h"

class PLMConfigurationValidator {
 public:
  // True when the whole text passes; otherwise the first error.
  bool validate(std::string_view text, PLMError* error);

 private:
  bool checkLine(int64_t row, std::string_view line);
  bool checkKeyLine(int64_t row, std::string_view line);
  bool checkDNSLine(int64_t row, std::string_view line);
  // The entry sections; see PLMConfigurationValidatorEntries.cpp.
  bool checkEntryLine(int64_t row, std::string_view line);
  bool checkFinalFilter();
  bool fail(PLMError error);

  PLMTaskParser taskParser_;
  uint64_t current_ = 0;
  std::set<uint64_t> sectionsSeen_;
  std::unordered_set<std::string> keysSeen_;
  std::unordered_set<std::string> serverTags_;
  std::unordered_set<std::string> policyNames_;
  std::unordered_set<std::string> remoteURLs_[3];  // server, filter, rewrite resources
  bool circumventIPv4Seen_ = false;
  bool circumventIPv6Seen_ = false;
  plm::config::DNSListsSeen dnsLists_;
  bool finalFilterSeen_ = false;
  std::optional<PLMError> error_;
};
