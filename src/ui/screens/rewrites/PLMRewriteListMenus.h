#pragma once
// The context menus of the rewrite list and what their items do. A rule row's: share its
// line, fold its section and, for a local rule, switch it or delete it (a resource's rule
// shows Delete disabled). A section header's: the local rules' edits the configuration; a
// resource's edits its line, its snippet file (a local snippet), its icon, browses its
// rules (a local file whose last read failed says why), updates it with its rules'
// scripts and bodies (disabled while it downloads), shares its link as a QR code or a
// link file, its address, and deletes it, asked first.
//
// Contract: main queue only. The menus live as long as their list; a picked icon that
// comes back after the list went does nothing.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hub/PLMRewriteStore.h"
#include "ui/kit/PLMListRow.h"

class PLMListSheetViewController;
class PLMResourceUpdater;
class PLMRewriteRuleSheet;

class PLMRewriteListMenus {
 public:
  // What the list does for its menus.
  struct List {
    std::function<const std::vector<PLMRewriteSection>&()> sections;
    std::function<void(const std::string& key)> fold;
  };
  // `resources`: none, no updates.
  PLMRewriteListMenus(PLMListSheetViewController& list, std::shared_ptr<PLMRewriteStore> rewrites,
                      std::shared_ptr<PLMResourceUpdater> resources, PLMRewriteRuleSheet& ruleSheet, List does);

  std::vector<PLMListMenuItem> ruleMenu(const PLMRewriteRecord& rule, const std::string& key);
  std::vector<PLMListMenuItem> resourceMenu(const PLMRewriteSection& section);

  // The local section's Edit: the configuration's text editor.
  void editConfiguration();
  // A resource's Edit (its line's fields) and View content (the browser on its cache; a
  // local file whose last read failed shows that error instead).
  void editResource(const std::string& key);
  void viewContent(const std::string& key);
  // A local snippet resource's Snippets: the snippet editor on its file.
  void editSnippet(const std::string& key);
  void updateResource(const PLMRewriteSection& section);
  void shareResourceQRCode(const std::string& key);
  void shareResourceLink(const std::string& key);
  void deleteResource(const PLMRewriteSection& section);

 private:
  PLMListSheetViewController& list_;
  std::shared_ptr<PLMRewriteStore> rewrites_;
  std::shared_ptr<PLMResourceUpdater> resources_;
  PLMRewriteRuleSheet& ruleSheet_;
  List does_;
};
