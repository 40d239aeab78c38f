#include "ui/kit/PLMSmallControls.h"

#include "ui/kit/PLMFontPanel.h"

bool PLMButton::continueTracking(PLMPoint p) {
  // Outside the bounds the touch ends at once: no tolerance around the button, so no
  // touch up inside can follow.
  return bounds().contains(p);
}

void PLMCondensedLabel::setCondensedText(const std::optional<std::string>& text) {
  // The spacing rides on the font, so the label measures, wraps and cuts its text as the
  // page draws it.
  if (font()->tracking() != PLMFontPanel::tightenFactor()) setFont(font()->withTracking(PLMFontPanel::tightenFactor()));
  setText(text.value_or(""));
}
