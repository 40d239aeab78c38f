#include "ui/screens/panels/PLMPanelLabel.h"

namespace plm::panel {

std::shared_ptr<PLMUILabel> label(PLMUIView& parent, PLMUIFontPtr font, PLMUIColorPtr color, PLMUITextAlignment align) {
  auto l = std::make_shared<PLMUILabel>();
  l->setFont(std::move(font));
  l->setTextColor(std::move(color));
  l->setTextAlignment(align);
  l->setNumberOfLines(1);
  l->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent.addSubview(l);
  return l;
}

}  // namespace plm::panel
