#pragma once
// Replacing the configuration with a profile and keeping the link to it: the profile
// source (a URL with a scheme, else a file name in the Profiles folder), the profile
// history, applying a fetched profile, the update of the linked profile, unlinking,
// duplicating the configuration into the Profiles folder, the sample and imports.
//
// Contract: main queue. A load completes on a background queue; the apply steps run on
// the main queue after `applyDelay`. Every outcome comes back as a value the screen
// turns into its alert; nothing here presents anything.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMConfigurationAccess.h"
#include "hub/PLMTypedName.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

class PLMHistories;

class PLMProfiles : public std::enable_shared_from_this<PLMProfiles> {
 public:
  static constexpr size_t kHistoryLimit = 8;

  // `configurationReplaced` runs after an applied profile changed the configuration in
  // use (the hub refreshes the policy images and the due remote resources).
  static std::shared_ptr<PLMProfiles> create(PLMConfigurationAccess configuration,
                                             std::shared_ptr<PLMHistories> histories,
                                             std::function<void()> configurationReplaced = {});

  // ---- sources
  // Trimmed of blanks and tabs at both ends.
  static std::string trimmedSource(const std::string& text);
  struct Location {
    bool remote = false;
    std::string location;  // the URL before "#", or the file's path in the Profiles folder
  };
  // Where a source is loaded from; nullopt for a file name that would leave the Profiles
  // folder ("..") or an empty source.
  static std::optional<Location> resolve(const std::string& source);
  // The linked source ("" when none).
  std::string linkedSource() const;
  bool isLinked() const { return !linkedSource().empty(); }
  // A linked source with a scheme and a sync date: "MM/dd HH:mm" of that date (en_GB).
  std::optional<std::string> linkedSyncText() const;

  // ---- images
  // The configuration's profile image (`profile_img_url`: an address or a file name in
  // the shared images folder), "" for none.
  std::string configurationImageValue() const;
  // The image value remembered for a source, by the MD5 of its text ("" for none).
  std::string imageValueOf(const std::string& source) const;
  // Remembers the image value of a source; "" forgets it. Stored only when it changes.
  void rememberImageValue(const std::string& source, const std::string& value);
  // A text's fixed hash for the profile colours: the same on every launch, 0 for "".
  static uint64_t colorHash(const std::string& text);

  // ---- history
  std::vector<std::string> history() const;
  // Moves the source to the front; at most 8, the linked source kept when it is last.
  void updateHistory(const std::string& source);
  // Empties the history but for the linked source.
  void removeAllHistory();
  // Whether clearing is offered: not for an empty history, nor for one holding only the
  // linked source.
  bool canClearHistory() const;

  // ---- apply
  enum class Steps {
    Add,     // every step: recorded in the history
    Entry,   // a history entry: not recorded again
    Update,  // the linked profile again: the link stays in place
  };
  struct Outcome {
    enum Kind { Applied, LoadFailed, Invalid, SaveFailed, Refused } kind = Applied;
    std::string message;   // the error's text; for Invalid "S\n<error>"
    bool changed = false;  // the configuration in use changed (a reload was done)
  };
  using Completion = std::function<void(const Outcome& outcome)>;
  // Loads the source and applies it. The completion runs on the main queue.
  void apply(const std::string& source, Steps steps, Completion completion);
  // The apply steps for a text already loaded (the tests' and the load's continuation).
  Outcome applyText(const std::string& source, const std::string& text, Steps steps);
  // Forgets the link and its sync date; the configuration stays.
  void unlink();

  // ---- the other profile actions
  // Which refusal key applies to import, download and restore while linked; none when
  // unlinked.
  enum class Action { Import, Download, Restore };
  std::optional<const char*> refusal(Action action) const;
  // "<model with blanks as '-'>-<8 alphanumerics>.conf".
  static std::string proposedDuplicateName(const std::string& model);
  // The final file name for a typed one (".conf" appended unless it ends so), or the
  // name rule's refusal.
  static PLMTypedName duplicateFileName(const std::string& typed);
  enum class Duplicate { Written, Exists, InvalidName, Failed };
  // Copies the configuration (without the root's secrets) into the Profiles folder; an
  // existing file is replaced only when `replace`.
  Duplicate duplicate(const std::string& typed, bool replace);
  // The Profiles folder's own ".conf" files (any letter case), by name.
  static std::vector<std::string> profileFileNames();
  // A picked file's text: nullopt (and `error` empty) when it is not UTF-8 or empty;
  // nullopt with the validation's message when it is no configuration.
  std::optional<std::string> importedText(const PLMData& bytes, std::string* error) const;
  // The configuration file's text as it stands; none when it cannot be read.
  std::optional<std::string> configurationText() const;
  // What the configuration in use holds, as the menu counts it.
  struct Counts {
    size_t servers = 0, filters = 0, rewrites = 0, mitmHostNames = 0;
  };
  Counts configurationCounts() const;
  // An imported text in place of the configuration (checked, saved, reloaded and
  // announced); the link and the history stay. The error's text on failure.
  std::optional<std::string> saveImported(const std::string& text);
  // The sample in place of the configuration (reloaded and announced).
  bool restoreSample();
  // The bundle's sample configuration and open-source licences ("" when missing).
  std::string sampleConfiguration() const;
  std::string licenseContent() const;
  // A copy of the configuration to share, without the root's secrets.
  std::optional<std::string> exportCopy(std::string* error) const;

  // The pause before a load's continuation.
  PLMDuration applyDelay = std::chrono::milliseconds(360);

 private:
  explicit PLMProfiles(PLMConfigurationAccess configuration) : configuration_(std::move(configuration)) {}
  void storeHistory(std::vector<std::string> history);

  PLMConfigurationAccess configuration_;
  std::shared_ptr<PLMHistories> histories_;
  std::function<void()> configurationReplaced_;
};
