#pragma once
// The server-location checker that `geo_location_checker` names: a plain-http URL
// that answers the exit address's facts and the script that reads the answer.
#include <optional>
#include <string>

class PLMIPLocationScriptChecker {
 public:
  // nullopt when either text is empty, the URL does not parse, its scheme is not
  // exactly "http" or it has no host, or the script path does not parse as a URL.
  static std::optional<PLMIPLocationScriptChecker> initWithCheckerURLString(const std::string& checkerURLString,
                                                                            const std::string& scriptPath);
  // A checker marked disabled, with no URL and no script path.
  static PLMIPLocationScriptChecker initWithEmptyChecker();

  bool disabled = false;
  std::string checkerURLString;
  std::string scriptPath;

  bool operator==(const PLMIPLocationScriptChecker&) const = default;
};
