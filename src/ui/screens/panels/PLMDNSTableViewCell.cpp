#include "ui/screens/panels/PLMDNSTableViewCell.h"

#include <algorithm>
#include <cmath>

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/panels/PLMDNSRowContent.h"

namespace {
using W = PLMWireframePanel;

// The gaps of the row, from the top: above the domain, under it, above each pill, under
// the last; and a pill's padding around its text.
constexpr double kDNSTop = 10, kDNSUnderDomain = 4, kDNSAbovePill = 6, kDNSBottom = 10, kDNSPillX = 6, kDNSPillY = 3;
constexpr double kDNSTypeMark = 20;

std::shared_ptr<PLMUILabel> dnsLabel(PLMUIView& parent, PLMUIFontPtr font, PLMUIColorPtr color, int lines = 1) {
  auto l = std::make_shared<PLMUILabel>();
  l->setFont(std::move(font));
  l->setTextColor(std::move(color));
  l->setNumberOfLines(lines);
  parent.addSubview(l);
  return l;
}

std::shared_ptr<PLMUIView> dnsPill(PLMUIView& parent) {
  auto v = std::make_shared<PLMUIView>();
  v->setBackgroundColor(PLMColorPanel::typeTextBackgroundColor());
  v->layer().setCornerRadius(6);
  parent.addSubview(v);
  return v;
}

double dnsTextWidth(const PLMUILabel& l) {
  return l.text().empty() ? 0 : l.sizeThatFits({0, 0}).width;
}
}  // namespace

struct PLMDNSTableViewCell::Frames {
  PLMRect type, domain, time, serverPill, serverText, answerPill, answerText;
  double height = 0;
};

PLMDNSTableViewCell::PLMDNSTableViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, std::move(reuseIdentifier)) {
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  lines_ = plm_makeCellHairlines(*this, nullptr, W::marginLeft());
  PLMUIView& content = *contentView();
  typeImage_ = std::make_shared<PLMUIImageView>(PLMUIImage::named("type-a"));
  content.addSubview(typeImage_);
  primaryLabel_ = dnsLabel(content, PLMUIFont::systemFont(15, PLMUIFontWeight::Medium), PLMColorPanel::textColor());
  timeLabel_ = dnsLabel(content, PLMFontPanel::smallMarkFont(), PLMColorPanel::detailTextColor());
  serverPill_ = dnsPill(content);
  answerPill_ = dnsPill(content);
  serverLabel_ = dnsLabel(*serverPill_, PLMFontPanel::smallMarkFont(), PLMColorPanel::typeTextColor());
  answerLabel_ = dnsLabel(*answerPill_, PLMFontPanel::smallMarkFont(), PLMColorPanel::typeTextColor(), 0);
}

// The type mark and the domain, the time under them, then the server's pill on its own
// line (none without a server) and the addresses' pill, wrapped to the width.
PLMDNSTableViewCell::Frames PLMDNSTableViewCell::framesForWidth(double width) const {
  Frames f;
  const double left = W::marginLeft(), right = std::max(left, width - W::marginRight());
  const double line = primaryLabel_->font()->lineHeight();
  const double domainLeft = left + kDNSTypeMark + W::safeDistanceXMini();
  f.domain = {domainLeft, kDNSTop, std::clamp(dnsTextWidth(*primaryLabel_), 0.0, std::max(0.0, right - domainLeft)),
              line};
  f.type = {left, f.domain.midY() - kDNSTypeMark / 2, kDNSTypeMark, kDNSTypeMark};
  const double timeLine = timeLabel_->font()->lineHeight();
  f.time = {left, f.domain.maxY() + kDNSUnderDomain, std::min(dnsTextWidth(*timeLabel_), right - left), timeLine};
  double y = f.time.maxY();
  const double widest = std::max(0.0, right - left - 2 * kDNSPillX);
  auto place = [&](const PLMUILabel& text, PLMRect& box, PLMRect& inner, bool wraps) {
    const double w = std::min(dnsTextWidth(text), widest);
    const double h = wraps && !text.text().empty() ? text.sizeThatFits({widest, 0}).height : text.font()->lineHeight();
    box = {left, y + kDNSAbovePill, w + 2 * kDNSPillX, h + 2 * kDNSPillY};
    inner = {kDNSPillX, kDNSPillY, w, h};
    y = box.maxY();
  };
  if (!serverPill_->isHidden()) place(*serverLabel_, f.serverPill, f.serverText, false);
  place(*answerLabel_, f.answerPill, f.answerText, true);
  f.height = std::ceil((y + kDNSBottom) * 2) / 2;
  return f;
}

double PLMDNSTableViewCell::heightForWidth(double width) const {
  return framesForWidth(width).height;
}

void PLMDNSTableViewCell::layoutSubviews() {
  PLMUITableViewCell::layoutSubviews();
  const Frames f = framesForWidth(contentView()->bounds().width());
  typeImage_->setFrame(f.type);
  primaryLabel_->setFrame(f.domain);
  timeLabel_->setFrame(f.time);
  serverPill_->setFrame(f.serverPill);
  serverLabel_->setFrame(f.serverText);
  answerPill_->setFrame(f.answerPill);
  answerLabel_->setFrame(f.answerText);
}

void PLMDNSTableViewCell::setResultType(uint64_t type, bool expired) {
  if (type == 0) typeImage_->setImage(PLMUIImage::named("type-a"));
  if (type == 1) typeImage_->setImage(PLMUIImage::named("type-aaaa"));
  // The server and the addresses stand inside their pills: dimming the pills dims them
  // too, once (dimmed again they would show at 0.36).
  const double alpha = expired ? PLMDNSRowContent::kExpiredAlpha : 1;
  for (PLMUIView* v : std::initializer_list<PLMUIView*>{typeImage_.get(), serverPill_.get(), answerPill_.get()})
    v->setAlpha(alpha);
}

void PLMDNSTableViewCell::show(const PLMDNSRowContent& row) {
  timeLabel_->setText(row.time);
  primaryLabel_->setText(row.domain);
  serverLabel_->setText(row.server);
  serverPill_->setHidden(row.server.empty());
  answerLabel_->setText(row.answer);
  setResultType(static_cast<uint64_t>(row.type), row.expired);
  setNeedsLayout();
}
