#pragma once
// The sheet of one rewrite rule, which the rewrite panel and the rewrite browser both
// offer: update (behind the loading overlay), edit or view its script, update its data, share its line or its
// resource's address, and, for a local rule, switch it or delete it. Opening the sheet
// of an enabled rule re-reads its local script or data file, so the row shows the file
// as it is now.
//
// The switch and the delete run behind the screen's loading overlay through the rewrite
// store, which announces them, so the engine reloads and the lists follow the store.
#include <memory>
#include <string>

#include "hub/PLMRewriteStore.h"
#include "ui/platform/PLMUIAlertController.h"

class PLMListSheetViewController;
class PLMResourceUpdater;
class PLMScriptFiles;

class PLMRewriteRuleSheet {
 public:
  PLMRewriteRuleSheet(PLMListSheetViewController& screen, std::shared_ptr<PLMRewriteStore> rewrites,
                      std::shared_ptr<PLMResourceUpdater> resources, std::shared_ptr<PLMScriptFiles> scripts)
      : screen_(screen),
        rewrites_(std::move(rewrites)),
        resources_(std::move(resources)),
        scripts_(std::move(scripts)) {}

  void present(const PLMRewriteRecord& rule);
  void switchRule(const PLMRewriteRecord& rule);
  // `fromMenu`: the panel's row menu, which saves the text again and keeps the recorded
  // errors; the sheet drops the error of the rule's file.
  void deleteRule(const PLMRewriteRecord& rule, bool fromMenu);

  // The script editor on a local script file, or an alert that it cannot be read.
  static void editLocalScript(PLMListSheetViewController& screen, PLMScriptFiles& scripts, const std::string& location,
                              PLMUIAlertActionStyle doneStyle);

  static bool isScriptAction(uint64_t action) { return action >= 15 && action <= 20; }
  static constexpr uint64_t kEchoResponse = 14;

 private:
  // Update script or Update data: the download behind the loading overlay, a failure
  // in an alert as well as on the rule's row.
  void updateFile(const std::string& location, bool script);
  void editScript(const std::string& location);
  void viewScript(const std::string& location);

  PLMListSheetViewController& screen_;
  std::shared_ptr<PLMRewriteStore> rewrites_;
  std::shared_ptr<PLMResourceUpdater> resources_;
  std::shared_ptr<PLMScriptFiles> scripts_;
};
