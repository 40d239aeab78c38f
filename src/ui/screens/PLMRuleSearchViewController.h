#pragma once
// What the filter and rewrite browsers share: a grouped list under a search field that
// narrows the lists as it is typed in (an emptied field shows everything again; the
// search key applies it too); the right bar button, add while every rule in effect is shown, export of the
// cached files while one resource's content is; the export's share sheet, whose copy
// goes when it closes; and the section of filter rules, coloured by policy kind.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMFilterEntries.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMRuleSearchViewController : public PLMListSheetViewController {
 public:
  bool resourceMode() const { return resourceMode_; }
  // Applies the search to the lists (on each change of the field and on the search key).
  virtual void search(const std::string& text) = 0;
  void searchTextDidChange(const std::string& text) override;
  void searchButtonClicked(const std::string& text) override;
  // Copies the resource's cached files as one ".snippet" and shares it. The copy's
  // path, or none when nothing was shared.
  virtual std::optional<std::string> exportButtonClicked() = 0;
  virtual void addButtonClicked() = 0;

 protected:
  PLMRuleSearchViewController();
  // The right bar button for the mode; export is enabled with `exportable`.
  void setUpRightButton(bool exportable);
  void setExportEnabled(bool exportable);
  // Shares the copy at `copy` from the right button; the copy goes when the sheet closes.
  std::optional<std::string> shareCopy(std::optional<std::string> copy);
  // A section of the filter rules `*rules` (read when a row is made) under `title`,
  // coloured by their policy's kind among `*names`. A tap opens the rule editor
  // (read-only for a resource's rule), on a switched-off rule `sheet`, which the
  // trailing action opens too (not for the final rule).
  PLMListSection filterSection(std::string title, const std::vector<PLMFilterRecord>* rules,
                               const PLMFilterEntries::Names* names, std::function<void(const PLMFilterRecord&)> sheet);

  bool resourceMode_ = false;
  std::shared_ptr<PLMUIButton> rightButton_;
};
