#pragma once
// A date formatter with a fixed pattern (ICU syntax, e.g. "HH:mm:ss.SSS"), a fixed
// locale and a time zone (the device's unless named). Safe to use from several threads.
#include <memory>
#include <string>

#include "platform/PLMValue.h"

class PLMDateFormatter {
 public:
  PLMDateFormatter(const std::string& pattern, const std::string& localeIdentifier = "en_GB",
                   const std::string& timeZone = {});
  ~PLMDateFormatter();
  PLMDateFormatter(const PLMDateFormatter&) = delete;
  PLMDateFormatter& operator=(const PLMDateFormatter&) = delete;

  const std::string& dateFormat() const;
  // Whether the pattern, locale and time zone made a formatter.
  bool isValid() const;
  // Empty text when the pattern could not be compiled.
  std::string stringFromDate(PLMDate date) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
