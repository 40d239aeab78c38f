#include "ui/kit/PLMSmallControls.h"

bool PLMButton::continueTracking(PLMPoint p) {
  // Outside the bounds the touch ends at once: no tolerance around the button, so no
  // touch up inside can follow.
  return bounds().contains(p);
}

// The view layer draws no letter spacing of its own: the text goes in as it is, and the
// small font of the pills keeps it short.
void PLMCondensedLabel::setCondensedText(const std::optional<std::string>& text) {
  setText(text.value_or(""));
}
