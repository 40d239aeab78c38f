#pragma once
// The task galleries as the gallery screen sees them: the galleries as plain records
// (their tasks as task records, each with its add-on rewrite resource), the gallery
// addresses a link brings, which configured task or add-on a gallery task matches, and
// the edits of their add-ons. A gallery task is added as written (the document's line,
// its switch kept) through the task store, which announces it; an add-on saved or
// removed is reloaded and announced as a configuration change and by addOnsChanged.
//
// Contract: main queue; the completions and the signal run on the main queue. The hub
// owns one (hub->taskGallery()); the functions of plain records are static.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMConfigurationAccess.h"
#include "hub/PLMTaskStore.h"
#include "platform/PLMError.h"
#include "platform/PLMSignal.h"
#include "platform/PLMValue.h"

struct PLMGalleryAddOn {
  std::string line;  // the [rewrite_remote] line as the system prints it
  std::string url;
  std::string tag;
  bool optionalParser = false;
};

struct PLMGalleryTask {
  PLMTaskRecord task;
  std::optional<PLMGalleryAddOn> addOn;
};

struct PLMTaskGallery {
  std::string name;
  std::optional<std::string> description;
  std::vector<PLMGalleryTask> tasks;
};

class PLMTaskGalleryStore : public std::enable_shared_from_this<PLMTaskGalleryStore> {
 public:
  explicit PLMTaskGalleryStore(PLMConfigurationAccess configuration) : configuration_(std::move(configuration)) {}

  // A gallery document; none unless it is a JSON object.
  static std::optional<PLMTaskGallery> fromJSON(const PLMData& bytes);
  std::optional<PLMTaskGallery> cached(const std::string& url) const;
  using Completion = std::function<void(std::optional<PLMError>, std::optional<PLMTaskGallery>)>;
  // Downloads (and caches) the gallery; the completion runs on the main queue.
  void update(const std::string& url, Completion completion);

  // The addresses of `links` to add before `listed`: trimmed of blanks, not listed yet,
  // and URLs whose scheme is exactly "https" or "http"; in their order, each once.
  static std::vector<std::string> acceptedLinks(const std::vector<std::string>& links,
                                                const std::vector<std::string>& listed);

  // The configured task (of `configuredTasks`) with exactly the gallery task's script
  // location.
  static std::optional<PLMTaskRecord> configuredTask(const PLMGalleryTask& task,
                                                     const std::vector<PLMTaskRecord>& configuredTasks);
  // The configured [rewrite_remote] line whose URL before "#" equals the add-on's,
  // ignoring letter case.
  std::optional<std::string> configuredAddOn(const PLMGalleryAddOn& addOn) const;
  // The address an add-on is fetched from: its link before "#" when that has a scheme,
  // else the named file of the shared profiles folder (none for a name that leaves it).
  static std::optional<std::string> addOnAddress(const std::string& link);
  // The same for a gallery task's script and the shared scripts folder.
  static std::optional<std::string> scriptAddress(const std::string& location);

  // A script (or a resource) shown to the user, as UTF-8 text; the completion runs on
  // the main queue.
  using TextCompletion = std::function<void(std::optional<PLMError>, std::optional<std::string>)>;
  void downloadText(const std::string& address, bool script, TextCompletion completion);

  // Fetches the add-on's rewrites and filters, caches them and writes its line first
  // in [rewrite_remote]. The completion gets the error to show, or the text of the
  // success alert, or neither when the save failed.
  using AddOnCompletion = std::function<void(std::optional<std::string> error, std::optional<std::string> summary)>;
  void addAddOn(const PLMGalleryAddOn& addOn, AddOnCompletion completion);
  bool removeAddOn(const std::string& configuredLine);
  // "<line>\n\n<r> <PELLUMO_0210>\n<h> <PELLUMO_0209>", with "\n<f> <PELLUMO_0212>"
  // when there are filter lines.
  static std::string addOnSummary(const std::string& line, size_t rewrites, size_t hosts, size_t filters);

  // An add-on was saved or removed (after the configuration was reloaded).
  PLMSignal<> addOnsChanged;

 private:
  void announceAddOns();

  PLMConfigurationAccess configuration_;
};
