#include "ui/screens/panels/PLMRequestListViewCell.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/screens/panels/PLMPanelLabel.h"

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
  auto background = std::make_shared<PLMUIView>(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()});
  background->setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  setBackgroundView(background);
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
  for (auto* line : {&topLine_, &separator_, &bottomLine_}) {
    *line = std::make_shared<PLMUIView>();
    (*line)->setBackgroundColor(PLMColorPanel::separatorColor());
    (*line)->setHidden(true);
    c.addSubview(*line);
  }
  destination_ = markView(c, "", false);
  destination_->setImage(nullptr);
  using A = PLMUITextAlignment;
  auto label = [&c](PLMUIFontPtr font, PLMUIColorPtr color, A align) {
    auto l = plm::panel::label(c, std::move(font), std::move(color), align);
    l->setTranslatesAutoresizingMaskIntoConstraints(true);
    return l;
  };
  birthDate_ = label(PLMFontPanel::markFont(), PLMColorPanel::textColor(), A::Left);
  index_ = label(PLMFontPanel::indexFont(), PLMColorPanel::detailTextColor(), A::Right);
  target_ = label(PLMFontPanel::cellTitleTextFont(), PLMColorPanel::textColor(), A::Left);
  filter_ = label(PLMFontPanel::smallMarkFont(), PLMColorPanel::textColor(), A::Left);
  policy_ = label(PLMFontPanel::smallMarkFont(), PLMColorPanel::textColor(), A::Left);
  download_ = label(PLMFontPanel::smallMarkFont(), PLMColorPanel::downloadTextColor(), A::Right);
  upload_ = label(PLMFontPanel::smallMarkFont(), PLMColorPanel::uploadTextColor(), A::Right);
  url_ = label(PLMFontPanel::requestURLMiniFont(), PLMColorPanel::detailTextColor(), A::Justified);
  url_->setNumberOfLines(0);
  url_->setLineBreakMode(PLMUILineBreakMode::CharWrap);
  method_ = label(PLMFontPanel::requestURLSmallMethodFont(), PLMColorPanel::detailTextColor(), A::Center);
}

// The rows are laid out by hand, not by constraints: a list shows dozens of them, and
// every constraint of every row would sit in the window's one solver, which then costs
// more with each row on screen (seconds per live insert on a loaded machine).
double PLMRequestListViewCell::urlHeight(double contentWidth) const {
  if (url_->text().empty()) return 0;
  return url_->sizeThatFits({std::max(0.0, contentWidth - urlLeft() - W::marginRight()), 0}).height;
}

double PLMRequestListViewCell::heightForWidth(double width) const {
  return kFixedHeight + urlHeight(width);
}

double PLMRequestListViewCell::urlLeft() {
  return W::safeDistanceX() + kDestinationMarkPadding + 17;
}

void PLMRequestListViewCell::layoutSubviews() {
  PLMUITableViewCell::layoutSubviews();
  const PLMRect b = contentView()->bounds();
  const double R = b.width(), B = b.height(), mL = W::marginLeft(), mR = W::marginRight();
  auto own = [](const PLMUIView& v) {
    const PLMSize s = v.intrinsicContentSize();
    return PLMSize{std::max(0.0, s.width), std::max(0.0, s.height)};
  };
  auto empty = [](const PLMUILabel& l) { return l.text().empty() && !l.attributedText(); };
  auto textWidth = [&empty](const PLMUILabel& l) { return empty(l) ? 0.0 : l.sizeThatFits({0, 0}).width; };
  // Centred on (x, y) at its own size.
  auto centre = [&own](PLMUIView& v, double x, double y, PLMSize size = {-1, -1}) {
    const PLMSize s = size.width < 0 ? own(v) : size;
    v.setFrame({x - s.width / 2, y - s.height / 2, s.width, s.height});
  };
  birthDate_->setFrame({mL, 6, std::min(textWidth(*birthDate_), std::max(0.0, R - 2 * mL)), 21});
  const double indexWidth = textWidth(*index_);
  index_->setFrame({R - mR - indexWidth, 6, indexWidth, 21});
  target_->setFrame({mL, 27, std::clamp(textWidth(*target_), 0.0, std::max(0.0, R - (mR + 50) - mL)), 18});
  filter_->setFrame({mL, 47, std::clamp(textWidth(*filter_), 0.0, std::max(0.0, R - mR - mL)), 14});
  // The byte amounts are never squeezed: the policy gives way.
  const double policyY = 63, policyMid = policyY + 7;
  const double uploadWidth = textWidth(*upload_), downloadWidth = textWidth(*download_);
  const double uploadLeft = R - mR - uploadWidth;
  const double downloadLeft = uploadLeft - W::safeDistanceXMini() - downloadWidth;
  for (auto& [label, left, width] :
       {std::tuple{upload_.get(), uploadLeft, uploadWidth}, std::tuple{download_.get(), downloadLeft, downloadWidth}}) {
    const double h = empty(*label) ? 0 : label->sizeThatFits({0, 0}).height;
    label->setFrame({left, policyMid - h / 2, width, h});
  }
  const double inner = urlLeft();
  policy_->setFrame({inner, policyY,
                     std::clamp(textWidth(*policy_), 0.0, std::max(0.0, downloadLeft - W::safeDistanceXMini() - inner)),
                     14});
  const double urlY = policyY + 14 + 2;
  url_->setFrame({inner, urlY, std::max(0.0, R - mR - inner), std::max(0.0, B - 6 - urlY)});
  const double column = mL + kDestinationMarkPadding;
  centre(*method_, column, policyY + 14 + 8.5);
  centre(*destination_, column, policyMid - 0.5, {13, 13});
  const double sideMark = mL * 0.5 + 0.5;
  centre(*cellular_, sideMark, 6 + 10.5 - 1);
  centre(*filterDNS_, sideMark, 47 + 7 - 1);
  centre(*policyDNS_, sideMark, policyMid - 1);
  // The rewrite mark folds to no width rather than hiding, so the kind marks move right.
  const double targetMid = 27 + 9, rewriteRight = R - W::marginRightMini();
  const double rewriteWidth = rewriteFolded_ ? 0 : 20, rewriteHeight = own(*rewrite_).height;
  rewrite_->setFrame({rewriteRight - rewriteWidth, targetMid - rewriteHeight / 2, rewriteWidth, rewriteHeight});
  const PLMSize backend = own(*backend_);
  backend_->setFrame({rewriteRight - backend.width, targetMid - backend.height / 2, backend.width, backend.height});
  for (auto* kind : {mitm_.get(), httpClient_.get(), checker_.get()}) {
    const PLMSize s = own(*kind);
    kind->setFrame({rewriteRight - rewriteWidth - s.width, targetMid - s.height / 2, s.width, s.height});
  }
  const double line = W::cellSeparatorHeight();
  topLine_->setFrame({0, 0, R, line});
  separator_->setFrame({mL, B - line, std::max(0.0, R - mL), line});
  bottomLine_->setFrame({0, B - line, R, line});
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
  rewriteFolded_ = !row.rewrite;
  rewrite_->setAlpha(row.rewrite ? 1 : 0);
  setNeedsLayout();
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
