#include "ui/screens/panels/PLMDNSTableViewCell.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/panels/PLMDNSRowContent.h"

namespace {
using W = PLMWireframePanel;

std::shared_ptr<PLMUILabel> dnsLabel(PLMUIView& parent, PLMUIFontPtr font, PLMUIColorPtr color, int lines = 1) {
  auto l = std::make_shared<PLMUILabel>();
  l->setTranslatesAutoresizingMaskIntoConstraints(false);
  l->setFont(std::move(font));
  l->setTextColor(std::move(color));
  l->setNumberOfLines(lines);
  parent.addSubview(l);
  return l;
}

std::shared_ptr<PLMUIView> pill(PLMUIView& parent) {
  auto v = std::make_shared<PLMUIView>();
  v->setTranslatesAutoresizingMaskIntoConstraints(false);
  v->setBackgroundColor(PLMColorPanel::typeTextBackgroundColor());
  v->layer().setCornerRadius(6);
  parent.addSubview(v);
  return v;
}
}  // namespace

PLMDNSTableViewCell::PLMDNSTableViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, std::move(reuseIdentifier)) {
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  lines_ = plm_makeCellHairlines(*this, nullptr, W::marginLeft());
  PLMUIView& content = *contentView();
  typeImage_ = std::make_shared<PLMUIImageView>(PLMUIImage::named("type-a"));
  typeImage_->setTranslatesAutoresizingMaskIntoConstraints(false);
  content.addSubview(typeImage_);
  primaryLabel_ = dnsLabel(content, PLMUIFont::systemFont(15, PLMUIFontWeight::Medium), PLMColorPanel::textColor());
  timeLabel_ = dnsLabel(content, PLMFontPanel::smallMarkFont(), PLMColorPanel::detailTextColor());
  serverPill_ = pill(content);
  answerPill_ = pill(content);
  serverLabel_ = dnsLabel(*serverPill_, PLMFontPanel::smallMarkFont(), PLMColorPanel::typeTextColor());
  answerLabel_ = dnsLabel(*answerPill_, PLMFontPanel::smallMarkFont(), PLMColorPanel::typeTextColor(), 0);
  std::vector<PLMUILayoutConstraintPtr> c = {
      typeImage_->leftAnchor().constraintEqualTo(content.leftAnchor(), W::marginLeft()),
      typeImage_->centerYAnchor().constraintEqualTo(primaryLabel_->centerYAnchor()),
      typeImage_->widthAnchor().constraintEqualToConstant(20),
      typeImage_->heightAnchor().constraintEqualToConstant(20),
      primaryLabel_->leftAnchor().constraintEqualTo(typeImage_->rightAnchor(), W::safeDistanceXMini()),
      primaryLabel_->rightAnchor().constraintLessThanOrEqualTo(content.rightAnchor(), -W::marginRight()),
      primaryLabel_->topAnchor().constraintEqualTo(content.topAnchor(), 10),
      timeLabel_->leftAnchor().constraintEqualTo(content.leftAnchor(), W::marginLeft()),
      timeLabel_->rightAnchor().constraintLessThanOrEqualTo(content.rightAnchor(), -W::marginRight()),
      timeLabel_->topAnchor().constraintEqualTo(primaryLabel_->bottomAnchor(), 4),
  };
  // The server pill on its own line, the addresses' pill under it.
  std::shared_ptr<PLMUIView> above = timeLabel_;
  for (const auto& [box, text] : {std::pair{serverPill_, serverLabel_}, std::pair{answerPill_, answerLabel_}}) {
    c.insert(c.end(), {
                          box->leftAnchor().constraintEqualTo(content.leftAnchor(), W::marginLeft()),
                          box->rightAnchor().constraintLessThanOrEqualTo(content.rightAnchor(), -W::marginRight()),
                          box->topAnchor().constraintEqualTo(above->bottomAnchor(), 6),
                          text->leftAnchor().constraintEqualTo(box->leftAnchor(), 6),
                          text->rightAnchor().constraintEqualTo(box->rightAnchor(), -6),
                          text->topAnchor().constraintEqualTo(box->topAnchor(), 3),
                          text->bottomAnchor().constraintEqualTo(box->bottomAnchor(), -3),
                      });
    above = box;
  }
  c.push_back(answerPill_->bottomAnchor().constraintEqualTo(content.bottomAnchor(), -10));
  PLMUILayoutConstraint::activate(c);
}

void PLMDNSTableViewCell::setResultType(uint64_t type, bool expired) {
  if (type == 0) typeImage_->setImage(PLMUIImage::named("type-a"));
  if (type == 1) typeImage_->setImage(PLMUIImage::named("type-aaaa"));
  const double alpha = expired ? PLMDNSRowContent::kExpiredAlpha : 1;
  for (PLMUIView* v : std::initializer_list<PLMUIView*>{typeImage_.get(), serverPill_.get(), answerPill_.get(),
                                                        serverLabel_.get(), answerLabel_.get()})
    v->setAlpha(alpha);
}

void PLMDNSTableViewCell::show(const PLMDNSRowContent& row) {
  timeLabel_->setText(row.time);
  primaryLabel_->setText(row.domain);
  serverLabel_->setText(row.server);
  serverPill_->setHidden(row.server.empty());
  answerLabel_->setText(row.answer);
  setResultType(static_cast<uint64_t>(row.type), row.expired);
}
