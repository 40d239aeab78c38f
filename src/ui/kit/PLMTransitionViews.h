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

// The container and the two screens of a transition; false while any is missing.
struct Screens {
  PLMUIView* container = nullptr;
  PLMUIViewPtr from, to;
  explicit operator bool() const { return container && from && to; }
};
Screens screensOf(const PLMUIViewControllerContextTransitioning& context);

// A presentation's start: the black backdrop, a snapshot of the covered screen in its
// place and the dim layer in `dimColor`, transparent, stacked in the container.
struct Backdrop {
  PLMUIViewPtr black, snapshot, dim;
};
Backdrop presentationBackdrop(PLMUIView& container, PLMUIView& covered, PLMUIColorPtr dimColor);
// A dismissal's start: the covered screen at `transform` with `radius`, the black
// backdrop right under it and the dim layer, fully shown, above it in the container.
void coverForDismissal(PLMUIView& container, PLMUIView& covered, const PLMUIViewPtr& black, const PLMUIViewPtr& dim,
                       const PLMAffineTransform& transform, double radius);
// A screen back in place: untransformed, opaque, square corners. Null does nothing.
void putAtRest(PLMUIView* view);
// A dismissal's end: the covered screen in place and its dim layer faded out with it.
void uncover(PLMUIView* covered, PLMUIView* dim);
// A cancelled dismissal: the covered screen and its dim layer shown at `transform` again.
void coverAgain(PLMUIView* covered, PLMUIView* dim, const PLMAffineTransform& transform);

}  // namespace plm::transition
