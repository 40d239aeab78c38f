#pragma once
// The filter panel's list: one foldable section for the local rules and one for each
// enabled resource that contributes rules, each rule coloured by the kind of its
// policy. A tap on a header folds or unfolds its section (the fold is kept by the
// section's address while the application runs); a tap on a rule opens the editor
// (read-only for a resource's rule), on a switched-off rule its action sheet. The rules
// and the headers have context menus (PLMFilterListMenus). The list follows the filter
// store's edits and the configuration's changes.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hub/PLMFilterEntries.h"
#include "platform/PLMSignal.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/screens/filters/PLMFilterListMenus.h"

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
  // The rules' and the headers' menus and the rules' sheet.
  PLMFilterListMenus& menus() { return menus_; }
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
  const PLMFilterSection* sectionOf(const std::string& key) const;

  std::shared_ptr<PLMFilterEntries> filters_;
  std::shared_ptr<PLMConfigurationEvents> configuration_;
  std::shared_ptr<PLMImageCache> images_;
  PLMFilterListMenus menus_;
  PLMConnections connections_;
  // The count of filters above the sections.
  std::shared_ptr<PLMFilterListViewHeaderView> tableHeader_;
  std::vector<PLMFilterSection> sections_;
  PLMFilterEntries::Names names_;
  size_t filterCount_ = 0;
  // The key each header view shows now, for its tap and its menu.
  std::map<const PLMUIView*, std::string> headerKeys_;
};
