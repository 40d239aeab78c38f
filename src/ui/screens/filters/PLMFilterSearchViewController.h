#pragma once
// The filter browser: every rule in effect (the configuration's own can be switched,
// deleted and edited, the add button opens the editor on a new rule, the list follows
// the configuration), or, read-only, the cached rules of one resource under its tag
// with their number, whose file the right button exports as a ".snippet" copy. The
// search field narrows the list, as it is typed in, to the rules whose value, type keyword or policy holds
// the text (any case); clearing the text shows every rule again.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMFilterEntries.h"
#include "platform/PLMSignal.h"
#include "ui/screens/PLMRuleSearchViewController.h"

class PLMConfigurationEvents;

class PLMFilterSearchViewController : public PLMRuleSearchViewController {
 public:
  // Every rule in effect, following the filter store's edits and the configuration's
  // changes.
  PLMFilterSearchViewController(std::shared_ptr<PLMFilterEntries> filters,
                                std::shared_ptr<PLMConfigurationEvents> configuration);
  // A resource's rules, shown once filled with updateReadOnlyFilters; with the
  // resource's key, its cached rules are read off the main queue and filled in (not
  // once the browser is gone).
  static std::shared_ptr<PLMFilterSearchViewController> forResource(std::shared_ptr<PLMFilterEntries> filters,
                                                                    std::string title,
                                                                    std::optional<std::string> key = std::nullopt);
  std::string className() const override { return "PLMFilterSearchViewController"; }

  void updateReadOnlyFilters(std::vector<PLMFilterRecord> rules, std::optional<std::string> file);
  void search(const std::string& text) override;
  const std::vector<PLMFilterRecord>& shownFilters() const { return shown_; }
  const std::string& headerTitle() const { return headerTitle_; }
  // Copies the resource's cached file as "yyyyMMdd_HHmmss.snippet" and shares it.
  std::optional<std::string> exportButtonClicked() override;
  void addButtonClicked() override;
  void presentRuleSheet(const PLMFilterRecord& rule);

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  void edit(std::function<void()> work);
  void updateHeaderTitle();

  std::string title_, headerTitle_, query_;
  std::vector<PLMFilterRecord> all_, shown_;
  std::optional<std::string> file_;
  PLMFilterEntries::Names names_;
  std::shared_ptr<PLMFilterEntries> filters_;
  std::shared_ptr<PLMConfigurationEvents> configuration_;
  PLMConnections connections_;
};
