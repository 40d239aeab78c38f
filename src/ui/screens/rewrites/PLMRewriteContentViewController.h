#pragma once
// The rewrite panel below the panel strip: the rewrite list screen as its child (the
// list follows its stores itself), and the panels' bottom tool bar while it is shown
// (search: the rewrite browser; add: the editor on a new rule; list: the rewrite
// resources).
#include <memory>
#include <string>
#include <vector>

#include "ui/screens/PLMDataContentViewController.h"
#include "ui/screens/rewrites/PLMRewriteListViewController.h"

class PLMRewriteContentViewController : public PLMDataContentViewController {
 public:
  // `list`: the stores of the rewrite list it shows.
  PLMRewriteContentViewController(std::shared_ptr<PLMToolBar> toolbar, std::shared_ptr<PLMStatisticsStore> statistics,
                                  PLMRewriteListViewController::Stores list);
  std::string className() const override { return "PLMRewriteContentViewController"; }
  std::optional<PLMPanelKind> panelKind() const override { return PLMPanelKind::Rewrite; }
  void loadView() override;
  void viewDidLoad() override;
  void refreshUI() override;
  // The tile or the top bar's label tapped again: the list from its top.
  void scrollToTop() override;
  void currentMenuClicked() override { scrollToTop(); }
  void scrollToSelectedContent() override { scrollToTop(); }
  const std::shared_ptr<PLMRewriteListViewController>& list() const { return list_; }

 protected:
  void toolbarSearchActionHandler() override { openFromParent(PLMTo::RewriteBrowser{}); }

 private:
  PLMRewriteListViewController::Stores stores_;
  std::shared_ptr<PLMRewriteListViewController> list_;
};
