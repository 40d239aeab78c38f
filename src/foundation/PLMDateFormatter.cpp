#include "foundation/PLMDateFormatter.h"

#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <mutex>
#include <vector>

struct PLMDateFormatter::Impl {
  std::string pattern;
  UDateFormat* format = nullptr;
  std::mutex mutex;  // a UDateFormat may not be used by two threads at once
};

PLMDateFormatter::PLMDateFormatter(const std::string& pattern, const std::string& localeIdentifier)
    : impl_(std::make_unique<Impl>()) {
  impl_->pattern = pattern;
  UErrorCode status = U_ZERO_ERROR;
  std::vector<UChar> upattern(pattern.size() + 1);
  int32_t length = 0;
  u_strFromUTF8(upattern.data(), static_cast<int32_t>(upattern.size()), &length, pattern.c_str(),
                static_cast<int32_t>(pattern.size()), &status);
  if (U_FAILURE(status)) return;
  // A null zone is the default zone, which follows TZ like the device's time zone.
  impl_->format = udat_open(UDAT_PATTERN, UDAT_PATTERN, localeIdentifier.c_str(), nullptr, -1, upattern.data(), length, &status);
  if (U_FAILURE(status)) {
    if (impl_->format) udat_close(impl_->format);
    impl_->format = nullptr;
  }
}

PLMDateFormatter::~PLMDateFormatter() {
  if (impl_->format) udat_close(impl_->format);
}

const std::string& PLMDateFormatter::dateFormat() const { return impl_->pattern; }

std::string PLMDateFormatter::stringFromDate(PLMDate date) const {
  if (!impl_->format) return {};
  UChar buffer[128];
  UErrorCode status = U_ZERO_ERROR;
  int32_t length;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    length = udat_format(impl_->format, date.unixSeconds() * 1000.0, buffer, 128, nullptr, &status);
  }
  if (U_FAILURE(status)) return {};
  char out[512];
  int32_t outLength = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out, sizeof out, &outLength, buffer, length, &status);
  if (U_FAILURE(status)) return {};
  return std::string(out, static_cast<size_t>(outLength));
}
