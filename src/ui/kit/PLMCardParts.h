#pragma once
// Parts the panels' section cards share: a subview laid out by constraints, a one-line
// label, and the header kind that shows a header's title and detail on a card (any view
// with titleLabel() and subtitleLabel()).
#include <memory>
#include <string>

#include "ui/kit/PLMListCellKind.h"
#include "ui/kit/PLMListRow.h"
#include "ui/platform/PLMUIControls.h"

template <class V>
std::shared_ptr<V> plm_placedSubview(PLMUIView& parent) {
  auto v = std::make_shared<V>();
  v->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent.addSubview(v);
  return v;
}

template <class L = PLMUILabel>
std::shared_ptr<L> plm_cardLabel(PLMUIView& parent, PLMUIFontPtr font, PLMUIColorPtr color) {
  auto l = plm_placedSubview<L>(parent);
  l->setFont(std::move(font));
  l->setTextColor(std::move(color));
  l->setNumberOfLines(1);
  return l;
}

template <class Card>
PLMListHeaderKind plm_cardHeaderKind(std::string reuseIdentifier) {
  return PLMListHeaderKind::of<Card>(std::move(reuseIdentifier),
                                     [](Card& view, const PLMListHeader& header) -> PLMUIButton* {
                                       view.titleLabel()->setText(header.title.resolved());
                                       view.subtitleLabel()->setText(header.detail.resolved());
                                       view.setAccessibilityLabel(header.title.resolved());
                                       return nullptr;
                                     });
}
