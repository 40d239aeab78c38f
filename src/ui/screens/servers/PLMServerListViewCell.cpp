#include "ui/screens/servers/PLMServerListViewCell.h"

#include "platform/PLMStrings.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMLatencyText.h"
#include "ui/kit/PLMText.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUILayoutConstraint.h"

namespace {

using W = PLMWireframePanel;
using Features = PLMServerListing::Features;

constexpr uint64_t kRowShadowsocks = 1, kRowVMess = 2, kRowTrojan = 4, kRowAnyTLS = 5, kRowVLESS = 7;

std::string serverRowText(const char* key) {
  return PLMText(key).resolved();
}

std::shared_ptr<PLMUILabel> serverRowLabel(PLMUIView& parent, PLMUIFontPtr font, PLMUIColorPtr color) {
  auto l = std::make_shared<PLMUILabel>();
  l->setFont(std::move(font));
  l->setTextColor(std::move(color));
  l->setNumberOfLines(1);
  l->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent.addSubview(l);
  return l;
}

std::shared_ptr<PLMUIImageView> serverRowMark(PLMUIView& parent, PLMUIImagePtr image) {
  auto v = std::make_shared<PLMUIImageView>(std::move(image));
  v->setContentMode(PLMUIViewContentMode::Center);
  v->setTranslatesAutoresizingMaskIntoConstraints(false);
  v->setHidden(true);
  parent.addSubview(v);
  return v;
}

// Fills a server or member cell from its row: the name, the latency, the choice and the
// lines of its place; the check state and features come through the row's configure.
template <class Cell>
PLMListControls fillServerRow(Cell& cell, const std::shared_ptr<PLMUILabel>& name, const PLMListRow& row,
                              const PLMListPlace& at) {
  name->setText(row.text.resolved());
  cell.setLatencyText(row.detail.resolved());
  cell.setCheckingLatency(false);
  cell.setTfoOn(false);
  cell.setChosen(row.accessory == PLMListAccessory::kCheckmark);
  PLMListLines(cell, at);
  cell.setAccessibilityLabel(row.text.resolved());
  // A failed check's mark says why when tapped.
  return {.detail = cell.totalLatencyLabel().get()};
}

}  // namespace

// ---- texts

std::string PLMServerRowTexts::typeText(const Features& server) {
  std::string type = plm_uppercase(PLMServerListing::protocolName(server.protocol));
  if (server.protocol == kRowVMess && server.headerAead) type += serverRowText("PELLUMO_0698");
  if (server.ssr) type += "\u1D3F";
  if (server.protocol == kRowShadowsocks && server.udpRelay && server.udpOverTCP)
    type += server.uotVersion == 1 ? "\u1D40\u00B9" : server.uotVersion == 2 ? "\u1D40\u00B2" : "\u1D40";
  return type;
}

std::string PLMServerRowTexts::featureText(const Features& server) {
  std::string out;
  const uint64_t p = server.protocol;
  // HTTP and SOCKS5 servers carry no UDP of their own.
  if ((p == kRowShadowsocks || p == kRowVMess || p == kRowVLESS || p == kRowTrojan || p == kRowAnyTLS) &&
      server.udpRelay)
    out += serverRowText("PELLUMO_0389");
  if (server.fastOpen) out += serverRowText("PELLUMO_0390");
  if (server.webSocket) out += serverRowText("PELLUMO_0883");
  if (server.overTLS) {
    if (p == kRowVLESS && server.vision) out += serverRowText("PELLUMO_0881");
    if (server.reality) {
      out += serverRowText("PELLUMO_0880");
    } else {
      out += serverRowText(server.verification ? "PELLUMO_0537" : "PELLUMO_0538");
      if (server.verification && server.fingerprint) out += serverRowText("PELLUMO_0701");
      if (server.alpn) out += serverRowText("PELLUMO_0752");
    }
  }
  return out + " ";
}

PLMUIAttributedString PLMServerRowTexts::latency(const std::string& shown) {
  PLMUIAttributedString out(shown, {.font = PLMUIFont::monospacedDigitSystemFont(13)});
  const std::string separator = PLMLatencyText::kSeparator;
  if (size_t at = shown.find(separator); at != std::string::npos)
    out.addAttributes(at, separator.size(),
                      {.font = PLMUIFont::monospacedDigitSystemFont(13, PLMUIFontWeight::Bold),
                       .foregroundColor = PLMColorPanel::verticalSeparatorColor()});
  return out;
}

// ---- what both rows share

PLMServerListRowCell::PLMServerListRowCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, std::move(reuseIdentifier)) {
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  PLMUIView& content = *contentView();
  container_ = std::make_shared<PLMUIView>();
  container_->setTranslatesAutoresizingMaskIntoConstraints(false);
  content.addSubview(container_);
  lines_ = plm_makeCellHairlines(*this, container_.get(), W::marginLeft() + W::safeDistanceX());
  lines_.top->setHidden(true);
  lines_.bottom->setHidden(true);
  latency_ = serverRowLabel(*container_, PLMUIFont::monospacedDigitSystemFont(13), PLMColorPanel::textColor());
  latency_->setTextAlignment(PLMUITextAlignment::Right);
  latency_->setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);
  tfo_ = serverRowMark(*container_, PLMUIImage::named("tfo-mark"));
  tfo_->setTintColor(PLMColorPanel::textColor());
  checkmark_ = serverRowMark(*container_,
                             PLMUIImage::systemImage("checkmark", {13, PLMUIImageSymbolConfiguration::Weight::Bold}));
  spinner_ = std::make_shared<PLMUIActivityIndicatorView>();
  spinner_->setHidesWhenStopped(true);
  spinner_->setTranslatesAutoresizingMaskIntoConstraints(false);
  container_->addSubview(spinner_);
  PLMUILayoutConstraint::activate({
      container_->leftAnchor().constraintEqualTo(content.leftAnchor()),
      container_->rightAnchor().constraintEqualTo(content.rightAnchor()),
      container_->topAnchor().constraintEqualTo(content.topAnchor()),
      container_->bottomAnchor().constraintEqualTo(content.bottomAnchor()),
      checkmark_->leftAnchor().constraintEqualTo(container_->leftAnchor(), 7),
      checkmark_->centerYAnchor().constraintEqualTo(container_->centerYAnchor()),
      checkmark_->widthAnchor().constraintEqualToConstant(W::marginLeft()),
      checkmark_->heightAnchor().constraintEqualToConstant(W::marginLeft()),
      latency_->rightAnchor().constraintEqualTo(container_->rightAnchor(), -W::marginRightMini()),
      latency_->centerYAnchor().constraintEqualTo(container_->centerYAnchor()),
      tfo_->rightAnchor().constraintEqualTo(latency_->leftAnchor()),
      tfo_->widthAnchor().constraintEqualToConstant(14),
      tfo_->centerYAnchor().constraintEqualTo(container_->centerYAnchor()),
      spinner_->rightAnchor().constraintEqualTo(container_->rightAnchor(), -W::marginRightMini()),
      spinner_->centerYAnchor().constraintEqualTo(container_->centerYAnchor()),
  });
}

void PLMServerListRowCell::placeName(const std::shared_ptr<PLMUILabel>& name, bool centred) {
  name->setLineBreakMode(PLMUILineBreakMode::TruncateTail);
  PLMUILayoutConstraint::activate({
      name->leftAnchor().constraintEqualTo(container_->leftAnchor(), W::marginLeft() + W::safeDistanceX()),
      centred ? name->centerYAnchor().constraintEqualTo(container_->centerYAnchor())
              : name->topAnchor().constraintEqualTo(container_->topAnchor(), 11),
      name->rightAnchor().constraintLessThanOrEqualTo(latency_->leftAnchor(), -W::safeDistanceXMini()),
      name->rightAnchor().constraintLessThanOrEqualTo(tfo_->leftAnchor(), -W::safeDistanceXMini()),
      name->rightAnchor().constraintLessThanOrEqualTo(spinner_->leftAnchor(), -W::safeDistanceXMini()),
  });
}

void PLMServerListRowCell::setLatencyText(const std::string& text) {
  if (text.empty()) {
    latency_->setText("");
    return;
  }
  latency_->setAttributedText(PLMServerRowTexts::latency(text));
}

void PLMServerListRowCell::setCheckingLatency(bool checking) {
  if (checking)
    spinner_->startAnimating();
  else
    spinner_->stopAnimating();
}

void PLMServerListRowCell::setChosen(bool chosen) {
  chosen_ = chosen;
  checkmark_->setHidden(!chosen);
}

// ---- a server

const PLMListCellKind& PLMServerListViewCell::kind() {
  static const PLMListCellKind k = PLMListCellKind::of<PLMServerListViewCell>(
      "PLMServerListViewCellReuseIdentifier",
      [](PLMServerListViewCell& cell, const PLMListRow& row, const PLMListPlace& at) {
        return fillServerRow(cell, cell.name_, row, at);
      });
  return k;
}

PLMServerListViewCell::PLMServerListViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMServerListRowCell(style, std::move(reuseIdentifier)) {
  name_ = serverRowLabel(*container_, PLMFontPanel::serverCellTextFont(), PLMColorPanel::textColor());
  placeName(name_, false);
  address_ = serverRowLabel(*container_, PLMFontPanel::typeTextFont(), PLMColorPanel::detailTextColor());
  address_->setLineBreakMode(PLMUILineBreakMode::TruncateTail);
  PLMUILayoutConstraint::activate({
      address_->leftAnchor().constraintEqualTo(name_->leftAnchor()),
      address_->rightAnchor().constraintLessThanOrEqualTo(container_->rightAnchor(), -W::marginRightMini()),
      address_->heightAnchor().constraintEqualToConstant(18),
      address_->bottomAnchor().constraintEqualTo(container_->bottomAnchor(), -8),
  });
  checkmark()->setTintColor(PLMColorPanel::serverColor());
}

void PLMServerListViewCell::showFeatures(const Features& server) {
  const std::string type = PLMServerRowTexts::typeText(server);
  PLMUIAttributedString line(type, {.font = PLMFontPanel::typeTextFont()});
  line.append(PLMServerRowTexts::featureText(server), {.font = PLMFontPanel::serverCellDetailTextFont()});
  address_->setAttributedText(line);
}

void PLMServerListViewCell::setChosen(bool chosen) {
  PLMServerListRowCell::setChosen(chosen);
  name_->setTextColor(chosen ? PLMColorPanel::serverColor() : PLMColorPanel::textColor());
}

// ---- a policy's member

const PLMListCellKind& PLMServerListViewPolicyCell::kind() {
  static const PLMListCellKind k = PLMListCellKind::of<PLMServerListViewPolicyCell>(
      "PLMServerListViewPolicyCellReuseIdentifier",
      [](PLMServerListViewPolicyCell& cell, const PLMListRow& row, const PLMListPlace& at) {
        return fillServerRow(cell, cell.name_, row, at);
      });
  return k;
}

const PLMListCellKind& PLMServerListViewPolicyCell::autoKind() {
  static const PLMListCellKind k = PLMListCellKind::of<PLMServerListViewPolicyCell>(
      "PLMServerListViewAutoPolicyCellReuseIdentifier",
      [](PLMServerListViewPolicyCell& cell, const PLMListRow& row, const PLMListPlace& at) {
        return fillServerRow(cell, cell.name_, row, at);
      });
  return k;
}

PLMServerListViewPolicyCell::PLMServerListViewPolicyCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMServerListRowCell(style, reuseIdentifier),
      automatic_(reuseIdentifier == "PLMServerListViewAutoPolicyCellReuseIdentifier") {
  name_ = serverRowLabel(*container_, PLMFontPanel::serverCellTextFont(),
                         automatic_ ? PLMColorPanel::disabledTextColor() : PLMColorPanel::textColor());
  placeName(name_, true);
  if (automatic_) latency_->setTextColor(PLMColorPanel::disabledTextColor());
  checkmark()->setTintColor(PLMColorPanel::policyColor());
}

void PLMServerListViewPolicyCell::setChosen(bool chosen) {
  PLMServerListRowCell::setChosen(chosen);
  if (!automatic_) {
    name_->setTextColor(chosen ? PLMColorPanel::policyColor() : PLMColorPanel::textColor());
    return;
  }
  // An automatic policy's members read dimmed but for the one in use.
  name_->setTextColor(chosen ? PLMColorPanel::policyColor() : PLMColorPanel::disabledTextColor());
  auto shade = chosen ? PLMColorPanel::textColor() : PLMColorPanel::disabledTextColor();
  latency_->setTextColor(shade);
  tfoMark()->setTintColor(shade);
}

// ---- no server

const PLMListCellKind& PLMServerListViewNoServerCell::kind() {
  static const PLMListCellKind k = PLMListCellKind::of<PLMServerListViewNoServerCell>(
      "PLMServerListViewNoServerCellReuseIdentifier",
      [](PLMServerListViewNoServerCell& cell, const PLMListRow& row, const PLMListPlace&) {
        cell.addButton()->setAccessibilityLabel(row.button.resolved());
        cell.captionLabel()->setText(row.text.resolved());
        return PLMListControls{.button = cell.addButton().get()};
      });
  return k;
}

PLMServerListViewNoServerCell::PLMServerListViewNoServerCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, std::move(reuseIdentifier)) {
  setBackgroundColor(PLMUIColor::clearColor());
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  PLMUIView& content = *contentView();
  add_ = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
  auto image = PLMUIImage::systemImage("plus.circle", {44, PLMUIImageSymbolConfiguration::Weight::Light});
  for (unsigned state : {PLMUIControlState::Normal, PLMUIControlState::Highlighted}) add_->setImage(image, state);
  add_->setTintColor(PLMColorPanel::serverColor());
  add_->setTranslatesAutoresizingMaskIntoConstraints(false);
  content.addSubview(add_);
  caption_ = serverRowLabel(content, PLMFontPanel::headlineDescriptionFont(), PLMColorPanel::detailTextColor());
  caption_->setNumberOfLines(0);
  caption_->setTextAlignment(PLMUITextAlignment::Center);
  PLMUILayoutConstraint::activate({
      add_->centerXAnchor().constraintEqualTo(content.centerXAnchor()),
      add_->topAnchor().constraintEqualTo(content.topAnchor(), 60),
      add_->widthAnchor().constraintEqualToConstant(W::appIconWidth() * 2),
      add_->heightAnchor().constraintEqualToConstant(W::appIconWidth() * 2),
      caption_->topAnchor().constraintEqualTo(add_->bottomAnchor(), 12),
      caption_->leftAnchor().constraintEqualTo(content.leftAnchor(), W::marginLeft()),
      caption_->rightAnchor().constraintEqualTo(content.rightAnchor(), -W::marginLeft()),
  });
}
