#include "ui/screens/servers/PLMPolicyReorderViewController.h"

#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMSheetOutcomes.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/panels/PLMPanelReorderViewCell.h"
#include "ui/screens/servers/PLMPolicyIcon.h"

PLMPolicyReorderViewController::PLMPolicyReorderViewController(Stores stores)
    : PLMListSheetViewController({.dismissal = PLMListDismissal::kEdge,
                                  .dismissHaptic = true,
                                  .modalInPresentation = true,
                                  .titleScrollsToTop = false,
                                  .editing = true}),
      policies_(std::move(stores.policies)),
      look_(std::move(stores.look)),
      images_(std::move(stores.images)),
      allPolicies_(policies_->linePolicies()) {}

void PLMPolicyReorderViewController::sheetDidLoad() {
  PLMSetCloseAndSave(*this, [this] { doneButtonClicked(); });
}

std::vector<PLMListSection> PLMPolicyReorderViewController::sections() {
  PLMListSection order{.id = kOrderId,
                       .header = {.kind = &PLMListHeaders::headerInsetGroup, .title = "PELLUMO_0633", .clear = true},
                       .kind = &PLMPanelReorderViewCell::kind(),
                       .rowHeight = PLMWireframePanel::cellHeightNormal(),
                       .onMove = [this](int64_t from, int64_t to) { movePolicy(from, to); }};
  for (const auto& policy : allPolicies_) {
    const auto icon = PLMPolicyIcon::of(*look_, *images_, policy.name, policy.imagePath, guarded([this] { reload(); }));
    order.rows.push_back({.id = policy.name,
                          .text = PLMText::verbatim(policy.name),
                          .image = icon.image,
                          .configure = [icon](PLMPanelReorderViewCell& row) {
                            row.panelImageContainerView()->setBackgroundColor(icon.backdrop);
                            row.panelImageView()->setTintColor(icon.tint);
                          }});
  }
  return {std::move(order)};
}

void PLMPolicyReorderViewController::movePolicy(int64_t from, int64_t to) {
  PLMListMove(allPolicies_, from, to);
}

void PLMPolicyReorderViewController::doneButtonClicked() {
  std::vector<int32_t> rows;
  for (const auto& policy : allPolicies_) rows.push_back(policy.row);
  withLoadingOverlay(PLMTimingPanel::shortestAnimationInterval(), [this, rows] {
    using R = PLMPolicyEntries::Reordered;
    if (policies_->reorder(rows) != R::kRefused) {
      dismissNonInteractively();
      return;
    }
    PLMAlert{.title = "TITLE_ERROR",
             .message = "MESSAGE_UNKNOWN_ERROR_MESSAGE",
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
        .present(*this);
  });
}
