#include "ui/screens/panels/PLMDNSTableViewCell.h"

#include <algorithm>

#include "foundation/PLMLanguageManager.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMSmallControls.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/panels/PLMDNSRowContent.h"

namespace {
using W = PLMWireframePanel;
using C = PLMDNSTableViewCell;

// The disclosure arrow sits this far inside the content's right edge.
constexpr double kIndicatorInset = 8;

std::shared_ptr<PLMUILabel> dnsLabel(PLMUIView& parent, PLMUIFontPtr font, PLMUIColorPtr color) {
  auto l = std::make_shared<PLMUILabel>();
  l->setFont(std::move(font));
  l->setTextColor(std::move(color));
  l->setNumberOfLines(1);
  l->setTextAlignment(PLMUITextAlignment::Left);
  parent.addSubview(l);
  return l;
}

// The small "Answer" or "Server" pill in front of a line.
std::shared_ptr<PLMUIView> dnsPill(PLMUIView& parent, const char* key) {
  auto v = std::make_shared<PLMUIView>(PLMRect{0, 0, C::kPillWidth, C::kPillHeight});
  v->setBackgroundColor(PLMColorPanel::DNSColor());
  v->layer().setCornerRadius(W::typeLabelCornerRadius());
  v->layer().setCornerCurve(PLMUICornerCurve::Continuous);
  v->setClipsToBounds(true);
  auto text = std::make_shared<PLMCondensedLabel>(PLMRect{0, 0, C::kPillWidth, C::kPillHeight});
  text->setFont(PLMFontPanel::inlineTypeTextFont());
  text->setTextColor(PLMColorPanel::primaryBackgroundColor());
  text->setNumberOfLines(1);
  text->setTextAlignment(PLMUITextAlignment::Center);
  text->setLineBreakMode(PLMUILineBreakMode::TruncateMiddle);
  text->setContentMode(PLMUIViewContentMode::Center);
  text->setCondensedText(PLMLanguageManager::text(key));
  v->addSubview(text);
  parent.addSubview(v);
  return v;
}

double textWidth(const PLMUILabel& l) {
  return l.text().empty() && !l.attributedText() ? 0 : l.sizeThatFits({0, 0}).width;
}

// A label's frame from `left`, as wide as its text but never past `right`.
PLMRect lineFrame(const PLMUILabel& l, double left, double right, double y, double height) {
  return {left, y, std::clamp(textWidth(l), 0.0, std::max(0.0, right - left)), height};
}
}  // namespace

PLMDNSTableViewCell::PLMDNSTableViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, std::move(reuseIdentifier)) {
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  lines_ = plm_makeCellHairlines(*this, nullptr, W::marginLeft());
  for (auto* line : {&lines_.top, &lines_.separator, &lines_.bottom}) (*line)->setHidden(true);
  PLMUIView& content = *contentView();
  timeLabel_ = dnsLabel(content, PLMFontPanel::markFont(), PLMColorPanel::textColor());
  primaryLabel_ = dnsLabel(content, PLMFontPanel::cellTitleTextFont(), PLMColorPanel::textColor());
  answerPill_ = dnsPill(content, "PELLUMO_0748");
  answerLabel_ = dnsLabel(content, PLMFontPanel::DNSCellTextFont(), PLMColorPanel::detailTextColor());
  serverPill_ = dnsPill(content, "PELLUMO_0747");
  serverLabel_ = dnsLabel(content, PLMFontPanel::DNSCellTextFont(), PLMColorPanel::detailTextColor());
  disclosure_ = std::make_shared<PLMUIImageView>(PLMUIImage::named("right-arrow"));
  content.addSubview(disclosure_);
  typeImage_ = std::make_shared<PLMUIImageView>(PLMUIImage::named("type-a"));
  typeImage_->setContentMode(PLMUIViewContentMode::Center);
  content.addSubview(typeImage_);
}

// The rows are laid out by hand: a fixed vertical chain, each text one line as wide as
// it needs up to the type mark, which stands left of the arrow.
void PLMDNSTableViewCell::layoutSubviews() {
  PLMUITableViewCell::layoutSubviews();
  const PLMRect b = contentView()->bounds();
  const double R = b.width(), midY = b.height() / 2, left = W::marginLeft();
  const double icon = W::iconWidth();
  disclosure_->setFrame({R - kIndicatorInset - icon, midY - icon / 2, icon, icon});
  const double typeWidth = std::max(0.0, typeImage_->intrinsicContentSize().width);
  const double typeLeft = disclosure_->frame().minX() - typeWidth;
  typeImage_->setFrame({typeLeft, midY - kPillHeight / 2, typeWidth, kPillHeight});

  double y = kTop;
  timeLabel_->setFrame(lineFrame(*timeLabel_, left, R, y, kTimeHeight));
  y += kTimeHeight;
  primaryLabel_->setFrame(lineFrame(*primaryLabel_, left, typeLeft - W::safeDistanceXMini(), y, kDomainHeight));
  y += kDomainHeight + kLineGap;
  const double textLeft = left + kPillWidth + W::safeDistanceXMini();
  const double pillY = (kLineHeight - kPillHeight) / 2;
  answerPill_->setFrame({left, y + pillY, kPillWidth, kPillHeight});
  answerLabel_->setFrame(lineFrame(*answerLabel_, textLeft, typeLeft - W::safeDistanceXMini(), y, kLineHeight));
  y += kLineHeight + kLineGap;
  serverPill_->setFrame({left, y + pillY, kPillWidth, kPillHeight});
  serverLabel_->setFrame(lineFrame(*serverLabel_, textLeft, typeLeft - W::marginRight(), y, kLineHeight));
}

void PLMDNSTableViewCell::setResultType(uint64_t type, bool expired) {
  if (type == 0) typeImage_->setImage(PLMUIImage::named("type-a"));
  if (type == 1) typeImage_->setImage(PLMUIImage::named("type-aaaa"));
  // The server and the addresses stand beside their pills, not inside them: each is
  // dimmed on its own.
  const double alpha = expired ? PLMDNSRowContent::kExpiredAlpha : 1;
  for (PLMUIView* v : std::initializer_list<PLMUIView*>{typeImage_.get(), serverPill_.get(), answerPill_.get(),
                                                        serverLabel_.get(), answerLabel_.get()})
    v->setAlpha(alpha);
  setNeedsLayout();
}

void PLMDNSTableViewCell::show(const PLMDNSRowContent& row) {
  timeLabel_->setText(row.time);
  primaryLabel_->setText(row.domain);
  serverLabel_->setText(row.server);
  answerLabel_->setText(row.answer);
  setResultType(static_cast<uint64_t>(row.type), row.expired);
}
