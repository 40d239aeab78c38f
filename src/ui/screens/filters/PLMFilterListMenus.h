#pragma once
// The filter list's menus and sheets, and what their items do. A rule's context menu
// shares it, folds its section, switches it and deletes it (asked first; local rules
// only, never the final rule), none while the list holds no filter; a rule's action
// sheet switches, shares and deletes a local rule, shares a resource's rule and its
// address. The local section's header menu opens the configuration's editor at its
// rules; a resource's edits its entry, its file (a local snippet, in the snippet editor)
// and its icon, shows its cached rules (a local file that failed says why), updates it
// (not while it updates), shares it (QR code, link file, address) and deletes it, asked
// first.
//
// Contract: main queue only. The menus live as long as their list; a pick that comes
// back after the list went does nothing.
#include <functional>
#include <memory>
#include <vector>

#include "hub/PLMFilterEntries.h"
#include "ui/kit/PLMListRow.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMFilterListMenus {
 public:
  // `fold`: folds the section of that key; `filters`: how many the list holds.
  PLMFilterListMenus(PLMListSheetViewController& list, std::shared_ptr<PLMFilterEntries> filters,
                     std::function<void(const std::string& key)> fold, std::function<size_t()> filterCount);

  std::vector<PLMListMenuItem> ruleMenu(const PLMFilterSection& section, const PLMFilterRecord& rule);
  void presentRuleSheet(const PLMFilterRecord& rule);
  std::vector<PLMListMenuItem> resourceMenu(const PLMFilterSection& section);

 private:
  void edit(std::function<void()> work);
  void switchRule(const PLMFilterRecord& rule);
  void askRemoveRule(const PLMFilterRecord& rule);
  void viewContent(const PLMFilterSection& s);
  void askDeleteResource(const PLMFilterSection& s);
  void chooseIcon(const PLMFilterSection& s);
  void editResource(const PLMFilterSection& s);
  void editSnippet(const PLMFilterSection& s);
  void share(std::string text);

  PLMListSheetViewController& list_;
  std::shared_ptr<PLMFilterEntries> filters_;
  std::function<void(const std::string& key)> fold_;
  std::function<size_t()> filterCount_;
};
