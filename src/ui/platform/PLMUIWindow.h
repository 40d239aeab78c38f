#pragma once
// A window: the root of one view tree, as big as the screen. It keeps the tree's
// layout engine, its first responder and its root view controller, whose view fills it.
// Main thread only.
#include <functional>
#include <memory>

#include "ui/platform/PLMUIView.h"

class PLMUILayoutEngine;
class PLMUIViewController;

class PLMUIWindow : public PLMUIView {
 public:
  PLMUIWindow();
  ~PLMUIWindow() override;
  std::string className() const override { return "PLMUIWindow"; }
  PLMUIWindow* window() const override { return const_cast<PLMUIWindow*>(this); }

  const std::shared_ptr<PLMUIViewController>& rootViewController() const { return root_; }
  void setRootViewController(std::shared_ptr<PLMUIViewController> controller);
  // Screens take their look from the idiom when built: whenever the idiom changes, the
  // root is built again by `make`, and the new root takes the screen's size as a size
  // change of its own. What the old root presented goes with it, except an alert on top,
  // which is presented again over the new root. Answers the application's observer token.
  uint64_t rebuildRootOnIdiomChange(std::function<std::shared_ptr<PLMUIViewController>()> make);
  void makeKeyAndVisible();
  bool isKeyWindow() const;
  double windowLevel() const { return level_; }
  void setWindowLevel(double level);

  PLMUIView* firstResponder() const { return firstResponder_; }
  void setFirstResponder(PLMUIView* view);

  // The full pass: solve, set frames, call layoutSubviews, until nothing changes.
  void layoutPass();
  PLMUILayoutEngine& layoutEngine();
  void setNeedsConstraintUpdate();

  void setBounds(PLMRect bounds) override;
  void encodeNode(PLMDictionary& node) const override;

 private:
  std::shared_ptr<PLMUIViewController> root_;
  std::unique_ptr<PLMUILayoutEngine> engine_;
  PLMUIView* firstResponder_ = nullptr;
  double level_ = 0;
  bool inPass_ = false;
};
