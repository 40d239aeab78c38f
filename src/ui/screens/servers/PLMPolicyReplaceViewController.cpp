#include "ui/screens/servers/PLMPolicyReplaceViewController.h"

#include "foundation/PLMLanguageManager.h"
#include "hub/PLMPolicyReplacement.h"
#include "hub/PLMPolicySelections.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMSheetOutcomes.h"
#include "ui/kit/PLMWireframePanel.h"

PLMPolicyReplaceViewController::PLMPolicyReplaceViewController(std::shared_ptr<const PLMPolicyReplacement> replacement,
                                                               std::shared_ptr<PLMPolicySelections> selections)
    : PLMListSheetViewController(
          {.dismissal = PLMListDismissal::kEdge, .dismissHaptic = true, .modalInPresentation = true}),
      replacement_(std::move(replacement)),
      selections_(std::move(selections)) {
  policyMaps_ = replacement_->initialChoices(selections_->policyReplacementMap());
}

void PLMPolicyReplaceViewController::sheetDidLoad() {
  auto buttons = PLMSetCloseAndSave(*this, [this] { doneButtonClicked(); });
  buttons.close->setAccessibilityLabel(PLMText("ACCESSIBILITY_CLOSE").resolved());
  buttons.save->setAccessibilityLabel(PLMText("ACCESSIBILITY_SAVE").resolved());
}

std::vector<PLMListSection> PLMPolicyReplaceViewController::sections() {
  PLMListSection section{.header = {.kind = &PLMListHeaders::headerInsetGroup,
                                    .title = "PELLUMO_0230",
                                    .detail = "PELLUMO_0231",
                                    .clear = true},
                         .rowHeight = PLMWireframePanel::serverDetailViewCellHeight()};
  for (const auto& from : replacement_->unknownPolicies())
    section.rows.push_back({.kind = &PLMListCells::subtitle,
                            .text = PLMText::verbatim(from),
                            .detail = PLMText::verbatim(policyMaps_[from]),
                            .accessory = PLMListAccessory::kDisclosure,
                            .onSelect = [this, from] { presentTargets(from); }});
  return {std::move(section)};
}

void PLMPolicyReplaceViewController::presentTargets(const std::string& from) {
  std::vector<PLMAlert::Action> actions;
  for (const auto& target : replacement_->targets())
    actions.push_back({PLMText::verbatim(target), PLMUIAlertActionStyle::Default, false,
                       [this, from, target] { choose(from, target); }});
  actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  PLMAlert{.title = PLMText::verbatim(from), .style = PLMUIAlertControllerStyle::ActionSheet, .actions = actions}
      .present(*this);
}

void PLMPolicyReplaceViewController::choose(const std::string& from, const std::string& to) {
  if (!policyMaps_.contains(from)) return;
  policyMaps_[from] = to;
  reload();
}

void PLMPolicyReplaceViewController::doneButtonClicked() {
  const auto written = replacement_->apply(policyMaps_, *selections_);
  auto close = [this] { dismissNonInteractively(); };
  if (!written) {
    PLMAlert{.title = "TITLE_ERROR",
             .message = "MESSAGE_UNKNOWN_ERROR_MESSAGE",
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true, close}}}
        .present(*this);
    return;
  }
  PLMAlert{.title = "TITLE_SUCCESS",
           .message = PLMText::verbatim(PLMLanguageManager::counted(*written, "PELLUMO_0046")),
           .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true, close}}}
      .present(*this);
}
