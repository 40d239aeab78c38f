#pragma once
// The one-line label the panels' rows and headers are laid out from. Main thread only.
#include <memory>

#include "ui/platform/PLMUIControls.h"

namespace plm::panel {

// A one-line label with `font`, `color` and `align`, added to `parent` for constraints.
std::shared_ptr<PLMUILabel> label(PLMUIView& parent, PLMUIFontPtr font, PLMUIColorPtr color,
                                  PLMUITextAlignment align = PLMUITextAlignment::Left);

}  // namespace plm::panel
