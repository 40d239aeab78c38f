#include "ui/panels/PLMRequestListViewCell.h"

#include <array>

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/panels/PLMPanelLabel.h"

namespace {

using W = PLMWireframePanel;
constexpr double kDestinationMarkPadding = 5.5;

// One row per destination code; the codes above the table change nothing.
constexpr std::array<const char*, 7> kDestinationImages{
    "destination-policy-unknown", "destination-policy-direct",  "destination-policy-reject",
    "destination-policy-proxy",   "destination-policy-unknown", "destination-policy-unknown",
    "destination-policy-unknown",
};

std::shared_ptr<PLMUIImageView> markView(PLMUIView& parent, const char* name, bool hidden) {
  auto v = std::make_shared<PLMUIImageView>(PLMUIImage::named(name));
  v->setHighlightedImage(v->image());
  v->setHidden(hidden);
  v->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent.addSubview(v);
  return v;
}

void setMarkImage(PLMUIImageView& view, const char* name) {
  view.setImage(PLMUIImage::named(name));
  view.setHighlightedImage(view.image());
}

PLMUITextAttributes themedAttributes() {
  PLMUITextAttributes a;
  a.font = PLMFontPanel::smallMarkFont();
  a.foregroundColor = PLMColorPanel::textColor();
  return a;
}

// The byte label: its mark image, then the text, in the label's colour.
PLMUIAttributedString byteAttributedText(const char* image, const std::string& text, const PLMUIColorPtr& color) {
  auto s = PLMUIAttributedString::attachment(
      PLMUIImage::named(image) ? PLMUIImage::named(image)->withRenderingMode(PLMUIImage::RenderingMode::AlwaysOriginal)
                               : nullptr,
      {0, -6, 20, 20});
  PLMUITextAttributes a;
  a.font = PLMFontPanel::smallMarkFont();
  a.foregroundColor = color;
  s.append(text, a);
  return s;
}

}  // namespace

const char* PLMRequestListViewCell::destinationImageName(uint64_t destination) {
  return destination < kDestinationImages.size() ? kDestinationImages[destination] : "";
}

PLMRequestListViewCell::PLMRequestListViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, std::move(reuseIdentifier)) {
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  lines_ = plm_makeCellHairlines(*this, nullptr, W::marginLeft());
  for (auto& line : {lines_.top, lines_.separator, lines_.bottom}) line->setHidden(true);
  auto& c = *contentView();
  mitm_ = markView(c, "mitm-mark", true);
  httpClient_ = markView(c, "http-client", true);
  checker_ = markView(c, "checker-client", true);
  cellular_ = markView(c, "force-cellular", true);
  filterDNS_ = markView(c, "dns-warning", true);
  policyDNS_ = markView(c, "dns-warning", true);
  for (auto& dns : {filterDNS_, policyDNS_}) dns->setTintColor(PLMColorPanel::rejectColor());
  rewrite_ = markView(c, "rewrite-mark", false);
  backend_ = markView(c, "backend-mark", false);
  destination_ = markView(c, "", false);
  destination_->setImage(nullptr);
  using A = PLMUITextAlignment;
  birthDate_ = plm::panel::label(c, PLMFontPanel::markFont(), PLMColorPanel::textColor(), A::Left);
  index_ = plm::panel::label(c, PLMFontPanel::indexFont(), PLMColorPanel::detailTextColor(), A::Right);
  target_ = plm::panel::label(c, PLMFontPanel::cellTitleTextFont(), PLMColorPanel::textColor(), A::Left);
  filter_ = plm::panel::label(c, PLMFontPanel::smallMarkFont(), PLMColorPanel::textColor(), A::Left);
  policy_ = plm::panel::label(c, PLMFontPanel::smallMarkFont(), PLMColorPanel::textColor(), A::Left);
  download_ = plm::panel::label(c, PLMFontPanel::smallMarkFont(), PLMColorPanel::downloadTextColor(), A::Right);
  upload_ = plm::panel::label(c, PLMFontPanel::smallMarkFont(), PLMColorPanel::uploadTextColor(), A::Right);
  url_ = plm::panel::label(c, PLMFontPanel::requestURLMiniFont(), PLMColorPanel::detailTextColor(), A::Justified);
  url_->setNumberOfLines(1);
  url_->setLineBreakMode(PLMUILineBreakMode::TruncateTail);
  method_ =
      plm::panel::label(c, PLMFontPanel::requestURLSmallMethodFont(), PLMColorPanel::detailTextColor(), A::Center);
  for (auto& amount : {download_, upload_})
    amount->setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);
  destination_->setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);

  const double column = W::marginLeft() + kDestinationMarkPadding;
  const double inner = W::safeDistanceX() + kDestinationMarkPadding + 17;
  const double sideMark = W::marginLeft() * 0.5 + 0.5;
  rewriteWidth_ = rewrite_->widthAnchor().constraintEqualToConstant(20);
  std::vector<PLMUILayoutConstraintPtr> constraints{
      birthDate_->leftAnchor().constraintEqualTo(c.leftAnchor(), W::marginLeft()),
      birthDate_->topAnchor().constraintEqualTo(c.topAnchor(), 6),
      birthDate_->heightAnchor().constraintEqualToConstant(21),
      index_->rightAnchor().constraintEqualTo(c.rightAnchor(), -W::marginRight()),
      index_->topAnchor().constraintEqualTo(c.topAnchor(), 6),
      index_->heightAnchor().constraintEqualToConstant(21),
      target_->leftAnchor().constraintEqualTo(c.leftAnchor(), W::marginLeft()),
      target_->rightAnchor().constraintLessThanOrEqualTo(c.rightAnchor(), -(W::marginRight() + 50)),
      target_->topAnchor().constraintEqualTo(birthDate_->bottomAnchor()),
      target_->heightAnchor().constraintEqualToConstant(18),
      filter_->leftAnchor().constraintEqualTo(c.leftAnchor(), W::marginLeft()),
      filter_->rightAnchor().constraintLessThanOrEqualTo(c.rightAnchor(), -W::marginRight()),
      filter_->topAnchor().constraintEqualTo(target_->bottomAnchor(), 2),
      filter_->heightAnchor().constraintEqualToConstant(14),
      policy_->leftAnchor().constraintEqualTo(c.leftAnchor(), inner),
      policy_->rightAnchor().constraintLessThanOrEqualTo(download_->leftAnchor(), -W::safeDistanceXMini()),
      policy_->topAnchor().constraintEqualTo(filter_->bottomAnchor(), 2),
      policy_->bottomAnchor().constraintLessThanOrEqualTo(c.bottomAnchor()),
      policy_->heightAnchor().constraintEqualToConstant(14),
      upload_->rightAnchor().constraintEqualTo(c.rightAnchor(), -W::marginRight()),
      upload_->centerYAnchor().constraintEqualTo(policy_->centerYAnchor()),
      download_->rightAnchor().constraintEqualTo(upload_->leftAnchor(), -W::safeDistanceXMini()),
      download_->centerYAnchor().constraintEqualTo(policy_->centerYAnchor()),
      url_->leftAnchor().constraintEqualTo(c.leftAnchor(), inner),
      url_->rightAnchor().constraintLessThanOrEqualTo(c.rightAnchor(), -W::marginRight()),
      url_->topAnchor().constraintEqualTo(policy_->bottomAnchor(), 2),
      url_->bottomAnchor().constraintEqualTo(c.bottomAnchor(), -6),
      method_->centerXAnchor().constraintEqualTo(c.leftAnchor(), column),
      method_->centerYAnchor().constraintEqualTo(policy_->bottomAnchor(), 8.5),
      destination_->centerXAnchor().constraintEqualTo(c.leftAnchor(), column),
      destination_->centerYAnchor().constraintEqualTo(policy_->centerYAnchor(), -0.5),
      destination_->widthAnchor().constraintEqualToConstant(13),
      destination_->heightAnchor().constraintEqualToConstant(13),
      cellular_->centerXAnchor().constraintEqualTo(c.leftAnchor(), sideMark),
      cellular_->centerYAnchor().constraintEqualTo(birthDate_->centerYAnchor(), -1),
      filterDNS_->centerXAnchor().constraintEqualTo(c.leftAnchor(), sideMark),
      filterDNS_->centerYAnchor().constraintEqualTo(filter_->centerYAnchor(), -1),
      policyDNS_->centerXAnchor().constraintEqualTo(c.leftAnchor(), sideMark),
      policyDNS_->centerYAnchor().constraintEqualTo(policy_->centerYAnchor(), -1),
      rewrite_->rightAnchor().constraintEqualTo(c.rightAnchor(), -W::marginRightMini()),
      rewrite_->centerYAnchor().constraintEqualTo(target_->centerYAnchor()),
      rewriteWidth_,
      backend_->rightAnchor().constraintEqualTo(c.rightAnchor(), -W::marginRightMini()),
      backend_->centerYAnchor().constraintEqualTo(target_->centerYAnchor()),
  };
  for (auto& kind : {mitm_, httpClient_, checker_}) {
    constraints.push_back(kind->rightAnchor().constraintEqualTo(rewrite_->leftAnchor()));
    constraints.push_back(kind->centerYAnchor().constraintEqualTo(target_->centerYAnchor()));
  }
  PLMUILayoutConstraint::activate(constraints);
}

void PLMRequestListViewCell::apply(const PLMRequestRowContent& row) {
  const uint64_t destination = uint64_t(row.destination);
  if (destination < kDestinationImages.size())
    destination_->setImage(PLMUIImage::named(kDestinationImages[destination]));
  mitm_->setHidden(!row.mitm);
  if (row.mitm) setMarkImage(*mitm_, row.mitmError != 0 ? "failed-mitm-mark" : "mitm-mark");
  httpClient_->setHidden(!row.httpClient);
  checker_->setHidden(!row.checker);
  if (row.checker) setMarkImage(*checker_, row.checkerFailed ? "failed-checker-client" : "checker-client");
  cellular_->setHidden(!row.forceCellular);
  // The rewrite mark folds away rather than hiding, so the kind marks move right.
  rewriteWidth_->setConstant(row.rewrite ? 20 : 0);
  rewrite_->setAlpha(row.rewrite ? 1 : 0);
  backend_->setHidden(!row.backend);
  filterDNS_->setHidden(!row.filterDNSError);
  policyDNS_->setHidden(!row.policyDNSError);
  method_->setText(row.method);
  url_->setText(row.url);
  if (row.missing) {
    for (auto& l : {birthDate_, index_, target_, filter_, policy_, download_, upload_}) l->setText("");
    return;
  }
  index_->setTextColor(row.closed ? PLMColorPanel::detailTextColor() : PLMColorPanel::textColor());
  index_->setText(row.index);

  PLMUIAttributedString birth(row.birthDate);
  if (!row.handshakeFigures.empty()) {
    PLMUITextAttributes figures;
    figures.font = PLMFontPanel::markFont();
    birth.append(row.handshakeFigures, figures);
    if (row.fastOpenMark) {
      birth.append("  ");
      birth.append(PLMUIAttributedString::attachment(PLMUIImage::named("tfo-mark"), {0, -6, 14, 20}));
    }
  }
  birthDate_->setAttributedText(birth);

  PLMUIAttributedString target(row.target);
  if (!row.targetPort.empty()) {
    PLMUITextAttributes port;
    port.font = PLMFontPanel::cellTitleTextFont();
    target.append(row.targetPort, port);
  }
  target_->setAttributedText(target);

  if (row.filterThemed)
    filter_->setAttributedText(PLMUIAttributedString(row.filter, themedAttributes()));
  else
    filter_->setText(row.filter);
  policy_->setAttributedText(PLMUIAttributedString(row.policy, themedAttributes()));

  if (row.download.empty())
    download_->setText("");
  else
    download_->setAttributedText(
        byteAttributedText("traffic-download", row.download, PLMColorPanel::downloadTextColor()));
  if (row.udpOverTCPMark)
    upload_->setAttributedText(PLMUIAttributedString::attachment(
        PLMUIImage::named("udp-over-tcp")
            ? PLMUIImage::named("udp-over-tcp")->withRenderingMode(PLMUIImage::RenderingMode::AlwaysOriginal)
            : nullptr,
        {0, -4, 26, 28}));
  else if (row.upload.empty())
    upload_->setText("");
  else
    upload_->setAttributedText(byteAttributedText("traffic-upload", row.upload, PLMColorPanel::uploadTextColor()));
}
