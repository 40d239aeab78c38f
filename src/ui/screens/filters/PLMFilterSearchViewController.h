#pragma once
// The filter browser: every rule in effect (the configuration's own can be switched,
// deleted and edited, the add button opens the editor on a new rule, the list follows
// the configuration), or, read-only, the cached rules of one resource under its tag
// with their number, whose file the right button exports as a ".snippet" copy. The
// search key narrows the list to the rules whose value, type keyword or policy holds
// the text (any case); clearing the text shows every rule again.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMFilterEntries.h"
#include "platform/PLMSignal.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMConfigurationEvents;

class PLMFilterSearchViewController : public PLMListSheetViewController {
 public:
  // Every rule in effect; `configuration` none: the shared hub's.
  explicit PLMFilterSearchViewController(std::shared_ptr<PLMConfigurationEvents> configuration = nullptr);
  // A resource's rules, shown once filled with updateReadOnlyFilters.
  static std::shared_ptr<PLMFilterSearchViewController> forResource(std::string title);
  std::string className() const override { return "PLMFilterSearchViewController"; }

  bool resourceMode() const { return resourceMode_; }
  void updateReadOnlyFilters(std::vector<PLMFilterRecord> rules, std::optional<std::string> file);
  // Applies the search to the list (the search key's action).
  void search(const std::string& text);
  const std::vector<PLMFilterRecord>& shownFilters() const { return shown_; }
  const std::string& headerTitle() const { return headerTitle_; }
  // Copies the resource's cached file as "yyyyMMdd_HHmmss.snippet" and shares it; the
  // copy goes when the share sheet closes. The path, or none when nothing was shared.
  std::optional<std::string> exportButtonClicked();
  void addButtonClicked();
  void presentRuleSheet(const PLMFilterRecord& rule);
  // Typing alone does not narrow the list; an emptied field shows every rule again.
  void searchTextDidChange(const std::string& text) override;
  void searchButtonClicked(const std::string& text) override;

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  void edit(std::function<void()> work);
  void updateHeaderTitle();

  bool resourceMode_ = false;
  std::string title_, headerTitle_, query_;
  std::vector<PLMFilterRecord> all_, shown_;
  std::optional<std::string> file_;
  PLMFilterEntries::Names names_;
  std::shared_ptr<PLMConfigurationEvents> configuration_;
  PLMConnection configurationChanged_;
  std::shared_ptr<PLMUIButton> rightButton_;
};
