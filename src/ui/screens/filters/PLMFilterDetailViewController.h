#pragma once
// The filter rule editor: creates a rule (first in [filter_local], or first in a local
// snippet file of a filter resource), edits a local rule in place, or shows a rule of a
// resource read-only. Three rows (type, value, policy) and, for a new rule, the
// destination. The type, policy and destination come from pickers; the value is typed.
// Done checks the rule through the hub, whose written line must read back as the same
// rule; a refusal or a failed write is told in an alert and the editor stays open.
#include <memory>
#include <optional>
#include <string>

#include "hub/PLMFilterEntries.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMFilterDetailViewController : public PLMListSheetViewController {
 public:
  // A new rule (none), or the rule opened; `editEnabled` false shows it read-only.
  explicit PLMFilterDetailViewController(std::optional<PLMFilterRecord> rule = std::nullopt, bool editEnabled = true);
  // A new HOST rule for the host of a request.
  static std::shared_ptr<PLMFilterDetailViewController> forTarget(const std::string& host);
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

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  PLMText headerDescription() const;
  void alert(const std::string& key, PLMUIAlertActionStyle style);
  void pick(const char* title, std::vector<std::string> options, std::function<void(const std::string&)> chosen,
            std::optional<std::string> defaultOption = std::nullopt);

  std::optional<PLMFilterRecord> original_;
  bool editEnabled_ = true;
  std::shared_ptr<PLMUIButton> doneButton_;
};
