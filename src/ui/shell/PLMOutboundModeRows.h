#pragma once
// The outbound modes as the main screen shows them: the mode's image, its name and
// banner message, and the two modes its long-press menu offers while it is on.
#include <optional>

#include "hub/PLMDashboardKinds.h"
#include "ui/platform/PLMUIImage.h"

struct PLMOutboundModeRow {
  PLMOutboundMode mode;
  const char* image;  // none for a stored number that names no mode
  const char* nameKey;
  const char* messageKey;
  PLMOutboundMode top, middle;

  // The row of a mode; a stored number that names no mode reads as a row without image
  // that offers proxy and filter.
  static const PLMOutboundModeRow& of(std::optional<PLMOutboundMode> mode);
  // The mode's image; none for a stored number that names no mode.
  static PLMUIImagePtr imageOf(std::optional<PLMOutboundMode> mode);
};
