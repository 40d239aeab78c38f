#include "foundation/PLMDateFormatter.h"

#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <mutex>
#include <optional>
#include <vector>

#include "platform/PLMStrings.h"

struct PLMDateFormatter::Impl {
  std::string pattern;
  UDateFormat* format = nullptr;
  std::mutex mutex;  // a UDateFormat may not be used by two threads at once
};

PLMDateFormatter::PLMDateFormatter(const std::string& pattern, const std::string& localeIdentifier,
                                   const std::string& timeZone)
    : impl_(std::make_unique<Impl>()) {
  impl_->pattern = pattern;
  auto upattern = plm_utf16FromUTF8(pattern);
  auto zone = timeZone.empty() ? std::optional<std::u16string>() : plm_utf16FromUTF8(timeZone);
  if (!upattern || (!timeZone.empty() && !zone)) return;
  UErrorCode status = U_ZERO_ERROR;
  // A null zone is the default zone, which follows TZ like the device's time zone.
  impl_->format = udat_open(UDAT_PATTERN, UDAT_PATTERN, localeIdentifier.c_str(), zone ? zone->data() : nullptr,
                            zone ? static_cast<int32_t>(zone->size()) : -1, upattern->data(),
                            static_cast<int32_t>(upattern->size()), &status);
  if (U_FAILURE(status)) {
    if (impl_->format) udat_close(impl_->format);
    impl_->format = nullptr;
  }
}

PLMDateFormatter::~PLMDateFormatter() {
  if (impl_->format) udat_close(impl_->format);
}

const std::string& PLMDateFormatter::dateFormat() const {
  return impl_->pattern;
}

bool PLMDateFormatter::isValid() const {
  return impl_->format != nullptr;
}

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
  return plm_utf8FromUTF16(std::u16string_view(buffer, static_cast<size_t>(length))).value_or(std::string());
}
