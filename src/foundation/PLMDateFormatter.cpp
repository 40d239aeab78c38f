#include "foundation/PLMDateFormatter.h"

#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <mutex>
#include <optional>
#include <vector>

struct PLMDateFormatter::Impl {
  std::string pattern;
  UDateFormat* format = nullptr;
  std::mutex mutex;  // a UDateFormat may not be used by two threads at once
};

namespace {
// UTF-16 of a UTF-8 text; nullopt when it is not UTF-8.
std::optional<std::vector<UChar>> utf16(const std::string& text) {
  std::vector<UChar> out(text.size() + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.c_str(), static_cast<int32_t>(text.size()),
                &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<size_t>(length));
  return out;
}
}  // namespace

PLMDateFormatter::PLMDateFormatter(const std::string& pattern, const std::string& localeIdentifier,
                                   const std::string& timeZone)
    : impl_(std::make_unique<Impl>()) {
  impl_->pattern = pattern;
  auto upattern = utf16(pattern);
  auto zone = timeZone.empty() ? std::optional<std::vector<UChar>>() : utf16(timeZone);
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
  char out[512];
  int32_t outLength = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out, sizeof out, &outLength, buffer, length, &status);
  if (U_FAILURE(status)) return {};
  return std::string(out, static_cast<size_t>(outLength));
}
