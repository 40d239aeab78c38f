#include "ui/kit/PLMSheetChrome.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMToolBar.h"
#include "ui/kit/PLMWireframePanel.h"

namespace plm::sheet {

std::shared_ptr<PLMUIImageView> addTopBarShadow(PLMUIView& host, PLMUIView& bar) {
  auto shadow = std::make_shared<PLMUIImageView>();
  shadow->setContentMode(PLMUIViewContentMode::Top);
  shadow->setTranslatesAutoresizingMaskIntoConstraints(false);
  host.insertSubviewBelow(shadow, &bar);
  return shadow;
}

std::shared_ptr<PLMEdgeVisualEffectView> addBottomEdge(PLMUIView& host) {
  auto edge = std::make_shared<PLMEdgeVisualEffectView>();
  edge->setVisualEffectColor(PLMColorPanel::primaryBackgroundColor());
  edge->setTranslatesAutoresizingMaskIntoConstraints(false);
  host.addSubview(edge);
  return edge;
}

DismissPans addDismissPans(PLMUIView& host) {
  DismissPans pans{std::make_shared<PLMUIScreenEdgePanGestureRecognizer>(),
                   std::make_shared<PLMUIPanGestureRecognizer>()};
  pans.edge->setEdges(PLMUIRectEdge::Left);
  host.addGestureRecognizer(pans.edge);
  pans.drag->setMaximumNumberOfTouches(1);
  host.addGestureRecognizer(pans.drag);
  return pans;
}

std::vector<PLMUILayoutConstraintPtr> topConstraints(PLMUIView& host, PLMUIView& bar, PLMUIView& shadow,
                                                     PLMUIView& content, double barHeight) {
  return {
      bar.topAnchor().constraintEqualTo(host.readableContentGuide().topAnchor()),
      bar.leftAnchor().constraintEqualTo(host.leftAnchor()),
      bar.rightAnchor().constraintEqualTo(host.rightAnchor()),
      bar.heightAnchor().constraintEqualToConstant(barHeight),
      shadow.leftAnchor().constraintEqualTo(host.leftAnchor()),
      shadow.rightAnchor().constraintEqualTo(host.rightAnchor()),
      shadow.topAnchor().constraintEqualTo(bar.bottomAnchor()),
      shadow.heightAnchor().constraintEqualToConstant(0),
      content.leftAnchor().constraintEqualTo(host.leftAnchor()),
      content.rightAnchor().constraintEqualTo(host.rightAnchor()),
      content.topAnchor().constraintEqualTo(bar.topAnchor(), -PLMWireframePanel::topBlurAdjustmentHeight()),
      content.bottomAnchor().constraintEqualTo(host.bottomAnchor()),
  };
}

std::vector<PLMUILayoutConstraintPtr> bottomEdgeConstraints(PLMUIView& host, PLMUIView& edge, double height) {
  return {
      edge.leftAnchor().constraintEqualTo(host.leftAnchor()),
      edge.rightAnchor().constraintEqualTo(host.rightAnchor()),
      edge.bottomAnchor().constraintEqualTo(host.bottomAnchor()),
      edge.topAnchor().constraintEqualTo(host.bottomAnchor(), -height),
  };
}

}  // namespace plm::sheet
