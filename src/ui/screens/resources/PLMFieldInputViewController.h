#pragma once
// The sheet that adds or edits one remote resource (types 4 server, 5 filter, 6 rewrite:
// location with its parser fragment, tag, inserted flag, update interval, the filter's
// forced policy, the parser switch) or takes pasted server links (type 7). Done saves
// through the hub: an edit replaces the resource's line, a new resource is fetched and
// cached before its line is written, links go first in the local servers. Errors keep
// the sheet open with everything typed; cancel writes nothing.
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMResourceInput.h"
#include "ui/kit/PLMListSheetViewController.h"

enum PLMFieldInputType : int64_t {
  PLMFieldInputTypeServerResource = 4,
  PLMFieldInputTypeFilterResource = 5,
  PLMFieldInputTypeRewriteResource = 6,
  PLMFieldInputTypeServerURI = 7,
};

class PLMFieldInputViewController : public PLMListSheetViewController {
 public:
  // `updater`: the hub's resource downloads (none: the shared hub's).
  explicit PLMFieldInputViewController(int64_t fieldInputType,
                                       std::optional<PLMResourceInput::Resource> remoteResource = std::nullopt,
                                       std::shared_ptr<PLMResourceUpdater> updater = nullptr);
  std::string className() const override { return "PLMFieldInputViewController"; }

  // "server", "filter", "rewrite"; empty for links.
  std::string resourceTypeNameForFieldInputType() const;
  // The location row's first text (a snippet's file name), before the sheet shows.
  void setSnippetsPath(std::string path) { snippetsPath_ = std::move(path); }
  static std::pair<std::string, std::string> splitURLAndHashFromURLString(const std::string& text) {
    return PLMResourceInput::splitLocation(text);
  }
  // "48 hours", "Never": how an interval reads in its row.
  static std::string updateIntervalText(int64_t seconds);

  const int64_t fieldInputType;
  const std::optional<PLMResourceInput::Resource> originalRemoteResource;
  // The working copies the rows edit.
  std::string text;  // the location (or the links)
  std::string tag;
  int64_t updateInterval = 172800;
  bool insertedResource = false;
  bool optionalParserEnabled = false;
  bool singlePolicyEnabled = false;
  std::string policyName;
  std::vector<std::string> allPolicyNames;

  void doneButtonClicked();
  void cancelButtonClicked();

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  PLMResourceInput::Kind kind() const { return PLMResourceInput::Kind(fieldInputType - 4); }
  PLMResourceInput::Input input() const;
  void showError(const std::string& message);
  void showOutcome(const PLMResourceInput::Outcome& outcome);
  void dismissSelf();
  std::vector<PLMListSection> resourceSections();

  std::shared_ptr<PLMResourceUpdater> updater_;
  std::string snippetsPath_;
  std::string parserURLString_;
  bool fetching_ = false;
};
