#pragma once
// The filter panel's list: one foldable section for the local rules and one for each
// enabled resource that contributes rules, each rule coloured by the kind of its
// policy. A tap on a header folds or unfolds its section (the fold is kept by the
// section's address while the application runs); a tap on a rule opens the editor
// (read-only for a resource's rule), on a switched-off rule its action sheet. A rule's
// context menu shares, folds, switches and deletes (local rules only); a resource
// header's context menu edits its entry, its file (a local snippet, in the snippet editor)
// and icon, shows its cached rules, updates, shares (QR code, link file, address) and
// deletes it; the local section's opens the configuration
// editor at its rules. The list follows the filter store's edits and the configuration's
// changes.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hub/PLMFilterEntries.h"
#include "platform/PLMSignal.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/platform/PLMUIMenu.h"

class PLMConfigurationEditViewController;
class PLMConfigurationEvents;
class PLMImageCache;
class PLMFilterListViewHeaderView;

class PLMFilterListViewController : public PLMListSheetViewController, public PLMUIContextMenuInteractionDelegate {
 public:
  // `images`: the resources' icons.
  PLMFilterListViewController(std::shared_ptr<PLMFilterEntries> filters,
                              std::shared_ptr<PLMConfigurationEvents> configuration,
                              std::shared_ptr<PLMImageCache> images);
  std::string className() const override { return "PLMFilterListViewController"; }

  // Reads the sections again and shows them.
  void reloadFilterDataSource();
  const std::vector<PLMFilterSection>& filterSections() const { return sections_; }
  size_t numberOfFilters() const { return filterCount_; }

  // Folds or unfolds the section of that key; a section without rules stays as it is.
  void toggleSection(const std::string& key);
  void foldSection(const std::string& key);
  // The rule's items (share, fold, switch, delete) and its action sheet.
  std::vector<PLMListMenuItem> ruleMenu(const PLMFilterSection& section, const PLMFilterRecord& rule);
  void presentRuleSheet(const PLMFilterRecord& rule);
  // The header's items: the local section's Edit (the configuration editor at
  // [filter_local]), or a resource's.
  std::vector<PLMListMenuItem> resourceMenu(const PLMFilterSection& section);
  void openRule(const PLMFilterRecord& rule);
  // The kind code a row and a header show (1 direct ... 5 policy).
  int rowKind(const PLMFilterRecord& rule) const;
  int headerKind(const PLMFilterSection& section) const;
  // Whether a section's rows are animated in (up to 1,000) or reloaded under a fade.
  static bool animatesFold(size_t rules) { return rules <= 1000; }
  // The id of a resource's section ("" the local rules'); its rows' ids are their lines.
  static std::string sectionId(const std::string& key);
  // How the last fold was shown: true for a cross-fade reload.
  bool lastFoldReloaded = false;

  std::shared_ptr<PLMUIContextMenuConfiguration> configurationForMenu(PLMUIContextMenuInteraction& interaction,
                                                                      PLMPoint location) override;

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  PLMListSection section(const PLMFilterSection& s);
  PLMListRow ruleRow(const PLMFilterSection& s, const PLMFilterRecord& rule);
  void edit(std::function<void()> work);
  void viewContent(const PLMFilterSection& s);
  void askDeleteResource(const PLMFilterSection& s);
  void chooseIcon(const PLMFilterSection& s);
  void editResource(const PLMFilterSection& s);
  void editConfiguration();
  void editSnippet(const PLMFilterSection& s);
  const PLMFilterSection* sectionOf(const std::string& key) const;

  std::shared_ptr<PLMFilterEntries> filters_;
  std::shared_ptr<PLMConfigurationEvents> configuration_;
  std::shared_ptr<PLMImageCache> images_;
  PLMConnections connections_;
  // The count of filters above the sections.
  std::shared_ptr<PLMFilterListViewHeaderView> tableHeader_;
  std::vector<PLMFilterSection> sections_;
  PLMFilterEntries::Names names_;
  size_t filterCount_ = 0;
  // The key each header view shows now, for its tap and its menu.
  std::map<const PLMUIView*, std::string> headerKeys_;
};
