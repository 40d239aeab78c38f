#include "hub/PLMConfigurationFileWatch.h"

#include "config/PLMConfigurationManager.h"
#include "config/PLMConfigurationValidation.h"
#include "foundation/PLMFileManager.h"
#include "hub/PLMFolderWatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"

namespace {
std::optional<std::string> readText(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  return PLMFiles::readText(*path);
}
}  // namespace

std::shared_ptr<PLMConfigurationFileWatch> PLMConfigurationFileWatch::create(PLMConfigurationAccess configuration,
                                                                             Refused refused, PLMDuration settle,
                                                                             PLMError* error) {
  auto watch = std::shared_ptr<PLMConfigurationFileWatch>(
      new PLMConfigurationFileWatch(std::move(configuration), std::move(refused), settle));
  auto file = watch->configuration_.manager().URLOfDefaultConfiguration();
  if (!file) {
    plm_setError(error, kPLMPOSIXErrorDomain, ENOENT, "the configuration has no folder");
    return nullptr;
  }
  const std::string folder = PLMFiles::deletingLastPathComponent(*file);
  if (!watch->watchFolder(folder, error)) return nullptr;
  // The Profiles folder may be missing until a profile is written: the linked profile
  // is then a URL or nothing.
  const std::string profiles = PLMFileManager::sharedConfigurationProfilesDirectoryURL();
  if (!profiles.empty() && profiles != folder && PLMFiles::isDirectory(profiles)) {
    PLMError profileError;
    if (!watch->watchFolder(profiles, &profileError))
      PLMLogWarning("[PLMConfigurationFileWatch] {}", profileError.message);
  }
  watch->remember();
  return watch;
}

PLMConfigurationFileWatch::PLMConfigurationFileWatch(PLMConfigurationAccess configuration, Refused refused,
                                                     PLMDuration settle)
    : configuration_(std::move(configuration)), refused_(std::move(refused)), settle_(settle) {}

PLMConfigurationFileWatch::~PLMConfigurationFileWatch() = default;

bool PLMConfigurationFileWatch::watchFolder(const std::string& folder, PLMError* error) {
  std::weak_ptr<PLMConfigurationFileWatch> weak = weak_from_this();
  auto watch = PLMFolderWatch::watchSettled(
      folder, PLMDispatchQueue::main(),
      [weak] {
        if (auto self = weak.lock()) self->scheduleCheck();
      },
      error);
  if (!watch) return false;
  watches_.push_back(std::move(watch));
  return true;
}

// An editor may write a backup, rename and write again: only the last event's quiet
// period ends in a check.
void PLMConfigurationFileWatch::scheduleCheck() {
  const uint64_t generation = ++generation_;
  std::weak_ptr<PLMConfigurationFileWatch> weak = weak_from_this();
  PLMDispatchQueue::main()->after(settle_, [weak, generation] {
    auto self = weak.lock();
    if (self && self->generation_ == generation) self->check();
  });
}

void PLMConfigurationFileWatch::remember() {
  auto& manager = configuration_.manager();
  applied_ = manager.defaultConfiguration().value_or("");
  seen_.clear();
  for (const auto& path : {manager.URLOfDefaultConfiguration(), PLMFileManager::syncSelectedConfigurationProfileURL()})
    if (path) seen_[*path] = readText(path).value_or("");
}

std::optional<std::string> PLMConfigurationFileWatch::changedText(const std::optional<std::string>& path) {
  auto text = readText(path);
  if (!text) return std::nullopt;
  auto& seen = seen_[*path];
  if (seen == *text) return std::nullopt;
  seen = *text;
  // A text this process wrote and reloaded itself (a screen's save, a test's setup) is
  // not an edit from beside it, even when no announcement followed.
  if (*text == applied_ || configuration_.manager().isLoadedConfiguration(*text)) return std::nullopt;
  return text;
}

void PLMConfigurationFileWatch::check() {
  auto& manager = configuration_.manager();
  if (auto text = changedText(manager.URLOfDefaultConfiguration())) return takeConfiguration(*text);
  if (auto text = changedText(PLMFileManager::syncSelectedConfigurationProfileURL())) takeLinkedProfile(*text);
}

void PLMConfigurationFileWatch::takeConfiguration(const std::string& text) {
  PLMError error;
  if (!configuration_.manager().validation().validateConfiguration(std::string_view(text), &error))
    return refuse(error);
  applied();
}

// The linked profile's text becomes the configuration, as an update of the link does.
void PLMConfigurationFileWatch::takeLinkedProfile(const std::string& text) {
  PLMError error;
  if (!configuration_.manager().validation().checkAndSaveAsDefaultConfiguration(text, &error)) return refuse(error);
  applied();
}

void PLMConfigurationFileWatch::applied() {
  auto& manager = configuration_.manager();
  PLMError error;
  // As after the editor's save, a reload that fails now (a resource's cache) is in the
  // log; the text itself was valid and is in use.
  if (!manager.resaveThenReloadDefaultConfigurationWithError(&error))
    PLMLogWarning("[PLMConfigurationFileWatch] reload {}", error.message);
  PLMLogInfo("[PLMConfigurationFileWatch] The configuration edited outside the application is in use.");
  remember();
  configuration_.announce(PLMConfigurationEdit::Saved);
}

void PLMConfigurationFileWatch::refuse(const PLMError& error) {
  PLMLogError("[PLMConfigurationFileWatch] The edited configuration is not used: {}", error.localizedDescription());
  if (refused_) refused_(error);
}
