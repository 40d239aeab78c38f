#include "ui/screens/servers/PLMPolicyStatusListViewHeaderView.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIFont.h"

namespace {
using W = PLMWireframePanel;
}  // namespace

PLMPolicyStatusListViewHeaderView::PLMPolicyStatusListViewHeaderView(std::string reuseIdentifier)
    : PLMUITableViewHeaderFooterView(std::move(reuseIdentifier)) {
  auto background = std::make_shared<PLMUIView>();
  background->setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  setBackgroundView(background);
  PLMUIView& c = *contentView();
  auto label = [&](PLMUIFontPtr font, PLMUIColorPtr color) {
    auto l = std::make_shared<PLMUILabel>();
    l->setFont(std::move(font));
    l->setTextColor(std::move(color));
    l->setNumberOfLines(1);
    l->setTextAlignment(PLMUITextAlignment::Center);
    l->setTranslatesAutoresizingMaskIntoConstraints(false);
    c.addSubview(l);
    return l;
  };
  policyStaticLabel_ = label(PLMUIFont::boldSystemFont(13), PLMColorPanel::detailTextColor());
  numberOfPoliciesLabel_ = label(PLMUIFont::monospacedDigitSystemFont(34), PLMColorPanel::textColor());
  PLMUILayoutConstraint::activate({
      policyStaticLabel_->centerXAnchor().constraintEqualTo(c.centerXAnchor()),
      policyStaticLabel_->topAnchor().constraintEqualTo(c.topAnchor(), W::marginTop()),
      numberOfPoliciesLabel_->centerXAnchor().constraintEqualTo(c.centerXAnchor()),
      numberOfPoliciesLabel_->bottomAnchor().constraintEqualTo(c.bottomAnchor(), -W::marginBottomMini()),
  });
}

const PLMListHeaderKind& PLMPolicyStatusListViewHeaderView::kind() {
  static const PLMListHeaderKind k = PLMListHeaderKind::of<PLMPolicyStatusListViewHeaderView>(
      "PLMPolicyStatusListViewHeaderViewReuseIdentifier",
      [](PLMPolicyStatusListViewHeaderView& view, const PLMListHeader& header) -> PLMUIButton* {
        view.policyStaticLabel()->setText(header.title.resolved());
        view.numberOfPoliciesLabel()->setText(header.detail.resolved());
        return nullptr;
      });
  return k;
}
