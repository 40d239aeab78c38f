#pragma once
// Value grammars of the [general] settings. The readers and the validator use these
// same functions, so a value the validator lets through is one the reader can read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/PLMIPLocationScriptChecker.h"
#include "entries/PLMPort.h"
#include "foundation/PLMRunningMode.h"
#include "foundation/PLMSmallRecords.h"

class PLMGeneralSettingGrammar {
 public:
  // "80, 8080-8090, quic": kinds by name, single ports and rising ranges 1-65535.
  static std::optional<std::vector<PLMPort>> portList(std::string_view value);
  // "10.0.0.0/8, ..."; `leaveOutDefault` drops routes whose address is 0.0.0.0.
  static std::optional<std::vector<PLMRoute>> routeList(std::string_view value, bool leaveOutDefault);
  // Comma-separated texts, empty items dropped; never fails.
  static std::vector<std::string> textList(std::string_view value);
  // The two words of a switch, compared without regard to case.
  static std::optional<bool> switchValue(std::string_view value, std::string_view onWord, std::string_view offWord);
  // "loopback" 0, "no-error-no-answer" 1, "nxdomain" 2, "none" 3.
  static std::optional<uint64_t> rejectBehavior(std::string_view value);
  // An image or parser location: empty, or a URL without blanks.
  static bool isURLWithoutSpaces(std::string_view value);
  // A URL whose scheme is http in any letter case.
  static bool isCheckURL(std::string_view value);
  // A check time-out in 1-5999 ms; nullopt when the value is to be ignored.
  static std::optional<int64_t> timeout(std::string_view value);
  // A policy for UDP that a server cannot carry: not empty and not "proxy".
  static bool isFallbackPolicy(std::string_view value);
  // "disabled" or "<http URL>, <script path>".
  static std::optional<PLMIPLocationScriptChecker> locationChecker(std::string_view value);
  static std::optional<PLMRunningMode> runningMode(std::string_view value);
};
