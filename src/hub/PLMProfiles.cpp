#include "hub/PLMProfiles.h"

#include <algorithm>

#include "config/PLMConfigurationDownloads.h"
#include "config/PLMConfigurationEntrySections.h"
#include "config/PLMConfigurationGeneralSection.h"
#include "config/PLMConfigurationManager.h"
#include "config/PLMConfigurationMitMSection.h"
#include "config/PLMConfigurationRuleSections.h"
#include "config/PLMConfigurationValidation.h"
#include "foundation/PLMDateFormatter.h"
#include "foundation/PLMFileManager.h"
#include "hub/PLMHistories.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

namespace {

std::string trimBlanksAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

bool hasScheme(const std::string& text) {
  auto url = PLMURL::URLWithString(text);
  return url && url->scheme() && !url->scheme()->empty();
}

bool leavesFolder(const std::string& name) {
  if (name.starts_with('/')) return true;
  for (const auto& part : plm_split(name, "/"))
    if (part == "..") return true;
  return false;
}

}  // namespace

std::shared_ptr<PLMProfiles> PLMProfiles::create(PLMConfigurationAccess configuration,
                                                 std::shared_ptr<PLMHistories> histories,
                                                 std::function<void()> configurationReplaced) {
  auto profiles = std::shared_ptr<PLMProfiles>(new PLMProfiles(std::move(configuration)));
  profiles->histories_ = std::move(histories);
  profiles->configurationReplaced_ = std::move(configurationReplaced);
  return profiles;
}

std::string PLMProfiles::trimmedSource(const std::string& text) {
  return trimBlanksAndTabs(text);
}

std::optional<PLMProfiles::Location> PLMProfiles::resolve(const std::string& source) {
  if (source.empty()) return std::nullopt;
  const std::string proper = plm_stringToHashTag(source);
  if (hasScheme(proper)) return Location{true, proper};
  if (leavesFolder(source)) return std::nullopt;
  return Location{false, PLMFiles::joinPath(PLMFileManager::sharedConfigurationProfilesDirectoryURL(), source)};
}

std::string PLMProfiles::linkedSource() const {
  return histories_->profileLinkedURLString().stringValue();
}

std::string PLMProfiles::configurationImageValue() const {
  return configuration_.manager().general().profileImageURLString();
}

std::string PLMProfiles::imageValueOf(const std::string& source) const {
  const auto key = PLMFileManager::MD5FromString(source);
  if (!key) return "";
  const PLMValue& value = plm_value(histories_->profileURLImageURLDictionary(), *key);
  return value.string() ? *value.string() : "";
}

void PLMProfiles::rememberImageValue(const std::string& source, const std::string& value) {
  const auto key = PLMFileManager::MD5FromString(source);
  if (!key || imageValueOf(source) == value) return;
  PLMDictionary map = histories_->profileURLImageURLDictionary();
  if (value.empty())
    map.erase(*key);
  else
    map[*key] = PLMValue(value);
  histories_->updateProfileURLImageURLDictionary(map);
}

uint64_t PLMProfiles::colorHash(const std::string& text) {
  uint64_t hash = 0;
  for (unsigned char c : text) hash = hash * 31 + c;
  return hash;
}

std::optional<std::string> PLMProfiles::linkedSyncText() const {
  const std::string linked = linkedSource();
  const PLMValue date = histories_->linkedProfileLastSyncDate();
  if (linked.empty() || !hasScheme(plm_stringToHashTag(linked)) || !date.date()) return std::nullopt;
  static const PLMDateFormatter formatter("MM/dd HH:mm", "en_GB");
  return formatter.stringFromDate(*date.date());
}

std::vector<std::string> PLMProfiles::history() const {
  std::vector<std::string> entries;
  for (const auto& entry : histories_->profileURLHistory())
    if (entry.string()) entries.push_back(*entry.string());
  return entries;
}

void PLMProfiles::storeHistory(std::vector<std::string> history) {
  PLMArray stored;
  for (auto& entry : history) stored.emplace_back(std::move(entry));
  histories_->updateProfileURLHistory(stored);
}

void PLMProfiles::updateHistory(const std::string& source) {
  auto entries = history();
  std::erase(entries, source);
  entries.insert(entries.begin(), source);
  if (entries.size() > kHistoryLimit) {
    const std::string linked = linkedSource();
    // The linked source stays even when it is the oldest.
    const bool keepLast = !linked.empty() && entries.back() == linked;
    entries.erase(keepLast ? entries.end() - 2 : entries.end() - 1);
  }
  storeHistory(std::move(entries));
}

void PLMProfiles::removeAllHistory() {
  const std::string linked = linkedSource();
  storeHistory(linked.empty() ? std::vector<std::string>{} : std::vector<std::string>{linked});
}

bool PLMProfiles::canClearHistory() const {
  const auto entries = history();
  if (entries.empty()) return false;
  return !(isLinked() && entries.size() == 1 && entries.front() == linkedSource());
}

void PLMProfiles::unlink() {
  histories_->updateProfileLinkedURLString(std::nullopt);
  histories_->updateLinkedProfileSyncDate(std::nullopt);
}

PLMProfiles::Outcome PLMProfiles::applyText(const std::string& source, const std::string& text, Steps steps) {
  auto& manager = configuration_.manager();
  PLMError error;
  if (!manager.validation().validateConfiguration(std::string_view(text), &error))
    return {Outcome::Invalid, source + "\n" + error.message};
  if (steps == Steps::Add) updateHistory(source);
  const PLMValue previousLink = histories_->profileLinkedURLString();
  const PLMValue previousDate = histories_->linkedProfileLastSyncDate();
  // Unlinked while saving, so the new text is not written back into the old linked file.
  if (steps != Steps::Update) unlink();
  const std::string current = manager.defaultConfiguration().value_or("");
  if (!manager.validation().checkAndSaveAsDefaultConfiguration(text, &error)) {
    // A refused save leaves the configuration and its link as they were.
    if (steps != Steps::Update && previousLink.string()) {
      histories_->updateProfileLinkedURLString(*previousLink.string());
      histories_->updateLinkedProfileSyncDate(previousDate.date() ? std::optional(*previousDate.date()) : std::nullopt);
    }
    return {Outcome::SaveFailed, error.message};
  }
  if (steps != Steps::Update) histories_->updateProfileLinkedURLString(source);
  histories_->updateLinkedProfileSyncDate(PLMDate::now());
  Outcome outcome{Outcome::Applied, {}, current != text};
  if (outcome.changed) {
    configuration_.reloadAndAnnounce(PLMConfigurationEdit::Saved);
    if (configurationReplaced_) configurationReplaced_();
  }
  return outcome;
}

void PLMProfiles::apply(const std::string& rawSource, Steps steps, Completion completion) {
  const std::string source = trimmedSource(rawSource);
  auto location = resolve(source);
  if (!location) {
    completion({Outcome::Refused, {}});
    return;
  }
  std::weak_ptr<PLMProfiles> weak = weak_from_this();
  const PLMDuration delay = applyDelay;
  auto finish = [weak, source, steps, completion, delay](std::optional<PLMError> error,
                                                         std::optional<std::string> text) {
    PLMDispatchQueue::main()->after(delay, [weak, source, steps, completion, error, text] {
      auto self = weak.lock();
      if (!self) return;
      if (error || !text) return completion({Outcome::LoadFailed, error ? error->message : std::string()});
      completion(self->applyText(source, *text, steps));
    });
  };
  if (location->remote) {
    configuration_.manager().downloads().downloadConfigurationFromURL(location->location, finish);
    return;
  }
  PLMDispatchQueue::global()->async([path = location->location, finish] {
    PLMError error;
    auto text = PLMFiles::readText(path, &error);
    if (!text) return finish(error, std::nullopt);
    finish(std::nullopt, text);
  });
}

std::optional<const char*> PLMProfiles::refusal(Action action) const {
  if (!isLinked()) return std::nullopt;
  static constexpr const char* kKeys[] = {"PELLUMO_0437", "PELLUMO_0438", "PELLUMO_0439"};
  return kKeys[size_t(action)];
}

std::string PLMProfiles::proposedDuplicateName(const std::string& model) {
  std::string name = model;
  std::replace(name.begin(), name.end(), ' ', '-');
  return name + "-" + plm_randomAlphanumericStringWithLength(8) + ".conf";
}

PLMTypedName PLMProfiles::duplicateFileName(const std::string& typed) {
  return PLMTypedName::check(typed, ".conf");
}

PLMProfiles::Duplicate PLMProfiles::duplicate(const std::string& typed, bool replace) {
  const PLMTypedName checked = duplicateFileName(typed);
  if (!checked) return Duplicate::InvalidName;
  const std::string* name = &checked.name();
  auto& manager = configuration_.manager();
  auto source = manager.URLOfDefaultConfiguration();
  auto text = source ? PLMFiles::readText(*source) : std::nullopt;
  const std::string folder = PLMFileManager::sharedConfigurationProfilesDirectoryURL();
  if (!text || folder.empty()) return Duplicate::Failed;
  const std::string target = PLMFiles::joinPath(folder, *name);
  if (!replace && PLMFiles::exists(target)) return Duplicate::Exists;
  // The Profiles folder may be the sync folder: the root's key stays in default.conf.
  if (!PLMFiles::writeFileAtomically(target, PLMConfigurationManager::textWithoutMitMSecrets(*text), 0600))
    return Duplicate::Failed;
  return Duplicate::Written;
}

std::vector<std::string> PLMProfiles::profileFileNames() {
  const std::string folder = PLMFileManager::sharedConfigurationProfilesDirectoryURL();
  std::vector<std::string> names;
  for (const auto& name : PLMFiles::listDirectory(folder).value_or(std::vector<std::string>{})) {
    if (name.starts_with('.') || PLMFiles::isDirectory(PLMFiles::joinPath(folder, name))) continue;
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && plm_lowercase(name.substr(dot + 1)) == "conf") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> PLMProfiles::importedText(const PLMData& bytes, std::string* error) const {
  if (error) error->clear();
  const std::string text(bytes.begin(), bytes.end());
  if (text.empty() || !plm_utf16FromUTF8(text)) return std::nullopt;
  PLMError failure;
  if (!configuration_.manager().validation().validateConfiguration(std::string_view(text), &failure)) {
    if (error) *error = failure.message.empty() ? std::string("?") : failure.message;
    return std::nullopt;
  }
  return text;
}

PLMProfiles::Counts PLMProfiles::configurationCounts() const {
  auto& manager = configuration_.manager();
  auto count = [](const auto& list) { return list ? list->size() : size_t(0); };
  return {count(manager.entries().servers()), count(manager.rules().filters()), count(manager.rules().rewrites()),
          manager.mitm().mitmDomains().size()};
}

std::optional<std::string> PLMProfiles::configurationText() const {
  return configuration_.manager().defaultConfiguration();
}

std::optional<std::string> PLMProfiles::saveImported(const std::string& text) {
  PLMError error;
  if (!configuration_.manager().validation().checkAndSaveAsDefaultConfiguration(text, &error)) return error.message;
  configuration_.reloadAndAnnounce(PLMConfigurationEdit::Saved);
  return std::nullopt;
}

bool PLMProfiles::restoreSample() {
  if (!configuration_.manager().resetToSampleConfiguration()) return false;
  configuration_.reloadAndAnnounce(PLMConfigurationEdit::Saved);
  return true;
}

std::string PLMProfiles::sampleConfiguration() const {
  return configuration_.manager().sampleConfiguration().value_or("");
}

std::string PLMProfiles::licenseContent() const {
  return configuration_.manager().licenseContent().value_or("");
}

std::optional<std::string> PLMProfiles::exportCopy(std::string* error) const {
  PLMError failure;
  auto path = configuration_.manager().creatExportedDefaultConfigurationURLWithError(&failure);
  if (!path && error) *error = failure.message;
  return path;
}
