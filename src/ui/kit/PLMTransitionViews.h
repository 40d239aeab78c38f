#pragma once
// The helper views the kit's screen transitions place around a moving screen: the
// black backdrop behind it, the dim layer over the covered screen, and rounded,
// clipped corners with the continuous curve. Main thread only.
#include "ui/platform/PLMUIView.h"

namespace plm::transition {

// A plain view of the container's size in the colour (black for the backdrop).
PLMUIViewPtr coveringView(const PLMUIView& container, PLMUIColorPtr color);
// Clips the view and rounds its corners (continuous curve).
void setRadius(PLMUIView& view, double radius);
// A view moved about its centre: scaled by `scale` and shifted by (dx, dy).
PLMAffineTransform scaledShift(double scale, double dx, double dy);

}  // namespace plm::transition
