#pragma once
// The snippet editor: the text of one snippet file (server, filter or rewrite lines of
// a local resource in the Profiles folder), edited in full. Save writes the file and
// has the resource read again; an unchanged text closes without writing. A new snippet
// asks for its file name first (one name in the Profiles folder; an existing file is
// replaced only once the user confirms), is written, and the resource input sheet
// then opens to add a resource for it. A failed write keeps the editor open with the
// text as typed and says so. The find button goes to a line.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "hub/PLMSnippetFiles.h"
#include "ui/kit/PLMLeftToRightTransitioningController.h"

class PLMTextView;

class PLMSectionConfigurationViewController : public PLMLeftToRightTransitioningController {
 public:
  using Kind = PLMSnippetFiles::Kind;
  // `URLString`: the local resource whose file is edited (its address is the file's
  // name); none: a new snippet of `kind`. `snippets` writes the file and has the
  // resource read again.
  PLMSectionConfigurationViewController(Kind kind, std::optional<std::string> URLString,
                                        std::shared_ptr<PLMSnippetFiles> snippets);
  ~PLMSectionConfigurationViewController() override;
  std::string className() const override { return "PLMSectionConfigurationViewController"; }

  // The title bar's text; set before the editor shows.
  void setSectionTitle(std::string title) { sectionTitle_ = std::move(title); }

  // The byte range of line `row` (from 1) of `text` with its line break (CR LF, LF or
  // CR); none for row 0 or past the last line.
  static std::optional<std::pair<size_t, size_t>> lineRangeForRow(uint64_t row, const std::string& text);

  PLMTextView& editorView() const { return *view_; }
  std::string text() const;
  void setText(const std::string& text);
  const std::optional<std::string>& originalConfiguration() const { return originalConfiguration_; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  void saveButtonClicked();
  void cancelButtonClicked();
  // Asks for a line number and goes there.
  void searchButtonClicked();
  // An empty selection at the line's start, scrolled into view; nothing for a line
  // that does not exist.
  void goToLine(uint64_t row);
  // The name prompt's OK for a new snippet: `overwrite` once the user confirmed.
  void saveNewSnippet(const std::string& typedName, bool overwrite = false);

 protected:
  void interactiveDismissalWillBegin() override;

 private:
  void failed(const char* message);

  Kind kind_;
  std::optional<std::string> URLString_;
  std::shared_ptr<PLMSnippetFiles> snippets_;
  std::shared_ptr<PLMTextView> view_;
  std::string sectionTitle_;
  std::optional<std::string> originalConfiguration_;
  bool hasBeenAppeared_ = false;
};
