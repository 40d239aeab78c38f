#include "ui/kit/PLMSmallControls.h"

bool PLMButton::continueTracking(PLMPoint p) {
  // Outside the bounds the touch ends at once: no tolerance around the button, so no
  // touch up inside can follow.
  return bounds().contains(p);
}
