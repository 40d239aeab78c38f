// The manager itself: one instance per process, its files, the full reload and the
// resave.
#include "config/PLMConfigurationManager.h"

#include <memory>
#include <mutex>
#include <type_traits>

#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationDownloads.h"
#include "config/PLMConfigurationEditor.h"
#include "config/PLMConfigurationReaderSupport.h"
#include "config/PLMConfigurationTextEntries.h"
#include "config/PLMConfigurationValidation.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMNotificationManager.h"
#include "foundation/PLMStoreSupport.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"

namespace {

constexpr const char* kDefaultConfigurationName = "default.conf";

std::mutex gCollaboratorsLock;
PLMTaskParser& taskParserSlot() {
  static auto* parser = new PLMTaskParser();
  return *parser;
}
std::function<void(const PLMConfigurationUserNotification&)>& notificationSlot() {
  static auto* handler = new std::function<void(const PLMConfigurationUserNotification&)>();
  return *handler;
}

// Reads a text file as UTF-8; a leading byte-order mark is not part of the text.
std::optional<std::string> readUTF8(const std::string& path, PLMError* error) {
  auto text = PLMFiles::readText(path, error);
  if (!text) return std::nullopt;
  if (!PLMConfigurationText::isValidUTF8(*text)) {
    plm_setError(error, kPLMPOSIXErrorDomain, 84, "The file is not UTF-8 text: " + path);
    return std::nullopt;
  }
  if (text->starts_with("\xEF\xBB\xBF")) text->erase(0, 3);
  return text;
}

// The text a full reload read at its start. Its readers, run on the reloading
// thread, take it instead of reading the file again: one reload then reads and
// checks the file once instead of once per reader, and every reader sees the same
// text even when the file is replaced half-way.
//
// They also store into a draft of the held values, swapped in whole when the reload
// ends: a getter on another queue sees the values before the reload or after it,
// never servers of the new text with policies of the old one.
struct ReloadText {
  const PLMConfigurationManager* manager = nullptr;
  std::shared_ptr<const std::string> text;
  PLMConfigurationSnapshot* draft = nullptr;
};
thread_local ReloadText tReloadText;

class ReloadTextScope {
 public:
  ReloadTextScope(const PLMConfigurationManager& manager, std::shared_ptr<const std::string> text,
                  PLMConfigurationSnapshot* draft)
      : saved_(std::move(tReloadText)) {
    tReloadText = {&manager, std::move(text), draft};
  }
  ~ReloadTextScope() { tReloadText = std::move(saved_); }
  ReloadTextScope(const ReloadTextScope&) = delete;
  ReloadTextScope& operator=(const ReloadTextScope&) = delete;

 private:
  ReloadText saved_;
};

void copyDatabaseResourceIfEmpty(const std::string& directory, const std::string& name) {
  auto entries = PLMFiles::listDirectory(directory);
  if (!entries) return;
  for (const auto& entry : *entries) {
    std::string path = PLMFiles::joinPath(directory, entry);
    if (entry.starts_with(".") || PLMFiles::isHidden(path) || PLMFiles::isDirectory(path)) continue;
    return;
  }
  auto bytes = PLMFiles::readFile(PLMFiles::joinPath(PLMProcessInfo::resourceDirectory(), name));
  if (bytes) PLMFiles::writeFileAtomically(PLMFiles::joinPath(directory, name), *bytes);
}

}  // namespace

PLMConfigurationManager& PLMConfigurationManager::sharedManager() {
  // Never destroyed: other singletons may still read it while the process exits.
  static PLMConfigurationManager* manager = new PLMConfigurationManager();
  return *manager;
}

PLMConfigurationManager::PLMConfigurationManager()
    : snapshot_(std::make_unique<PLMConfigurationSnapshot>()),
      general_(std::make_unique<PLMConfigurationGeneralSection>(*this)),
      entries_(std::make_unique<PLMConfigurationEntrySections>(*this)),
      rules_(std::make_unique<PLMConfigurationRuleSections>(*this)),
      dns_(std::make_unique<PLMConfigurationDNSSection>(*this)),
      mitm_(std::make_unique<PLMConfigurationMitMSection>(*this)),
      editor_(std::make_unique<PLMConfigurationEditor>(*this)),
      validation_(std::make_unique<PLMConfigurationValidation>(*this)),
      caches_(std::make_unique<PLMConfigurationCaches>(*this)),
      downloads_(std::make_unique<PLMConfigurationDownloads>(*this)) {}

PLMConfigurationManager::~PLMConfigurationManager() = default;

PLMConfigurationSnapshot& PLMConfigurationManager::snapshot() const {
  if (tReloadText.manager == this && tReloadText.draft) return *tReloadText.draft;
  return *snapshot_;
}

void PLMConfigurationManager::discardHeldValues() {
  snapshot_->reset();
  std::lock_guard lock(loadedMutex_);
  loaded_.reset();
}

void PLMConfigurationManager::setTaskParser(PLMTaskParser parser) {
  std::lock_guard<std::mutex> guard(gCollaboratorsLock);
  taskParserSlot() = std::move(parser);
}

PLMTaskParser PLMConfigurationManager::taskParser() {
  std::lock_guard<std::mutex> guard(gCollaboratorsLock);
  return taskParserSlot();
}

void PLMConfigurationManager::setUserNotificationHandler(
    std::function<void(const PLMConfigurationUserNotification&)> handler) {
  std::lock_guard<std::mutex> guard(gCollaboratorsLock);
  notificationSlot() = std::move(handler);
}

void PLMConfigurationManager::postUserNotification(const PLMConfigurationUserNotification& notification) {
  std::function<void(const PLMConfigurationUserNotification&)> handler;
  {
    std::lock_guard<std::mutex> guard(gCollaboratorsLock);
    handler = notificationSlot();
  }
  if (handler) {
    handler(notification);
  } else {
    // Recorded for the application to show (and logged), under the category's switch.
    PLMNotificationManager::postNotification(notification.category, notification.title, notification.subtitle,
                                             notification.body);
  }
}

// ---- files ----

std::optional<std::string> PLMConfigurationManager::URLOfDefaultConfiguration() {
  auto url = PLMFileManager::configurationFileURLForName(kDefaultConfigurationName);
  if (!url) PLMLogError("[PLMConfigurationManager] defaultConfiguration empty file URL");
  return url;
}

std::optional<std::string> PLMConfigurationManager::defaultConfiguration() {
  auto url = URLOfDefaultConfiguration();
  if (!url) return std::nullopt;
  PLMError error;
  auto text = readUTF8(*url, &error);
  if (!text) PLMLogError("[PLMConfigurationManager] - defaultConfiguration {}", error.message);
  return text;
}

bool PLMConfigurationManager::canLoadDefaultConfiguration() {
  return defaultConfiguration().has_value();
}

std::optional<std::string> PLMConfigurationManager::sampleConfiguration() {
  return readUTF8(PLMFiles::joinPath(PLMProcessInfo::resourceDirectory(), "sample.conf"), nullptr);
}

std::optional<std::string> PLMConfigurationManager::licenseContent() {
  return readUTF8(PLMFiles::joinPath(PLMProcessInfo::resourceDirectory(), "licenses"), nullptr);
}

std::optional<PLMDate> PLMConfigurationManager::lastModifiedDateOfDefaultConfiguration() {
  auto url = PLMFileManager::configurationFileURLForName(kDefaultConfigurationName);
  return url ? PLMFileManager::getModifiedDateOfFile(*url) : std::nullopt;
}

bool PLMConfigurationManager::environmentCheck() {
  PLMFileManager::removeOldAssetsResourceDirectory();
  PLMFileManager::asyncInitSharedResourceDrive();
  auto defaults = PLMUserDefaults::group();
  if (!defaults->dictionaryForKey(kPLMPolicyMap)) defaults->setObject(kPLMPolicyMap, PLMDictionary());
  copyDatabaseResourceIfEmpty(PLMFileManager::MMDBDirectoryURL(), "GeoLite2-Country.mmdb");
  copyDatabaseResourceIfEmpty(PLMFileManager::ASNMMDBDirectoryURL(), "GeoLite2-ASN.mmdb");

  auto url = URLOfDefaultConfiguration();
  if (!url) return false;
  if (PLMFiles::readFile(*url)) return true;
  PLMError error;
  auto sample = PLMFiles::readFile(PLMFiles::joinPath(PLMProcessInfo::resourceDirectory(), "sample.conf"), &error);
  if (!sample || !PLMFiles::writeFileAtomically(*url, *sample, 0600, &error)) {
    PLMLogWarning("[PLMConfigurationManager] environmentCheck {}", error.message);
    return false;
  }
  PLMFileManager::createSampleSnippet();
  return true;
}

bool PLMConfigurationManager::resetToSampleConfiguration(PLMError* error) {
  auto sample = sampleConfiguration();
  auto url = URLOfDefaultConfiguration();
  if (!sample || !url) {
    plm_setError(error, kPLMPOSIXErrorDomain, 2, "The sample configuration cannot be read.");
    return false;
  }
  if (!PLMFiles::writeFileAtomically(*url, *sample, 0600, error)) return false;
  PLMFileManager::createSampleSnippet();
  return true;
}

// ---- the files' other operations and the outbound mode ----

std::optional<std::string> PLMConfigurationManager::creatExportedDefaultConfigurationURLWithError(PLMError* error) {
  auto d = plm_localDate(PLMDate::now());
  char name[64];
  std::snprintf(name, sizeof name, "pellumo_%04ld%02ld%02ld%02ld%02ld%02ld.conf", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  std::string target = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), name);
  PLMError failure;
  auto source = URLOfDefaultConfiguration();
  auto bytes = source ? PLMFiles::readFile(*source, &failure) : std::nullopt;
  if (!source) failure = PLMError(kPLMPOSIXErrorDomain, 2, "The configuration file has no location.");
  if (bytes) {
    const std::string text(bytes->begin(), bytes->end());
    *bytes = plm_data(textWithoutMitMSecrets(text));
  }
  if (!bytes || !PLMFiles::writeFileAtomically(target, *bytes, 0600, &failure)) {
    PLMLogWarning("[PLMConfigurationManager] Create exported configuration file failed with error {}", failure.message);
    if (error) *error = failure;
    return std::nullopt;
  }
  return target;
}

std::string PLMConfigurationManager::textWithoutMitMSecrets(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  bool inMitM = false;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(at, end - at);
    at = end;
    const std::string trimmed = plm_trimBlanks(std::string(line.substr(0, line.find_first_of("\r\n"))));
    if (trimmed.starts_with('[')) {
      inMitM = plm_lowercase(trimmed) == "[mitm]";
    } else if (inMitM) {
      const auto equals = trimmed.find('=');
      // Keys are read in any case, so they are dropped in any case.
      const std::string key =
          equals == std::string::npos ? std::string() : plm_lowercase(plm_trimBlanks(trimmed.substr(0, equals)));
      if (key == "passphrase" || key == "p12") continue;
    }
    kept.append(line);
  }
  return kept;
}

uint64_t PLMConfigurationManager::outboundMode() {
  auto defaults = PLMUserDefaults::group();
  // A home that never chose a mode follows its filters: the sample configuration it is
  // seeded with names no server, so the proxy mode would have nothing to send through.
  if (!defaults->hasValueForKey(kPLMOutboundMode)) {
    constexpr uint64_t kRuleBased = 2;
    defaults->setInteger(kPLMOutboundMode, int64_t(kRuleBased));
    return kRuleBased;
  }
  return defaults->objectForKey(kPLMOutboundMode).unsignedValue();
}

void PLMConfigurationManager::setOutboundMode(uint64_t mode) {
  PLMUserDefaults::group()->setInteger(kPLMOutboundMode, int64_t(mode));
}

// ---- reload ----

namespace {

using General = PLMConfigurationGeneralSection;
using Entries = PLMConfigurationEntrySections;
using Rules = PLMConfigurationRuleSections;
using DNS = PLMConfigurationDNSSection;
using MitM = PLMConfigurationMitMSection;

template <class Reader>
struct SectionOf;
template <class Section>
struct SectionOf<bool (Section::*)(PLMError*)> {
  static Section& of(PLMConfigurationManager& manager) {
    if constexpr (std::is_same_v<Section, General>) return manager.general();
    if constexpr (std::is_same_v<Section, Entries>) return manager.entries();
    if constexpr (std::is_same_v<Section, Rules>) return manager.rules();
    if constexpr (std::is_same_v<Section, DNS>) return manager.dns();
    if constexpr (std::is_same_v<Section, MitM>) return manager.mitm();
  }
};

// One reader of the full reload, run on the section that holds it.
template <auto reader>
bool step(PLMConfigurationManager& manager, PLMError* error) {
  return (SectionOf<decltype(reader)>::of(manager).*reader)(error);
}

struct Step {
  bool (*reader)(PLMConfigurationManager&, PLMError*);
  bool applicationOnly;
};

}  // namespace

bool PLMConfigurationManager::reloadDefaultConfigurationWithError(PLMError* error) {
  static constexpr Step kSteps[] = {
      {&step<&General::reloadProfileImageURLWithError>, true},
      {&step<&Entries::reloadRemoteServersWithError>, false},
      {&step<&Entries::reloadRemoteFiltersWithError>, false},
      {&step<&Entries::reloadRemoteRewritesWithError>, false},
      {&step<&Entries::reloadServersWithError>, false},
      {&step<&Rules::reloadFiltersWithError>, false},
      {&step<&Entries::reloadPoliciesWithError>, false},
      {&step<&General::reloadHTTPParsePortListWithError>, false},
      {&step<&General::reloadRunningModeTriggerWithError>, false},
      {&step<&General::reloadUDPWhiteListWithError>, false},
      {&step<&General::reloadUDPDropListWithError>, false},
      {&step<&General::reloadExcludedRoutesWithError>, false},
      {&step<&General::reloadIncludedRoutesWithError>, false},
      {&step<&General::reloadExcludedDomainsWithError>, false},
      {&step<&MitM::reloadMitMPassphraseWithError>, false},
      {&step<&MitM::reloadMitMP12WithError>, false},
      {&step<&MitM::reloadMitMDomainsWithError>, false},
      {&step<&MitM::reloadMitMSkipSourceIPWithError>, false},
      {&step<&MitM::reloadMitMSkipDestinationIPWithError>, false},
      {&step<&MitM::reloadSimpleCertificateMitMDomainsWithError>, false},
      {&step<&General::reloadSuspendedSSIDsWithError>, false},
      {&step<&General::reloadEnhancedCompatibilitySSIDsWithError>, false},
      {&step<&DNS::reloadDNSServersWithError>, false},
      {&step<&Rules::reloadRewritesWithError>, false},
      {&step<&Entries::reloadTasksWithError>, false},
      {&step<&Entries::reloadHTTPBackendsWithError>, false},
      {&step<&General::reloadLocationScriptCheckerWithError>, true},
      {&step<&General::reloadServerCheckURLWithError>, false},
      {&step<&General::reloadServerCheckTimeoutWithError>, false},
      {&step<&General::reloadServerCheckUserAgentWithError>, false},
      {&step<&General::reloadNetworkCheckURLWithError>, false},
      {&step<&General::reloadDoHUserAgentWithError>, false},
      {&step<&General::reloadFallbackUDPPolicyWithError>, false},
      {&step<&General::reloadDNSRejectDomainBehaviorWithError>, false},
      {&step<&General::reloadResourceParserURLWithError>, true},
      {&step<&General::reloadICMPPolicyWith>, false},
      {&step<&General::reloadTCPMaxReceiveBufferWith>, false},
      {&step<&General::reloadTCPExperimentalOptionsWithError>, false},
      {&step<&MitM::reloadMitMSkipCertificateWith>, false},
      {&step<&MitM::reloadMitMForceSNIDomainNameWith>, false},
      {&step<&MitM::reloadMitMEmptySNIEnabledWith>, false},
  };
  bool application = PLMSystemInfo::isContainerApp();
  // Without a readable text nothing is pinned: the first reader reports why.
  std::shared_ptr<const std::string> text;
  if (auto read = defaultConfiguration()) text = std::make_shared<const std::string>(std::move(*read));
  // Steps skipped or not reached keep their held values, as the draft starts from them;
  // the draft replaces the held values after a failed reload too.
  PLMConfigurationSnapshot draft;
  draft.copyFrom(*snapshot_);
  PLMError failure;
  bool ok = true;
  {
    ReloadTextScope pinned(*this, text, &draft);
    for (const auto& row : kSteps) {
      if (row.applicationOnly && !application) continue;
      if (!row.reader(*this, &failure)) {
        ok = false;
        if (application && row.reader == &step<&Entries::reloadServersWithError> &&
            failure.code == PLMConfigurationErrorDuplicatedName) {
          postUserNotification({kPLMNotificationIdentifierWarning, PLMConfigurationError::localized("TITLE_ERROR"), "",
                                failure.message});
        }
        break;
      }
    }
    if (ok) ok = validation_->checkReferences(false, &failure);
    snapshot_->replaceWith(draft);
  }
  {
    std::lock_guard lock(loadedMutex_);
    loaded_ = ok ? text : nullptr;
  }
  if (!ok) {
    PLMLogWarning("[PLMConfigurationManager] reload configuration {}", failure.message);
    PLMConfigurationError::fill(error, std::move(failure));
  }
  return ok;
}

bool PLMConfigurationManager::isLoadedConfiguration(std::string_view text) const {
  std::lock_guard lock(loadedMutex_);
  return loaded_ && *loaded_ == text;
}

bool PLMConfigurationManager::resaveThenReloadDefaultConfigurationWithError(PLMError* error) {
  PLMError writeError;
  bool written = true;
  if (auto text = defaultConfiguration()) {
    bool changed = false;
    std::string completed =
        PLMConfigurationTextEntries::addMissingRemoteResourcePolicesForConfiguration(*text, &changed);
    if (changed) {
      auto url = URLOfDefaultConfiguration();
      written = url && PLMFiles::writeFileAtomically(*url, completed, 0600, &writeError);
      if (written) {
        plm::config::mirrorIntoLinkedProfile(completed);
      } else {
        PLMLogWarning("[PLMConfigurationManager] resave {}", writeError.message);
      }
    }
  }
  if (!reloadDefaultConfigurationWithError(error)) return false;
  // The reload read the old file; the missing policies it would have added are lost.
  if (!written) {
    PLMConfigurationError::fill(error, std::move(writeError));
    return false;
  }
  return true;
}

// ---- shared helpers of the readers ----

namespace plm::config {

void mirrorIntoLinkedProfile(std::string_view text) {
  auto linked = PLMFileManager::syncSelectedConfigurationProfileURL();
  if (!linked) return;
  auto current = readUTF8(*linked, nullptr);
  if (!current || *current == text) return;
  PLMError error;
  if (!PLMFiles::writeFileAtomically(*linked, text, 0600, &error)) {
    PLMLogWarning("[PLMConfigurationManager] linked profile {}", error.message);
  }
}

std::shared_ptr<const std::string> readerText(PLMConfigurationManager& manager, PLMError* error) {
  if (tReloadText.manager == &manager && tReloadText.text) return tReloadText.text;
  auto text = manager.defaultConfiguration();
  if (!text) {
    PLMConfigurationError::fill(
        error, PLMConfigurationError::make(PLMConfigurationErrorEmptyConfiguration, kPLMErrorKeyEmptyConfiguration));
    return nullptr;
  }
  return std::make_shared<const std::string>(std::move(*text));
}

bool excludedByRequireDevices(const std::vector<std::string>& devices) {
  if (devices.empty()) return false;
  std::string device = PLMSystemInfo::prefShortDeviceID();
  if (device.empty()) return false;
  for (const auto& d : devices) {
    if (d == device) return false;
  }
  return true;
}

}  // namespace plm::config
