#pragma once
// The process's one owner of the parsed configuration ("default.conf" in the app
// group). Every reader re-reads the file, parses its section without the lock and
// stores the finished value under the one lock; getters copy values out under it, so
// a reader on another queue sees the old value or the new one, never a part.
//
// Lists of entries are handed out as immutable snapshots (PLMEntryList): a reload
// builds new entries and swaps the list; nobody changes an entry once it is stored.
//
// The readers and getters live in the section classes behind general(), entries(),
// rules(), dns() and mitm(); they all store into the one snapshot the manager owns.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/PLMConfigurationDNSSection.h"
#include "config/PLMConfigurationEntrySections.h"
#include "config/PLMConfigurationError.h"
#include "config/PLMConfigurationGeneralSection.h"
#include "config/PLMConfigurationMitMSection.h"
#include "config/PLMConfigurationRuleSections.h"
#include "config/PLMConfigurationText.h"
#include "config/PLMEntryList.h"
#include "config/PLMIPLocationScriptChecker.h"
#include "config/PLMTaskEntry.h"
#include "foundation/PLMRunningMode.h"
#include "foundation/PLMSmallRecords.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"

class PLMConfigurationSnapshot;
class PLMConfigurationEditor;
class PLMConfigurationValidation;
class PLMConfigurationCaches;
class PLMConfigurationDownloads;

// In-process notifications the manager posts.
inline constexpr const char* PLMConfigurationManagerNotificationConfigurationDidChanged =
    "PLMConfigurationManagerNotificationConfigurationDidChanged";
inline constexpr const char* PLMConfigurationManagerNotificationConfigurationImproperSettingsDetected =
    "PLMConfigurationManagerNotificationConfigurationImproperSettingsDetected";

// A user notification the manager asks for (category, title, subtitle, body).
struct PLMConfigurationUserNotification {
  std::string category;
  std::string title;
  std::string subtitle;
  std::string body;
};

class PLMConfigurationManager {
 public:
  static PLMConfigurationManager& sharedManager();
  PLMConfigurationManager(const PLMConfigurationManager&) = delete;
  PLMConfigurationManager& operator=(const PLMConfigurationManager&) = delete;

  // ---- collaborators supplied at start-up ----
  // The parser of [task_local] lines (see PLMTaskEntry.h); none refuses every task line.
  static void setTaskParser(PLMTaskParser parser);
  static PLMTaskParser taskParser();
  // User notifications go through PLMNotificationManager (recorded for the application
  // under their category's switch, and logged), or to this handler when one is set.
  static void setUserNotificationHandler(std::function<void(const PLMConfigurationUserNotification&)> handler);
  static void postUserNotification(const PLMConfigurationUserNotification& notification);

  // Drops every held value: getters read afresh, switches are back to their initial
  // values (as in a new process).
  void discardHeldValues();

  // ---- files ----
  bool environmentCheck();
  bool resetToSampleConfiguration(PLMError* error = nullptr);
  bool canLoadDefaultConfiguration();
  std::optional<std::string> URLOfDefaultConfiguration();
  std::optional<std::string> defaultConfiguration();
  std::optional<std::string> sampleConfiguration();
  std::optional<std::string> licenseContent();
  std::optional<PLMDate> lastModifiedDateOfDefaultConfiguration();

  // ---- reload ----
  bool reloadDefaultConfigurationWithError(PLMError* error);
  bool resaveThenReloadDefaultConfigurationWithError(PLMError* error);
  // Whether `text` is what the last reload in this process read and loaded: whoever
  // reloaded it has dealt with it, so a file watch takes it as no edit. A text that did
  // not load is still the watch's to refuse.
  bool isLoadedConfiguration(std::string_view text) const;

  // ---- the files' other operations and the outbound mode ----
  // A dated copy of the configuration file in this process's temporary folder.
  std::optional<std::string> creatExportedDefaultConfigurationURLWithError(PLMError* error);
  // The text without the root's passphrase and PKCS#12 lines of [mitm]: what a copy that
  // leaves the machine carries, so the root's private key stays here.
  static std::string textWithoutMitMSecrets(std::string_view text);
  uint64_t outboundMode();
  void setOutboundMode(uint64_t mode);

  // ---- the parts of their own ----
  // The section readers and getters, one class per group of sections: [general], the
  // entry sections, filters and rewrites, [dns], [mitm].
  PLMConfigurationGeneralSection& general() { return *general_; }
  PLMConfigurationEntrySections& entries() { return *entries_; }
  PLMConfigurationRuleSections& rules() { return *rules_; }
  PLMConfigurationDNSSection& dns() { return *dns_; }
  PLMConfigurationMitMSection& mitm() { return *mitm_; }
  // The text edits; validation and the saves; the caches beside the configuration
  // (remote resources, scripts, data, saved HTTP records) and the downloads that fill
  // them.
  PLMConfigurationEditor& editor() { return *editor_; }
  PLMConfigurationValidation& validation() { return *validation_; }
  PLMConfigurationCaches& caches() { return *caches_; }
  PLMConfigurationDownloads& downloads() { return *downloads_; }

  // The running platform is always taken as the newest one: no DoH/DoQ URL limits.
  bool isSystemVersion15OrLater() const { return true; }

  // The held values and their lock (defined inside the library); on a thread running
  // a full reload, the draft that reload swaps in when it ends.
  PLMConfigurationSnapshot& snapshot() const;

 private:
  PLMConfigurationManager();
  ~PLMConfigurationManager();

  std::unique_ptr<PLMConfigurationSnapshot> snapshot_;
  mutable std::mutex loadedMutex_;
  std::shared_ptr<const std::string> loaded_;
  std::unique_ptr<PLMConfigurationGeneralSection> general_;
  std::unique_ptr<PLMConfigurationEntrySections> entries_;
  std::unique_ptr<PLMConfigurationRuleSections> rules_;
  std::unique_ptr<PLMConfigurationDNSSection> dns_;
  std::unique_ptr<PLMConfigurationMitMSection> mitm_;
  std::unique_ptr<PLMConfigurationEditor> editor_;
  std::unique_ptr<PLMConfigurationValidation> validation_;
  std::unique_ptr<PLMConfigurationCaches> caches_;
  std::unique_ptr<PLMConfigurationDownloads> downloads_;
};
