#pragma once
// The rewrite browser: every rule in effect (the configuration's own can be switched,
// deleted and edited; the add button opens the editor on a new rule; the list follows
// the configuration), or, read-only, what one resource's cache holds: its rules under
// its tag, its inspection host names and the filters it carries, each with their
// number, and an export of its files as one ".snippet" copy. The search field narrows
// the lists as it is typed in (rules by URL pattern, action name, script or body location; host names by
// name; filters by value, keyword or policy; any case); clearing the text shows
// everything again. The rule section's header updates the scripts and data files of
// the rules shown.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMFilterEntries.h"
#include "hub/PLMHostnameStore.h"
#include "hub/PLMRewriteStore.h"
#include "platform/PLMSignal.h"
#include "ui/screens/PLMRuleSearchViewController.h"
#include "ui/screens/rewrites/PLMRewriteRuleSheet.h"

class PLMConfigurationEvents;
class PLMResourceUpdater;
class PLMScriptFiles;

class PLMRewriteSearchViewController : public PLMRuleSearchViewController {
 public:
  struct Stores {
    std::shared_ptr<PLMRewriteStore> rewrites;
    std::shared_ptr<PLMConfigurationEvents> configuration;
    std::shared_ptr<PLMResourceUpdater> resources;
    std::shared_ptr<PLMScriptFiles> scripts;
  };
  // Every rule in effect.
  explicit PLMRewriteSearchViewController(Stores stores);
  // What the cache of the rewrite resource at `URLString` holds, under its tag; its
  // filters as `filters` reads them.
  static std::shared_ptr<PLMRewriteSearchViewController> forResource(const std::string& URLString,
                                                                     const PLMFilterEntries& filters, Stores stores);
  std::string className() const override { return "PLMRewriteSearchViewController"; }

  void search(const std::string& text) override;
  const std::vector<PLMRewriteRecord>& shownRewrites() const { return shownRewrites_; }
  const std::vector<PLMHostRecord>& shownHosts() const { return shownHosts_; }
  const std::vector<PLMFilterRecord>& shownFilters() const { return shownFilters_; }
  // The section titles as shown (with the resource's own numbers).
  std::vector<std::string> headerTitles() const;

  // Copies the rule file and then the filter file into "yyyyMMdd_HHmmss.snippet" (a
  // second export in the same second gets "-2") and shares it; the copy goes when the
  // share sheet closes. The path, or none when nothing was shared.
  std::optional<std::string> exportButtonClicked() override;
  void addButtonClicked() override;
  // Updates the scripts and data files of the enabled rules shown, skipping those
  // already on their way.
  void updateAllScriptButtonClicked();
  void openRewrite(const PLMRewriteRecord& rule);
  void presentRuleSheet(const PLMRewriteRecord& rule) { ruleSheet_.present(rule); }
  void presentHostname(const PLMHostRecord& host);
  void presentFilterSheet(const PLMFilterRecord& rule);

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  PLMListRow rewriteRow(const PLMRewriteRecord& rule);

  std::string title_, query_;
  std::vector<PLMRewriteRecord> all_, shownRewrites_;
  std::vector<PLMHostRecord> hosts_, shownHosts_;
  std::vector<PLMFilterRecord> filters_, shownFilters_;
  std::optional<std::string> file_, filterFile_;
  PLMFilterEntries::Names names_;
  std::shared_ptr<PLMRewriteStore> rewrites_;
  std::shared_ptr<PLMConfigurationEvents> configuration_;
  std::shared_ptr<PLMResourceUpdater> resources_;
  PLMRewriteRuleSheet ruleSheet_;
  PLMConnections connections_;
};
