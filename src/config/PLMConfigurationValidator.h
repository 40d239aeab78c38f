#pragma once
// One walk of the validation over a whole text: every line is checked against the
// grammar of its section, then every name the filters and policies use. Stricter than the readers
// (repeated sections and keys, unknown keys and lines outside any section fail), and
// never looser: every line the readers refuse is refused here with the readers' code
// and message, so a text that saves also reloads.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "config/PLMConfigurationLineRules.h"
#include "config/PLMTaskEntry.h"
#include "platform/PLMError.h"

class PLMFilter;
class PLMPolicy;

// One walk per object: make a new validator for each text.
class PLMConfigurationValidator {
 public:
  // True when the whole text passes; otherwise the first error.
  bool validate(std::string_view text, PLMError* error);
  // Every error of the text in the order of its lines, then the missing sections, the
  // missing final filter and the names used that nothing defines.
  std::vector<PLMError> validateAll(std::string_view text);

 private:
  // The lines under a repeated header, which no reader reads.
  static constexpr uint64_t kRepeatedSection = std::numeric_limits<uint64_t>::max();

  bool checkLine(int64_t row, std::string_view line);
  bool checkKeyLine(int64_t row, std::string_view line);
  bool checkDNSLine(int64_t row, std::string_view line);
  // The entry sections; see PLMConfigurationValidatorEntries.cpp.
  bool checkEntryLine(int64_t row, std::string_view line);
  bool checkFinalFilter();
  // The names used by the text's filters and policies, with the servers of the
  // resources cached in this home.
  void checkReferences();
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
  std::vector<std::shared_ptr<const PLMFilter>> filters_;
  std::vector<std::shared_ptr<const PLMPolicy>> policies_;
  std::vector<std::string> serverResourceHashes_;
  std::unordered_set<std::string> refusedNames_;  // what refused server and policy lines named
  std::vector<PLMError> errors_;
};
