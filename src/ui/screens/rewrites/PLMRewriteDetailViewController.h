#pragma once
// The rewrite rule editor: creates a rule, edits a local one, or shows a resource's
// rule read-only. The action is picked from the twenty names; the rows below it follow
// the action (PLMRewriteRuleRows), and what was typed stays in its field across a change of
// action. Done builds the rule (trimmed fields, always enabled), proves that its line
// reads back, and writes it through the rewrite store: a new rule first in
// [rewrite_local] or first in a local snippet file (that resource read again); an edited
// rule replaces its line in place. An unchanged
// rule, or a read-only one, closes without writing. A new rule's editor has the bottom
// tabs that start a new server or filter rule in its place.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "hub/PLMRewriteStore.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/PLMEditorTabs.h"
#include "ui/screens/rewrites/PLMRewriteRuleRows.h"

class PLMSwitches;

class PLMRewriteDetailViewController : public PLMListSheetViewController {
 public:
  // `rewrites`: where the rule is checked and written. `rule`: none for a new rule.
  // `fadeIn`: the tabs spring up when the editor first shows (off where it takes another
  // editor's place).
  explicit PLMRewriteDetailViewController(std::shared_ptr<PLMRewriteStore> rewrites,
                                          std::optional<PLMRewriteRecord> rule = std::nullopt, bool fadeIn = true);
  std::string className() const override { return "PLMRewriteDetailViewController"; }

  // Openers pass false for a resource's rule, before presenting.
  void setEditEnabled(bool enabled) { editEnabled_ = enabled; }
  // A save while these say rewrites are switched off tells so, with the switch.
  void setSwitches(std::shared_ptr<PLMSwitches> switches) { switches_ = std::move(switches); }
  bool editEnabled() const { return editEnabled_; }
  bool isCreatingNewRewrite() const { return !originalRewrite_; }
  const std::optional<PLMRewriteRecord>& originalRewrite() const { return originalRewrite_; }

  // The working copy of the fields; `snippetPath` empty: [rewrite_local].
  PLMRewriteStore::Fields fields;
  std::string snippetPath;

  // The action picker's choice by name (a name already chosen changes nothing).
  void chooseAction(const std::string& name);
  void chooseDestination(const std::optional<std::string>& snippet);
  void presentActionPicker();
  void presentDestinationPicker();
  void doneButtonClicked();
  void cancelButtonClicked();

  PLMEditorTabs& tabs() { return tabs_; }
  void viewDidAppear(bool animated) override;

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  // The action, the fields and the destination as they stand, in one value.
  using Typed = std::tuple<uint64_t, std::string, std::string, std::string, std::string, std::string, std::string>;
  Typed typed() const {
    return {fields.action, fields.url, fields.header, fields.param, fields.alternate, fields.location, snippetPath};
  }
  Typed opened_;
  void alert(PLMText message, bool cancelStyle);
  void succeeded(const PLMRewriteRecord& rule);
  // What tells a saved line: with the switch while rewrites are off.
  PLMAlert savedAlert(const std::string& line, std::function<void()> done = {}) const;
  std::shared_ptr<PLMSwitches> switches_;

  std::shared_ptr<PLMRewriteStore> rewrites_;
  std::optional<PLMRewriteRecord> originalRewrite_;
  bool editEnabled_ = true;
  PLMEditorTabs tabs_;
};
