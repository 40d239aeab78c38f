#include "ui/shell/PLMPanelContentHost.h"

#include "hub/PLMDashboardLook.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/screens/filters/PLMFilterContentViewController.h"
#include "ui/screens/panels/PLMRequestContentViewController.h"
#include "ui/screens/rewrites/PLMRewriteContentViewController.h"
#include "ui/screens/servers/PLMServerContentViewController.h"
#include "ui/screens/viewers/PLMLogContentViewController.h"
#include "ui/shell/PLMMainView.h"
#include "ui/shell/PLMPanelStrip.h"

namespace {
// Long enough for the new width to have been laid out.
constexpr double kToolbarAfterWidthChange = 0.1;

// The panel that reads its list again when a change shows.
struct ChangeRow {
  PLMConfigurationChange change;
  PLMPanelKind panel;
};
constexpr ChangeRow kChanges[] = {
    {PLMConfigurationChange::PolicyOrder, PLMPanelKind::Server},
    {PLMConfigurationChange::Policy, PLMPanelKind::Server},
    {PLMConfigurationChange::RewriteAdded, PLMPanelKind::Rewrite},
    {PLMConfigurationChange::RewriteDeleted, PLMPanelKind::Rewrite},
    {PLMConfigurationChange::FilterAdded, PLMPanelKind::Filter},
    {PLMConfigurationChange::FilterDeleted, PLMPanelKind::Filter},
};
}  // namespace

PLMPanelContentHost::PLMPanelContentHost(Stores stores, std::shared_ptr<PLMMainView> view, PLMUIViewController& screen)
    : stores_(std::move(stores)), view_(std::move(view)), screen_(screen) {
  // The store's slots run on the main queue, as this does.
  connections_.push_back(stores_.look->toolbarItemsChanged.connect([this] {
    if (auto child = shown()) child->updateToolbarItems();
  }));
  connections_.push_back(stores_.look->toolbarStateChanged.connect([this] {
    if (auto child = shown()) child->updateToolbarState();
  }));
}

std::shared_ptr<PLMDataContentViewController> PLMPanelContentHost::make(PLMPanelKind kind) {
  auto toolbar = view_->legacyToolBar();
  std::shared_ptr<PLMDataContentViewController> controller;
  if (kind == PLMPanelKind::Activity && stores_.records)
    controller = std::make_shared<PLMRequestContentViewController>(toolbar, stores_.records);
  else if (kind == PLMPanelKind::Server && stores_.selections && stores_.latency)
    controller = std::make_shared<PLMServerContentViewController>(
        toolbar,
        PLMServerListViewController::Stores{stores_.selections, stores_.latency, stores_.look, stores_.statistics,
                                            stores_.resources, stores_.engine, stores_.tasks, stores_.locations,
                                            stores_.policies, stores_.servers, stores_.images},
        stores_.configuration);
  else if (kind == PLMPanelKind::Filter)
    controller = std::make_shared<PLMFilterContentViewController>(
        toolbar, stores_.statistics, stores_.engine, stores_.configuration, stores_.filters, stores_.images);
  else if (kind == PLMPanelKind::Rewrite && stores_.configuration && stores_.rewrites && stores_.scripts)
    controller = std::make_shared<PLMRewriteContentViewController>(
        toolbar, stores_.statistics,
        PLMRewriteListViewController::Stores{stores_.rewrites, stores_.configuration, stores_.resources, stores_.look,
                                             stores_.scripts, stores_.images, stores_.switches});
  else if (kind == PLMPanelKind::Log)
    controller = std::make_shared<PLMLogContentViewController>(toolbar, stores_.engine, stores_.statistics);
  else
    controller = std::make_shared<PLMPanelContentViewController>(kind, toolbar, stores_.statistics);
  controller->delegate = std::weak_ptr<PLMDataContentViewControllerDelegate>(shared_from_this());
  return controller;
}

std::shared_ptr<PLMDataContentViewController> PLMPanelContentHost::shown() const {
  const auto& children = screen_.childViewControllers();
  if (children.empty()) return nullptr;
  return std::dynamic_pointer_cast<PLMDataContentViewController>(children.back());
}

void PLMPanelContentHost::install(PLMPanelKind kind) {
  view_->setBackgroundColor(PLMPanelStrip::contentBackground(kind));
  auto old = screen_.childViewControllers();
  auto next = make(kind);
  screen_.addChildViewController(next);
  auto content = next->view();
  content->setTranslatesAutoresizingMaskIntoConstraints(false);
  auto container = view_->dataContentContainerView();
  container->addSubview(content);
  PLMUILayoutConstraint::activate({
      content->leftAnchor().constraintEqualTo(container->leftAnchor()),
      content->rightAnchor().constraintEqualTo(container->rightAnchor()),
      content->topAnchor().constraintEqualTo(container->topAnchor()),
      content->bottomAnchor().constraintEqualTo(container->bottomAnchor()),
  });
  next->didMoveToParentViewController(&screen_);
  // A panel chosen while the screen shows appears at once.
  if (view_->window()) {
    next->viewWillAppear(false);
    next->viewDidAppear(false);
  }
  for (auto& o : old) {
    o->willMoveToParentViewController(nullptr);
    o->view()->removeFromSuperview();
    o->removeFromParentViewController();
  }
}

void PLMPanelContentHost::show(PLMPanelKind kind, bool slide, bool forward) {
  auto old = shown();
  if (old && old->panelKind() == kind) return;
  if (!slide || !old) return install(kind);
  auto oldView = old->view();
  const PLMRect oldFrame = oldView->frame();
  install(kind);
  auto next = shown();
  // The outgoing view keeps its place by its frame while it slides out.
  auto container = view_->dataContentContainerView();
  oldView->setTranslatesAutoresizingMaskIntoConstraints(true);
  oldView->setFrame(oldFrame);
  container->addSubview(oldView);
  const double w = container->bounds().width();
  next->view()->setTransform(PLMAffineTransform::translation(forward ? w : -w, 0));
  PLMUIView::animate(
      PLMTimingPanel::shortControllerAnimationTransitionDuration(), 0, PLMUIViewAnimationOptions::CurveEaseOut,
      [next, oldView, forward, w] {
        next->view()->setTransform(PLMAffineTransform::identity());
        oldView->setTransform(PLMAffineTransform::translation(forward ? -w : w, 0));
      },
      [oldView](bool) { oldView->removeFromSuperview(); });
}

void PLMPanelContentHost::configurationChanged(PLMConfigurationChange change) {
  for (const ChangeRow& row : kChanges)
    if (row.change == change) {
      if (auto child = shown(); child && child->panelKind() == row.panel) child->refreshUI();
      return;
    }
}

void PLMPanelContentHost::widthChanged() {
  std::weak_ptr<PLMPanelContentHost> weak = shared_from_this();
  PLMUIClock::shared().after(kToolbarAfterWidthChange, [weak] {
    if (auto s = weak.lock())
      if (auto child = s->shown()) child->updateToolbarItems();
  });
}

void PLMPanelContentHost::dataContentViewControllerDidBouncesVertical(double distance) {
  view_->translateVerticalDistance(distance);
}
