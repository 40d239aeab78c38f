#pragma once
// The sheet that adds or edits one remote resource (a server, filter or rewrite list:
// location with its parser fragment, tag, inserted flag, update interval, the filter's
// forced policy, the parser switch) or takes pasted server links. Done saves
// through the hub: an edit replaces the resource's line, a new resource is fetched and
// cached before its line is written, links go first in the local servers. Errors keep
// the sheet open with everything typed; cancel writes nothing. While adding, the bar's
// kind buttons switch to an empty sheet of another kind; the location's button picks a
// snippet of the Profiles folder; with a parser that offers options, its options sheet
// edits the location's fragment. A new filter list may instead replace the local filters:
// once fetched it is written there, or, when it routes to policies the configuration
// lacks, the sheet gives way to the mapping of those names.
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMResourceInput.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/PLMDestination.h"
#include "ui/screens/resources/PLMResourceFormRows.h"
#include "ui/screens/resources/PLMResourceParserSection.h"

class PLMPolicySelections;
class PLMResourceParserOptions;

// The working copies the rows edit (`text`, `tag`, ...) are the form's own members.
class PLMFieldInputViewController : public PLMListSheetViewController, public PLMResourceFormValues {
 public:
  // `resources`: the hub's resource downloads; `selections`: the hub's policy choices (for
  // the mapping of a list's policy names).
  struct Stores {
    std::shared_ptr<PLMResourceUpdater> resources;
    std::shared_ptr<PLMPolicySelections> selections;
    // The configured resource parser: its options and its update.
    std::shared_ptr<PLMResourceParserOptions> parser;
    // The saves of the form.
    std::shared_ptr<PLMResourceInput> input;
  };
  PLMFieldInputViewController(PLMResourceFormKind fieldInputType,
                              std::optional<PLMResourceInput::Resource> remoteResource, Stores stores);
  std::string className() const override { return "PLMFieldInputViewController"; }

  // "server", "filter", "rewrite"; empty for links.
  std::string resourceTypeNameForFieldInputType() const;
  // The location row's first text (a snippet's file name), before the sheet shows.
  void setSnippetsPath(std::string path) { snippetsPath_ = std::move(path); }

  const PLMResourceFormKind fieldInputType;
  const std::optional<PLMResourceInput::Resource> originalRemoteResource;
  // The forced policy's choices (a filter list).
  std::vector<std::string> allPolicyNames;
  bool localFiltersOffered() const {
    return fieldInputType == PLMResourceFormKind::FilterList && !originalRemoteResource;
  }

  void doneButtonClicked();
  void cancelButtonClicked();
  // The location row's button: the Profiles folder's snippets, one picked fills the row.
  void presentFilePickerViewController();
  // Adding only: the sheet is replaced by an empty one of the other kind (a list kind).
  void switchToType(PLMResourceFormKind type);
  bool kindSwitchShown() const { return kindSwitchShown_; }
  // The parser's switch, its options and its update.
  PLMResourceParserSection& parserSection() { return parserSection_; }
  const std::optional<std::string>& helperScript() const { return parserSection_.helperScript(); }
  const std::optional<std::string>& parserDescription() const { return parserSection_.parserDescription(); }
  bool parserRead() const { return parserSection_.parserRead(); }

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  const PLMResourceFormValues& typed() const { return *this; }
  PLMResourceFormValues opened_;
  PLMResourceInput::Kind kind() const { return PLMResourceInput::Kind(int64_t(fieldInputType) - 4); }
  PLMResourceInput::Input input() const;
  void showError(const std::string& message);
  // `closesEditor`: pasted links that were taken close the server editor below as well
  // (not what the resource parser made of a text).
  void showOutcome(const PLMResourceInput::Outcome& outcome, bool closesEditor = true);
  void dismissSelf();
  // Links added: this sheet goes, and so does the server editor that opened it.
  void dismissAfterLinks();
  // A fetched list for the local filters: written, or handed to the mapping of its names.
  void takeLocalFilters(const PLMResourceInput::Fetched& fetched);
  // The bar's kind buttons, the current kind marked.
  void addKindButtons();

  std::shared_ptr<PLMResourceUpdater> updater_;
  std::shared_ptr<PLMPolicySelections> selections_;
  std::shared_ptr<PLMResourceInput> input_;
  std::string snippetsPath_;
  bool fetching_ = false;
  bool kindSwitchShown_ = false;
  std::vector<std::shared_ptr<PLMUIButton>> kindButtons_;
  PLMResourceParserSection parserSection_;
};
