#include "hub/PLMHTTPBackendStore.h"

#include <cctype>

#include "config/PLMConfigurationEditor.h"
#include "config/PLMConfigurationEntrySections.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMEntryCache.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMRegularExpression.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMResourceUpdater.h"
#include "platform/PLMASCIICase.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "platform/PLMUserDefaults.h"

namespace {

std::optional<std::string> backendUnlessEmpty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

PLMBackendRecord backendRecordOf(const PLMHTTPBackend& b) {
  return PLMBackendRecord{.line = b.backendConfigurationString(),
                          .row = b.rowInConfiguration(),
                          .tag = b.tag().value_or(""),
                          .host = b.host().value_or(""),
                          .path = b.pathRegexString().value_or(""),
                          .scriptLocation = b.scriptLocation().value_or(""),
                          .imageLocation = b.imageLocation().value_or(""),
                          .enabled = b.enabled()};
}

std::shared_ptr<PLMHTTPBackend> backendEntryOf(const PLMBackendRecord& record) {
  return PLMHTTPBackend::backendWithConfigurationString(record.line, record.row);
}

std::shared_ptr<PLMHTTPBackend> buildBackend(const PLMHTTPBackendStore::Fields& f, bool enabled) {
  const std::string path{plm_trimASCIIWhitespace(f.path)}, script{plm_trimASCIIWhitespace(f.scriptLocation)};
  if (path.empty() || script.empty()) return nullptr;
  return PLMHTTPBackend::initWithTag(backendUnlessEmpty(plm_trimASCIIWhitespace(f.tag)),
                                     backendUnlessEmpty(plm_trimASCIIWhitespace(f.host)), path, script,
                                     backendUnlessEmpty(plm_trimASCIIWhitespace(f.imageLocation)), enabled);
}

// The line reads back as a backend (a tag holding ", enabled=false" would not).
std::optional<PLMBackendRecord> checkedBackend(const std::shared_ptr<PLMHTTPBackend>& backend) {
  if (!backend) return std::nullopt;
  const std::string line = backend->backendConfigurationString();
  if (line.empty() || !PLMHTTPBackend::backendWithConfigurationString(line, 0)) return std::nullopt;
  return backendRecordOf(*backend);
}

}  // namespace

std::vector<PLMBackendRecord> PLMHTTPBackendStore::backends() const {
  std::vector<PLMBackendRecord> out;
  if (auto list = configuration_.manager().entries().backends())
    for (const auto& backend : *list) out.push_back(backendRecordOf(*backend));
  return out;
}

std::optional<PLMBackendRecord> PLMHTTPBackendStore::parse(std::string_view line, int32_t row) {
  auto backend = PLMHTTPBackend::backendWithConfigurationString(line, row);
  if (!backend) return std::nullopt;
  return backendRecordOf(*backend);
}

std::optional<PLMBackendRecord> PLMHTTPBackendStore::make(const Fields& fields) {
  return checkedBackend(buildBackend(fields, true));
}

std::optional<PLMHTTPBackendStore::Refusal> PLMHTTPBackendStore::refusalOf(const Fields& f) {
  const std::string path{plm_trimASCIIWhitespace(f.path)}, script{plm_trimASCIIWhitespace(f.scriptLocation)};
  if (path.empty()) return Refusal{&Fields::path, Problem::kEmpty};
  if (!PLMRegularExpression::isValidPattern(path)) return Refusal{&Fields::path, Problem::kNoExpression};
  if (script.empty()) return Refusal{&Fields::scriptLocation, Problem::kEmpty};
  if (!plm_isFetchableScriptLocation(script)) return Refusal{&Fields::scriptLocation, Problem::kNoLocation};
  if (make(f)) return std::nullopt;
  // The line does not read back: the field that, made plain, lets it.
  static constexpr std::pair<std::string Fields::*, const char*> kPlain[] = {{&Fields::tag, ""},
                                                                             {&Fields::host, ""},
                                                                             {&Fields::imageLocation, ""},
                                                                             {&Fields::path, "^/"},
                                                                             {&Fields::scriptLocation, "handler.js"}};
  for (const auto& [field, plain] : kPlain) {
    Fields other = f;
    other.*field = plain;
    if (make(other)) return Refusal{field, Problem::kUnreadLine};
  }
  return Refusal{};
}

std::optional<PLMBackendRecord> PLMHTTPBackendStore::edited(const PLMBackendRecord& original, const Fields& fields) {
  auto old = backendEntryOf(original);
  auto backend = buildBackend(fields, original.enabled);
  if (!old || !backend) return std::nullopt;
  backend->setRequireDevices(old->requireDevices());
  return checkedBackend(backend);
}

PLMHTTPBackendStore::Fields PLMHTTPBackendStore::fieldsOf(const PLMBackendRecord& b) {
  return {.tag = b.tag,
          .host = b.host,
          .path = b.path,
          .scriptLocation = b.scriptLocation,
          .imageLocation = b.imageLocation};
}

bool PLMHTTPBackendStore::isEqual(const PLMBackendRecord& a, const PLMBackendRecord& b) {
  auto x = backendEntryOf(a), y = backendEntryOf(b);
  return x && y && x->isEqualToBackend(y.get());
}

bool PLMHTTPBackendStore::isContentEqual(const PLMBackendRecord& a, const PLMBackendRecord& b) {
  auto x = backendEntryOf(a), y = backendEntryOf(b);
  return x && y && x->isContentEqualToBackend(y.get());
}

std::optional<PLMBackendRecord> PLMHTTPBackendStore::toggled(const PLMBackendRecord& backend) {
  auto copy = backendEntryOf(backend);
  if (!copy) return std::nullopt;
  copy->setEnabled(!backend.enabled);
  return backendRecordOf(*copy);
}

bool PLMHTTPBackendStore::isLocal(const std::string& scriptLocation) {
  auto url = PLMURL::URLWithString(plm_stringToHashTag(scriptLocation));
  return !(url && url->scheme().has_value());
}

PLMHTTPBackendStore::PLMHTTPBackendStore(PLMConfigurationAccess configuration,
                                         std::shared_ptr<PLMResourceUpdater> resources)
    : configuration_(std::move(configuration)), resources_(std::move(resources)) {}

bool PLMHTTPBackendStore::saved(bool ok, PLMConfigurationEdit edit) {
  if (!ok) return false;
  configuration_.reloadAndAnnounce(edit);
  changed.emit();
  return true;
}

// A backend that no longer runs its script keeps no error of it.
void PLMHTTPBackendStore::forgetScriptError(const std::string& location) {
  if (!resources_) return;
  resources_->scriptResourceErrorMutableDictionary().erase(location);
  resources_->setUpdatingCount(resources_->updatingCount());
}

bool PLMHTTPBackendStore::prepend(const PLMBackendRecord& backend) {
  auto entry = backendEntryOf(backend);
  return saved(entry && configuration_.manager().editor().updateDefaultConfigurationByPrependingHTTPBackend(entry),
               PLMConfigurationEdit::BackendAdded);
}

bool PLMHTTPBackendStore::replace(const PLMBackendRecord& original, const PLMBackendRecord& replacement) {
  auto a = backendEntryOf(original), b = backendEntryOf(replacement);
  const bool concernsEngine = replacement.enabled && !isContentEqual(original, replacement);
  return saved(
      a && b && configuration_.manager().editor().updateDefaultConfigurationByReplacingOriginalHTTPBackend(a, b),
      concernsEngine ? PLMConfigurationEdit::BackendAdded : PLMConfigurationEdit::BesideEngine);
}

bool PLMHTTPBackendStore::toggle(const PLMBackendRecord& backend) {
  auto flipped = toggled(backend);
  auto a = backendEntryOf(backend), b = flipped ? backendEntryOf(*flipped) : nullptr;
  if (!a || !b || !configuration_.manager().editor().updateDefaultConfigurationByReplacingOriginalHTTPBackend(a, b))
    return false;
  if (!flipped->enabled) forgetScriptError(flipped->scriptLocation);
  return saved(true, PLMConfigurationEdit::Saved);
}

bool PLMHTTPBackendStore::remove(const PLMBackendRecord& backend) {
  auto entry = backendEntryOf(backend);
  if (!entry || !configuration_.manager().editor().updateDefaultConfigurationByDeletingHTTPBackend(entry)) return false;
  forgetScriptError(backend.scriptLocation);
  return saved(true, PLMConfigurationEdit::Saved);
}

bool PLMHTTPBackendStore::move(const PLMBackendRecord& backend, const PLMBackendRecord& target) {
  auto entry = backendEntryOf(backend);
  const int64_t pace = int64_t(target.row) - int64_t(backend.row);
  return saved(entry && pace != 0 &&
                   configuration_.manager().editor().updateDefaultConfigurationByMovingHTTPBackend(entry, pace),
               PLMConfigurationEdit::BackendOrder);
}

bool PLMHTTPBackendStore::isOn() const {
  return PLMUserDefaults::group()->boolForKey(kPLMHTTPBackendIsOn);
}

void PLMHTTPBackendStore::setOn(bool on) {
  PLMUserDefaults::group()->setBool(kPLMHTTPBackendIsOn, on);
  serverChanged.emit();
}

std::string PLMHTTPBackendStore::address() const {
  return PLMSystemInfo::miniHTTPBackendAddress();
}

uint16_t PLMHTTPBackendStore::port() const {
  return PLMSystemInfo::miniHTTPBackendPort();
}

std::optional<std::string> PLMHTTPBackendStore::storeAddressAndPort(const std::string& typedAddress,
                                                                    const std::string& typedPort) {
  const std::string address{plm_trimSpacesAndTabs(typedAddress)}, port{plm_trimSpacesAndTabs(typedPort)};
  if (!PLMIPHelper::isIPv4Address(address) && !PLMIPHelper::isIPv6Address(address) && address != "localhost")
    return "PELLUMO_0512";
  int64_t value = 0;
  for (size_t i = 0; i < port.size() && std::isdigit(static_cast<unsigned char>(port[i])) && value <= 65535; i++)
    value = value * 10 + (port[i] - '0');
  if (value < 9999 || value > 65535) return "PELLUMO_0513";
  auto group = PLMUserDefaults::group();
  group->setObject(kPLMHTTPBackendAddress, PLMValue(address));
  group->setInteger(kPLMHTTPBackendPort, value);
  serverChanged.emit();
  return std::nullopt;
}
