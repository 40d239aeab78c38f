#pragma once
// The filter rule editor: creates a rule (first in [filter_local], or first in a local
// snippet file of a filter resource), edits a local rule in place, or shows a rule of a
// resource read-only. Three rows (type, value, policy) and, for a new rule, the
// destination. The type, policy and destination come from pickers; the value is typed.
// Done checks the rule through the hub, whose written line must read back as the same
// rule; a refusal or a failed write is told in an alert and the editor stays open.
// A new rule's editor has the bottom tabs that start a new server or rewrite rule in
// its place.
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "hub/PLMFilterEntries.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/PLMEditorTabs.h"

class PLMFilterDetailViewController : public PLMListSheetViewController {
 public:
  // A new rule (none), or the rule opened; `editEnabled` false shows it read-only.
  // `fadeIn`: the tabs spring up when the editor first shows (off where it takes another
  // editor's place).
  // `filters`: where the rule is saved (the store announces it).
  explicit PLMFilterDetailViewController(std::shared_ptr<PLMFilterEntries> filters,
                                         std::optional<PLMFilterRecord> rule = std::nullopt, bool editEnabled = true,
                                         bool fadeIn = true);
  // A new HOST rule for the host of a request (no tabs: it is that host's rule).
  static std::shared_ptr<PLMFilterDetailViewController> forTarget(std::shared_ptr<PLMFilterEntries> filters,
                                                                  const std::string& host);
  std::string className() const override { return "PLMFilterDetailViewController"; }

  // The fields as shown (the type keyword upper-cased).
  std::string typeText, paramText, policyText, snippetText;
  bool editEnabled() const { return editEnabled_; }
  bool creating() const { return !original_; }
  const std::optional<PLMFilterRecord>& originalFilter() const { return original_; }

  void doneButtonClicked();
  void cancelButtonClicked();
  // The pickers: the type, the policy and (new rules) the snippet that takes the rule.
  void presentTypePicker();
  void presentPolicyPicker();
  void presentSnippetPicker();
  PLMEditorTabs& tabs() { return tabs_; }
  void viewDidAppear(bool animated) override;

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  // The fields as typed, in one value.
  std::array<std::string, 4> typed() const { return {typeText, paramText, policyText, snippetText}; }
  std::array<std::string, 4> opened_;
  PLMText headerDescription() const;
  void alert(const std::string& key, PLMUIAlertActionStyle style);
  void refuseValue(const std::string& expectation, size_t length = 0);
  void pick(const char* title, std::vector<std::string> options, std::function<void(const std::string&)> chosen,
            std::optional<std::string> defaultOption = std::nullopt);

  std::shared_ptr<PLMFilterEntries> filters_;
  std::optional<PLMFilterRecord> original_;
  bool editEnabled_ = true;
  bool forTarget_ = false;
  std::shared_ptr<PLMUIButton> doneButton_;
  PLMEditorTabs tabs_;
};
