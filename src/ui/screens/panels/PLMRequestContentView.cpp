#include "ui/screens/panels/PLMRequestContentView.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"

namespace {

using W = PLMWireframePanel;

std::shared_ptr<PLMUIView> clearContainer(PLMUIView& parent) {
  auto v = std::make_shared<PLMUIView>();
  v->setBackgroundColor(PLMUIColor::clearColor());
  v->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent.addSubview(v);
  return v;
}

std::shared_ptr<PLMUIButton> listButton(PLMUIView& parent, const char* title) {
  auto b = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
  b->setTitle(title);
  b->titleLabel()->setFont(PLMUIFont::boldSystemFont(13));
  b->setTitleColor(PLMColorPanel::activityColor(), PLMUIControlState::Normal);
  b->setTitleColor(PLMColorPanel::primaryBackgroundColor(), PLMUIControlState::Selected);
  b->setBackgroundImage(PLMUIImage::named("activity-button-normal-background"), PLMUIControlState::Normal);
  b->setBackgroundImage(PLMUIImage::named("activity-button-selected-background"), PLMUIControlState::Selected);
  b->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent.addSubview(b);
  return b;
}

std::shared_ptr<PLMUIButton> iconButton(PLMUIView& parent, const char* image) {
  auto b = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
  for (unsigned state : {PLMUIControlState::Normal, PLMUIControlState::Highlighted})
    b->setImage(PLMUIImage::named(image), state);
  b->setContentHorizontalAlignment(PLMUIControlContentHorizontalAlignment::Left);
  b->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent.addSubview(b);
  return b;
}

std::shared_ptr<PLMUILabel> counterLabel(PLMUIView& parent) {
  auto l = std::make_shared<PLMUILabel>();
  l->setFont(PLMUIFont::monospacedDigitSystemFont(28));
  l->setNumberOfLines(1);
  l->setAdjustsFontSizeToFitWidth(true);
  l->setTextAlignment(PLMUITextAlignment::Right);
  l->setTextColor(PLMColorPanel::textColor());
  l->setText("0");
  l->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent.addSubview(l);
  return l;
}

}  // namespace

PLMRequestListViewHeaderView::PLMRequestListViewHeaderView(PLMRect frame) : PLMUIView(frame) {
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  auto content = clearContainer(*this);
  auto tcp = clearContainer(*content), udp = clearContainer(*content), reject = clearContainer(*content),
       event = clearContainer(*content);
  auto bar = clearContainer(*content);
  bar->setBackgroundColor(PLMColorPanel::verticalSeparatorColor());
  bar->setClipsToBounds(true);
  bar->layer().setCornerRadius(2);
  TCPButton = listButton(*tcp, "TCP");
  UDPButton = listButton(*udp, "UDP");
  TCPLabel = counterLabel(*tcp);
  UDPLabel = counterLabel(*udp);
  rejectInfoLabel = counterLabel(*reject);
  eventInfoLabel = counterLabel(*event);
  // The icons lie over their counters, so a touch on a number opens the log too.
  rejectInfoButton = iconButton(*reject, "dns-reject");
  eventInfoButton = iconButton(*event, "event");
  std::vector<PLMUILayoutConstraintPtr> c{
      content->topAnchor().constraintEqualTo(topAnchor(), 8),
      content->leftAnchor().constraintEqualTo(leftAnchor()),
      content->rightAnchor().constraintEqualTo(rightAnchor()),
      content->bottomAnchor().constraintEqualTo(bottomAnchor()),
      bar->centerXAnchor().constraintEqualTo(content->centerXAnchor()),
      bar->centerYAnchor().constraintEqualTo(content->centerYAnchor()),
      bar->widthAnchor().constraintEqualToConstant(4),
      bar->heightAnchor().constraintEqualToConstant(58),
  };
  struct Quadrant {
    std::shared_ptr<PLMUIView>& view;
    bool left, top;
  };
  for (const Quadrant& q : {Quadrant{tcp, true, true}, Quadrant{udp, true, false}, Quadrant{reject, false, true},
                            Quadrant{event, false, false}}) {
    c.push_back(q.left ? q.view->leftAnchor().constraintEqualTo(content->leftAnchor())
                       : q.view->rightAnchor().constraintEqualTo(content->rightAnchor()));
    c.push_back(q.top ? q.view->topAnchor().constraintEqualTo(content->topAnchor())
                      : q.view->bottomAnchor().constraintEqualTo(content->bottomAnchor()));
    c.push_back(q.view->widthAnchor().constraintEqualTo(content->widthAnchor(), 0.5, 0));
    c.push_back(q.view->heightAnchor().constraintEqualTo(content->heightAnchor(), 0.5, 0));
  }
  for (auto [button, quadrant, top] : {std::tuple{TCPButton, tcp, true}, std::tuple{UDPButton, udp, false}}) {
    c.push_back(button->leftAnchor().constraintEqualTo(quadrant->leftAnchor(), W::marginLeft()));
    c.push_back(top ? button->bottomAnchor().constraintEqualTo(quadrant->bottomAnchor())
                    : button->topAnchor().constraintEqualTo(quadrant->topAnchor()));
    c.push_back(button->widthAnchor().constraintEqualToConstant(42));
    c.push_back(button->heightAnchor().constraintEqualToConstant(40));
  }
  for (auto [label, button, quadrant] : {std::tuple{TCPLabel, TCPButton, tcp}, std::tuple{UDPLabel, UDPButton, udp}}) {
    c.push_back(label->rightAnchor().constraintEqualTo(quadrant->rightAnchor(), -W::safeDistanceX()));
    c.push_back(label->leftAnchor().constraintGreaterThanOrEqualTo(button->rightAnchor(), W::safeDistanceXMini()));
    c.push_back(label->centerYAnchor().constraintEqualTo(button->centerYAnchor()));
  }
  for (auto [button, label, quadrant, row] : {std::tuple{rejectInfoButton, rejectInfoLabel, reject, TCPButton},
                                              std::tuple{eventInfoButton, eventInfoLabel, event, UDPButton}}) {
    c.push_back(button->leftAnchor().constraintEqualTo(quadrant->leftAnchor(), W::safeDistanceX()));
    c.push_back(button->centerYAnchor().constraintEqualTo(row->centerYAnchor()));
    c.push_back(button->widthAnchor().constraintEqualTo(quadrant->widthAnchor()));
    c.push_back(button->heightAnchor().constraintEqualToConstant(40));
    c.push_back(label->rightAnchor().constraintEqualTo(quadrant->rightAnchor(), -W::marginRight()));
    c.push_back(label->leftAnchor().constraintGreaterThanOrEqualTo(button->leftAnchor(),
                                                                   W::iconWidth() + W::safeDistanceXMini()));
    c.push_back(label->centerYAnchor().constraintEqualTo(button->centerYAnchor()));
  }
  PLMUILayoutConstraint::activate(c);
}

PLMRequestContentView::PLMRequestContentView() : PLMTableViewContainerView(false, PLMUITableViewStyle::Grouped) {
  const PLMRect screen{{0, 0}, PLMUIApplication::shared().screenSize()};
  showTableWithoutTitleBar(-W::contentViewInsetTop());
  auto& list = *tableView();
  list.setContentInset({W::contentViewInsetTop(), 0, W::contentInsetBottom() + W::originalBarHeight(), 0});
  list.setScrollIndicatorInsets({W::contentViewInsetTop(), 0, -W::modernBarHeight(), 0});
  list.setSectionHeaderHeight(W::requestContentSectionHeaderHeightAdjustment());
  // Rows size themselves (a URL makes its row taller); rows not yet in view count as a
  // screen high.
  list.setRowHeight(PLMUITableView::kAutomaticDimension);
  list.setEstimatedRowHeight(screen.height());
  // At rest the header sits at the view's top edge: the list starts scrolled to its
  // inset.
  list.setContentOffset({0, -W::contentViewInsetTop()});
  header_ = std::make_shared<PLMRequestListViewHeaderView>(
      PLMRect{0, 0, screen.width(), W::requestListViewHeaderViewHeight()});
  list.setTableHeaderView(header_);
}
