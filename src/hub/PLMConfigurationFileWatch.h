#pragma once
// Edits made beside the application (a text editor, a sync tool) to the configuration
// file or to the linked profile's file (a local one, in the Profiles folder) are taken
// as the configuration editor's save takes them: a text that validates is saved as the
// configuration, reloaded and announced to the hub as a saved edit (on which it runs
// its reload round). A text that does not validate changes nothing: the configuration in
// use stays, and `refused` hears why (the line, its text and what is wrong), once per
// refused text.
//
// A file is read only once its writer closed it or it was renamed into place, and only
// after `settle` has passed without a further such event, so a file still being written
// is never taken half-way. A text equal to the one in use (the application's own saves,
// the mirror into the linked profile) or to the one this process last reloaded is no
// change.
//
// Contract: main queue; the watches end with the object.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMConfigurationAccess.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"

class PLMFolderWatch;

class PLMConfigurationFileWatch : public std::enable_shared_from_this<PLMConfigurationFileWatch> {
 public:
  using Refused = std::function<void(const PLMError& error)>;
  // nullptr with the reason when the configuration's folder cannot be watched.
  static std::shared_ptr<PLMConfigurationFileWatch> create(PLMConfigurationAccess configuration, Refused refused,
                                                           PLMDuration settle = std::chrono::milliseconds(100),
                                                           PLMError* error = nullptr);
  ~PLMConfigurationFileWatch();
  // Looks at both files now, as a settled event does.
  void check();
  // The texts in use and last seen of each file, from the files as they are now: the
  // hub calls it after a save in this process, which is no edit from beside it.
  void remember();

 private:
  PLMConfigurationFileWatch(PLMConfigurationAccess configuration, Refused refused, PLMDuration settle);
  bool watchFolder(const std::string& folder, PLMError* error);
  void scheduleCheck();
  // The file's text when it changed since last seen and differs from the text in use.
  std::optional<std::string> changedText(const std::optional<std::string>& path);
  void takeConfiguration(const std::string& text);
  void takeLinkedProfile(const std::string& text);
  void applied();
  void refuse(const PLMError& error);

  PLMConfigurationAccess configuration_;
  Refused refused_;
  PLMDuration settle_;
  uint64_t generation_ = 0;
  std::string applied_;
  std::map<std::string, std::string> seen_;
  std::vector<std::shared_ptr<PLMFolderWatch>> watches_;
};
