#include "ui/screens/panels/PLMSheetContainer.h"

#include "ui/platform/PLMUIView.h"

PLMUIViewControllerPtr PLMSheetContainer::holding(const PLMUIViewControllerPtr& sheet) {
  auto container = std::make_shared<PLMSheetContainer>();
  embedFilling(*container, sheet);
  return container;
}

void PLMSheetContainer::viewDidAppear(bool animated) {
  PLMUIViewController::viewDidAppear(animated);
  for (const auto& child : childViewControllers()) child->viewDidAppear(animated);
}

void PLMSheetContainer::embedFilling(PLMUIViewController& parent, const PLMUIViewControllerPtr& child) {
  auto holder = parent.view();
  parent.addChildViewController(child);
  auto sheet = child->view();
  sheet->setTranslatesAutoresizingMaskIntoConstraints(false);
  holder->addSubview(sheet);
  PLMUILayoutConstraint::activate({
      sheet->leftAnchor().constraintEqualTo(holder->leftAnchor()),
      sheet->rightAnchor().constraintEqualTo(holder->rightAnchor()),
      sheet->topAnchor().constraintEqualTo(holder->topAnchor()),
      sheet->bottomAnchor().constraintEqualTo(holder->bottomAnchor()),
  });
  child->didMoveToParentViewController(&parent);
}
