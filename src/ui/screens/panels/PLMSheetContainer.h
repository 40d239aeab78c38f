#pragma once
// A plain container that only holds a sheet, for large screens where the system presents
// it; the held sheet's view fills the container's. A sheet inside may hand its place to
// another.
#include <string>

#include "ui/platform/PLMUIViewController.h"

class PLMSheetContainer : public PLMUIViewController {
 public:
  std::string className() const override { return "PLMSheetContainerViewController"; }
  // The held sheet appears with its container.
  void viewDidAppear(bool animated) override;

  // A container holding `sheet`.
  static PLMUIViewControllerPtr holding(const PLMUIViewControllerPtr& sheet);
  // `child`'s view fills `parent`'s, as its child controller.
  static void embedFilling(PLMUIViewController& parent, const PLMUIViewControllerPtr& child);
};
