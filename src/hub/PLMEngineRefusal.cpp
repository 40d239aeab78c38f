#include "hub/PLMEngineRefusal.h"

#include <array>

#include "config/PLMConfigurationError.h"
#include "foundation/PLMLanguageManager.h"

namespace {

// How the message is made of the text key and the detail.
enum class Form { Detail, Key, KeyThenDetailLine, FormatWithDetail };

struct RefusalText {
  PLMEngineRefusalReason reason;
  const char* key;
  Form form;
};

constexpr std::array kRefusalTexts{
    RefusalText{PLMEngineRefusalReason::ConfigurationInvalid, nullptr, Form::Detail},
    RefusalText{PLMEngineRefusalReason::ConfigurationNotReloaded, nullptr, Form::Detail},
    RefusalText{PLMEngineRefusalReason::ServerCheckTimeoutTooShort, "PELLUMO_0722", Form::FormatWithDetail},
    RefusalText{PLMEngineRefusalReason::FiltersInvalid, nullptr, Form::Detail},
    RefusalText{PLMEngineRefusalReason::RootCertificateUnreadable, "PELLUMO_0145", Form::Key},
    RefusalText{PLMEngineRefusalReason::RootCertificateExpired, "PELLUMO_0711", Form::KeyThenDetailLine},
    RefusalText{PLMEngineRefusalReason::RootCertificateNotTrusted, "PELLUMO_0143", Form::KeyThenDetailLine},
    RefusalText{PLMEngineRefusalReason::RootCertificateNotInstalled, "PELLUMO_0142", Form::KeyThenDetailLine},
    RefusalText{PLMEngineRefusalReason::FilterDatabaseNotBuilt, "ERROR_CONFIGURATION_ERROR_LOADING_FILTERS", Form::Key},
    RefusalText{PLMEngineRefusalReason::StartFailed, nullptr, Form::Detail},
};
static_assert([] {
  for (size_t i = 0; i < kRefusalTexts.size(); i++)
    if (size_t(kRefusalTexts[i].reason) != i) return false;
  return true;
}());

}  // namespace

std::string PLMEngineRefusal::message() const {
  const RefusalText& text = kRefusalTexts[size_t(reason)];
  switch (text.form) {
    case Form::Detail:
      return detail;
    case Form::Key:
      return PLMLanguageManager::text(text.key);
    case Form::KeyThenDetailLine:
      return PLMLanguageManager::text(text.key) + "\n" + detail;
    case Form::FormatWithDetail:
      return PLMConfigurationError::localizedFormat(text.key, detail);
  }
  return detail;
}
