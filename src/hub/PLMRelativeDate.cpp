#include "hub/PLMRelativeDate.h"

#include <unicode/ureldatefmt.h>

#include <cmath>

#include "foundation/PLMLanguageManager.h"
#include "platform/PLMStrings.h"

std::optional<std::string> plm_relativeDateText(const std::optional<PLMDate>& date) {
  if (!date) return std::nullopt;
  const double ago = PLMDate::now().secondsSinceReferenceDate - date->secondsSinceReferenceDate;
  if (ago < 1) return PLMLanguageManager::text("PELLUMO_0593");
  static const char* const kLocales[] = {"en_GB", "en_GB", "zh_Hans", "zh_Hant"};
  const int64_t language = PLMLanguageManager::appLanguage();
  const char* locale = kLocales[language >= 0 && language <= 3 ? language : 0];
  // The largest unit that is at least one, as the platform's relative formatter does.
  struct Unit {
    double seconds;
    URelativeDateTimeUnit unit;
  };
  static const Unit kUnits[] = {{31536000, UDAT_REL_UNIT_YEAR}, {2592000, UDAT_REL_UNIT_MONTH},
                                {604800, UDAT_REL_UNIT_WEEK},   {86400, UDAT_REL_UNIT_DAY},
                                {3600, UDAT_REL_UNIT_HOUR},     {60, UDAT_REL_UNIT_MINUTE},
                                {1, UDAT_REL_UNIT_SECOND}};
  const Unit* unit = &kUnits[6];
  for (const auto& u : kUnits)
    if (ago >= u.seconds) {
      unit = &u;
      break;
    }
  UErrorCode status = U_ZERO_ERROR;
  URelativeDateTimeFormatter* formatter =
      ureldatefmt_open(locale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, &status);
  if (U_FAILURE(status)) return std::nullopt;
  UChar buffer[128];
  const int32_t length =
      ureldatefmt_formatNumeric(formatter, -std::floor(ago / unit->seconds), unit->unit, buffer, 128, &status);
  ureldatefmt_close(formatter);
  if (U_FAILURE(status)) return std::nullopt;
  return plm_utf8FromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), size_t(length)));
}
