#pragma once
// The rewrite panel's list: a heading with the number of rules (while rewrites are
// switched off, with the Rewrite switch and a line that says none applies), then one section per
// source (each enabled inserted rewrite resource, the local rules, each other enabled
// resource), its header with the resource's icon. Every section starts folded; a tap on
// its header unfolds it (an empty one never), and the unfolded ones stay so across
// reloads, and in the next list the hub's look gives, by their address ("" for the local
// rules).
//
// A rule row (PLMRewriteListViewCell) tells the last update and failure of the rule's
// script or data file, with the arc while it is on its way; the row follows each
// download. The row opens the editor (read-only for a resource's rule); a switched-off
// rule opens the rule sheet instead, as the row's source mark does for every rule. The row's menu shares the line,
// folds the section and, for a local rule, switches it or deletes it; the rule sheet adds the script and body actions.
// A section header's menu edits the configuration (local) or, for a resource, changes its icon, updates it, shares its
// link as a QR code, a link file or its address, and deletes it.
//
// Every edit goes through the hub's rewrite store behind the loading overlay; the store
// announces it, so the engine reloads, and the list follows the store's signals (and the
// configuration's changes for edits of the file and resources read again).
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hub/PLMRewriteStore.h"
#include "platform/PLMSignal.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/rewrites/PLMRewriteListMenus.h"
#include "ui/screens/rewrites/PLMRewriteRuleSheet.h"

class PLMConfigurationEvents;
class PLMDashboardLook;
class PLMImageCache;
class PLMResourceUpdater;
class PLMScriptFiles;
class PLMSwitches;

class PLMRewriteListViewController : public PLMListSheetViewController {
 public:
  struct Stores {
    std::shared_ptr<PLMRewriteStore> rewrites;
    std::shared_ptr<PLMConfigurationEvents> configuration;
    std::shared_ptr<PLMResourceUpdater> resources;
    // Keeps the folds.
    std::shared_ptr<PLMDashboardLook> look;
    std::shared_ptr<PLMScriptFiles> scripts;
    // The resources' icons.
    std::shared_ptr<PLMImageCache> images;
    // The Rewrite switch (none: the list does not tell it).
    std::shared_ptr<PLMSwitches> switches;
  };
  explicit PLMRewriteListViewController(Stores stores);
  std::string className() const override { return "PLMRewriteListViewController"; }

  // Reads the sections again; the unfolded ones stay unfolded.
  void reloadRewriteDataSource();
  const std::vector<PLMRewriteSection>& rewriteSections() const { return sections_; }
  size_t numberOfRewrites() const;
  std::string numberOfRewritesText() const { return PLMRewriteStore::countText(numberOfRewrites()); }

  bool isUnfolded(const std::string& key) const;
  // A header's tap: flips the fold of a section with rules.
  void toggleFold(const std::string& key);
  void foldSection(const std::string& key);
  // The id of a resource's section ("" the local rules'); its rows' ids are their lines.
  static std::string sectionId(const std::string& key);

  // What the rows and headers offer.
  PLMRewriteListMenus& menus() { return menus_; }
  void presentRuleSheet(const PLMRewriteRecord& rule);
  void openRule(const PLMRewriteRecord& rule);
  void addRule();

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  static constexpr size_t kAnimatedFoldRules = 1000;
  void showFold(size_t rules);
  PLMListSection sectionOf(const PLMRewriteSection& section);
  PLMListRow rowOf(const PLMRewriteRecord& rule, const std::string& key);
  // A section's icon: its resource's picture (loaded when the hub does not hold it yet,
  // the list drawn again once it came), else the rewrites' own, in the rewrite colour.
  PLMUIImagePtr sectionIcon(const std::string& path);

  std::shared_ptr<PLMRewriteStore> rewrites_;
  std::shared_ptr<PLMConfigurationEvents> configuration_;
  std::shared_ptr<PLMResourceUpdater> resources_;
  std::shared_ptr<PLMDashboardLook> look_;
  std::shared_ptr<PLMImageCache> images_;
  std::shared_ptr<PLMSwitches> switches_;
  std::vector<PLMRewriteSection> sections_;
  PLMRewriteRuleSheet ruleSheet_;
  PLMRewriteListMenus menus_;
  PLMConnections connections_;
};
