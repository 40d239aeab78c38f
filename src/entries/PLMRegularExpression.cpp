#include "entries/PLMRegularExpression.h"

#include <unicode/uregex.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include "platform/PLMStrings.h"

struct PLMRegularExpression::Impl {
  URegularExpression* compiled = nullptr;
  ~Impl() {
    if (compiled) uregex_close(compiled);
  }
};

namespace {

struct Clone {
  URegularExpression* re = nullptr;
  explicit Clone(const URegularExpression* source) {
    UErrorCode status = U_ZERO_ERROR;
    re = uregex_clone(source, &status);
    if (U_FAILURE(status)) re = nullptr;
  }
  ~Clone() {
    if (re) uregex_close(re);
  }
};

UBool progressCallback(const void* context, int64_t) {
  auto* progress = static_cast<const PLMRegularExpression::Progress*>(context);
  return (*progress)() ? 1 : 0;
}

UBool matchCallback(const void* context, int32_t) {
  auto* progress = static_cast<const PLMRegularExpression::Progress*>(context);
  return (*progress)() ? 1 : 0;
}

// The find-progress callback fires as a search moves its start; the match callback
// fires inside one long match (a runaway backtrack), so both are needed to stop one.
void setProgress(URegularExpression* re, const PLMRegularExpression::Progress& progress, UErrorCode* status) {
  if (!progress) return;
  uregex_setFindProgressCallback(re, progressCallback, &progress, status);
  uregex_setMatchCallback(re, matchCallback, &progress, status);
}

}  // namespace

PLMRegularExpression::~PLMRegularExpression() = default;

std::shared_ptr<const PLMRegularExpression> PLMRegularExpression::compile(std::string_view pattern, Options options,
                                                                          PLMError* error) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  uint32_t flags = options.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0;
  UText* patternText = utext_openUTF8(nullptr, pattern.data(), static_cast<int64_t>(pattern.size()), &status);
  URegularExpression* re = U_SUCCESS(status) ? uregex_openUText(patternText, flags, &parseError, &status) : nullptr;
  utext_close(patternText);
  if (U_FAILURE(status) || !re) {
    if (re) uregex_close(re);
    plm_setError(error, "PLMRegularExpressionErrorDomain", status,
                 std::string("The pattern does not compile: ") + u_errorName(status));
    return nullptr;
  }
  std::shared_ptr<PLMRegularExpression> result(new PLMRegularExpression());
  result->pattern_ = std::string(pattern);
  result->impl_ = std::make_unique<Impl>();
  result->impl_->compiled = re;
  return result;
}

bool PLMRegularExpression::isValidPattern(std::string_view pattern) {
  return compile(pattern) != nullptr;
}

std::optional<PLMRegularExpression::Match> PLMRegularExpression::firstMatch(std::string_view text,
                                                                            const Progress& progress,
                                                                            bool* stopped) const {
  if (stopped) *stopped = false;
  Clone clone(impl_->compiled);
  if (!clone.re) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  uregex_setUText(clone.re, ut, &status);
  setProgress(clone.re, progress, &status);
  std::optional<Match> result;
  UBool found = uregex_findNext(clone.re, &status);
  if (status == U_REGEX_STOPPED_BY_CALLER) {
    if (stopped) *stopped = true;
  } else if (U_SUCCESS(status) && found) {
    // With a UTF-8 UText the native indexes are byte offsets.
    int64_t start = uregex_start64(clone.re, 0, &status);
    int64_t end = uregex_end64(clone.re, 0, &status);
    if (U_SUCCESS(status) && start >= 0 && end >= start)
      result = Match{static_cast<size_t>(start), static_cast<size_t>(end - start)};
  }
  utext_close(ut);
  return result;
}

bool PLMRegularExpression::matchesWhole(std::string_view text) const {
  Clone clone(impl_->compiled);
  if (!clone.re) return false;
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return false;
  uregex_setUText(clone.re, ut, &status);
  UBool matched = uregex_matches64(clone.re, 0, &status);
  utext_close(ut);
  return U_SUCCESS(status) && matched;
}

std::optional<std::string> PLMRegularExpression::replacingMatches(std::string_view text,
                                                                  std::string_view replacementTemplate,
                                                                  const Progress& progress, bool* stopped) const {
  if (stopped) *stopped = false;
  auto wideText = plm_utf16FromUTF8(text), wideTemplate = plm_utf16FromUTF8(replacementTemplate);
  if (!wideText || !wideTemplate) return std::nullopt;
  Clone clone(impl_->compiled);
  if (!clone.re) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  uregex_setText(clone.re, wideText->data(), static_cast<int32_t>(wideText->size()), &status);
  setProgress(clone.re, progress, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Measured first, then written: replaceAll resets the matcher on every call.
  int32_t length = uregex_replaceAll(clone.re, wideTemplate->data(), static_cast<int32_t>(wideTemplate->size()),
                                     nullptr, 0, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    std::u16string out(static_cast<size_t>(length) + 1, u'\0');
    length = uregex_replaceAll(clone.re, wideTemplate->data(), static_cast<int32_t>(wideTemplate->size()), out.data(),
                               static_cast<int32_t>(out.size()), &status);
    if (U_SUCCESS(status)) {
      out.resize(static_cast<size_t>(length));
      return plm_utf8FromUTF16(out);
    }
  }
  if (status == U_REGEX_STOPPED_BY_CALLER && stopped) *stopped = true;
  if (U_SUCCESS(status) && length == 0) return std::string();
  return std::nullopt;
}
