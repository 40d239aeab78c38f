#include "config/PLMServerTrafficReport.h"

#include <strings.h>
#include <unicode/uloc.h>

#include <vector>

#include "config/PLMResourceFetcher.h"
#include "entries/PLMEntryText.h"
#include "foundation/PLMDateFormatter.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMNotificationManager.h"
#include "platform/PLMByteText.h"
#include "platform/PLMDownloadSession.h"
#include "platform/PLMLog.h"
#include "platform/PLMNotificationCenter.h"

namespace {

bool named(std::string_view piece, const char* name) {
  size_t n = std::char_traits<char>::length(name);
  return piece.size() == n && strncasecmp(piece.data(), name, n) == 0;
}

struct Report {
  int64_t used = 0;
  int64_t total = 0;
  std::string usedText, totalText;
  std::optional<std::string> dateText;
};

Report makeReport(int64_t used, int64_t total, int64_t expire) {
  Report r;
  r.used = used;
  r.total = total;
  r.usedText = PLMServerTrafficReport::sizeText(used);
  r.totalText = PLMServerTrafficReport::sizeText(total);
  if (expire >= 1) r.dateText = PLMServerTrafficReport::expiryDateText(expire);
  return r;
}

void postInProcess(const Report& r, const std::string& originLink) {
  PLMNotificationCenter::defaultCenter().post(
      PLMConfigurationManagerNotificationServerResourceTrafficUsageChanged,
      PLMServerTrafficReport::notificationUserInfo(originLink, r.used, r.total, r.dateText));
}

int64_t saturatingSum(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return a < 0 ? INT64_MIN : INT64_MAX;
  return out;
}

}  // namespace

std::optional<std::string> PLMServerTrafficReport::headerValue(const PLMURLResponse& response) {
  return response.valueForHTTPHeaderField("subscription-userinfo");
}

PLMSubscriptionFigures PLMServerTrafficReport::figuresFromHeaderValue(std::string_view value) {
  PLMSubscriptionFigures f;
  for (auto& part : plm_split(value, ";")) {
    auto pieces = plm_split(plm_trimSpacesAndTabs(part), "=");
    if (pieces.size() != 2) continue;
    // The name is compared as it stands: "total " (a blank before "=") names nothing.
    int64_t number = plm_leadingInteger(pieces[1]);
    if (named(pieces[0], "upload"))
      f.upload = number;
    else if (named(pieces[0], "download"))
      f.download = number;
    else if (named(pieces[0], "total"))
      f.total = number;
    else if (named(pieces[0], "expire"))
      f.expire = number;
  }
  return f;
}

std::string PLMServerTrafficReport::sizeText(int64_t bytes) {
  // Only a malformed header gives a negative count; it shows as nothing used.
  return plm_byteText(bytes < 0 ? 0 : uint64_t(bytes), PLMByteTextStyle::Compact);
}

std::string PLMServerTrafficReport::expiryDateText(int64_t secondsSince1970, const std::string& locale,
                                                   const std::string& timeZone) {
  PLMDateFormatter format("yyyy-MM-dd", locale.empty() ? uloc_getDefault() : locale, timeZone);
  if (!format.isValid()) {
    PLMLogWarning("[PLMConfigurationManager] Cannot format dates");
    return "";
  }
  return format.stringFromDate(PLMDate::fromUnix(double(secondsSince1970)));
}

PLMValue PLMServerTrafficReport::notificationUserInfo(const std::string& originLink, int64_t used, int64_t total,
                                                      const std::optional<std::string>& dateText) {
  PLMValue::Dictionary info{
      {PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyUsed, PLMValue(used)},
      {PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyTotal, PLMValue(total)},
  };
  if (dateText) info[PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyDate] = PLMValue(*dateText);
  return PLMValue(PLMValue::Dictionary{{originLink, PLMValue(std::move(info))}});
}

void PLMServerTrafficReport::reportHeaderValue(std::string_view value, const std::string& originLink,
                                               const std::string& tag, const std::string& URLString,
                                               bool usesResourceParser) {
  auto f = figuresFromHeaderValue(value);
  if (f.total < 1) return;
  Report r = makeReport(saturatingSum(f.upload, f.download), f.total, f.expire);
  if (r.used >= 0) postInProcess(r, originLink);
  if (usesResourceParser) return;
  std::string body;
  if (r.dateText)
    body = PLMLanguageManager::text("PELLUMO_0295") + ": " + *r.dateText + "\n" +
           PLMLanguageManager::text("PELLUMO_0296") + ": " + r.totalText + ", " +
           PLMLanguageManager::text("PELLUMO_0297") + ": " + r.usedText;
  else
    body = PLMLanguageManager::text("PELLUMO_0296") + ": " + r.totalText + ", " +
           PLMLanguageManager::text("PELLUMO_0297") + ": " + r.usedText;
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierServerRemoteResourceDataFlow,
                                           PLMLanguageManager::text("PELLUMO_0294"),
                                           tag.empty() ? PLMResourceFetcher::loggableURLString(URLString) : tag, body);
}

void PLMServerTrafficReport::reportParserFigures(const std::string& bytesUsed, const std::string& bytesRemaining,
                                                 const std::string& expiryDate, const std::string& originLink) {
  int64_t used = plm_leadingInteger(bytesUsed);
  int64_t total = saturatingSum(used, plm_leadingInteger(bytesRemaining));
  if (total < 1 || used < 0) return;
  postInProcess(makeReport(used, total, plm_leadingInteger(expiryDate)), originLink);
}
