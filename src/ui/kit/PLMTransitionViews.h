#pragma once
// The helper views the kit's screen transitions place around a moving screen: the
// black backdrop behind it, the dim layer over the covered screen, and rounded,
// clipped corners with the continuous curve. Main thread only.
#include "ui/platform/PLMUIView.h"

class PLMUIViewController;
class PLMUIViewControllerContextTransitioning;

namespace plm::transition {

// A plain view of the container's size in the colour (black for the backdrop).
PLMUIViewPtr coveringView(const PLMUIView& container, PLMUIColorPtr color);
// Clips the view and rounds its corners (continuous curve).
void setRadius(PLMUIView& view, double radius);
// A view moved about its centre: scaled by `scale` and shifted by (dx, dy).
PLMAffineTransform scaledShift(double scale, double dx, double dy);
// Whether the transition presents its to-controller (else it dismisses the from one).
bool isPresentation(const PLMUIViewControllerContextTransitioning& context);
// An unanimated transition (a teardown, a dismissal without animation) puts the
// presented view in place and completes at once; answers whether it did.
bool completedWithoutAnimation(const std::shared_ptr<PLMUIViewControllerContextTransitioning>& context,
                               bool presenting);
// The controller's view (loaded on demand), or nullptr without a controller.
PLMUIViewPtr viewOf(PLMUIViewController* controller);

}  // namespace plm::transition
