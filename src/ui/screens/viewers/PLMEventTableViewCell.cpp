#include "ui/screens/viewers/PLMEventTableViewCell.h"

#include "foundation/PLMJSEngineInfo.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMImage.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/viewers/PLMEventRecords.h"

namespace {
using W = PLMWireframePanel;

std::shared_ptr<PLMUILabel> eventLabel(PLMUIView& parent, PLMUIFontPtr font, PLMUIColorPtr color) {
  auto l = std::make_shared<PLMUILabel>();
  l->setTranslatesAutoresizingMaskIntoConstraints(false);
  l->setFont(std::move(font));
  l->setTextColor(std::move(color));
  parent.addSubview(l);
  return l;
}
}  // namespace

PLMEventTableViewCell::PLMEventTableViewCell(PLMUITableViewCellStyle, std::string reuseIdentifier)
    : PLMUITableViewCell(PLMUITableViewCellStyle::Subtitle, std::move(reuseIdentifier)) {
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  setBackgroundColor(PLMUIColor::clearColor());
  PLMUIView& content = *contentView();
  // The card: the row's width less the margins, rounded, on the grouped background.
  card_ = std::make_shared<PLMUIView>();
  card_->setTranslatesAutoresizingMaskIntoConstraints(false);
  card_->setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  card_->layer().setCornerRadius(W::iOS26RoundedCornerRadius());
  // A soft shadow lifts the card off the grouped background; it reaches past the row's
  // top and bottom, into the gaps between the cards.
  card_->layer().setShadowColor(PLMRGBA{0, 0, 0, 1});
  card_->layer().setShadowOpacity(0.08);
  card_->layer().setShadowRadius(6);
  card_->layer().setShadowOffset({0, 1});
  content.addSubview(card_);
  topSeparatorView_ = std::make_shared<PLMUIView>();
  topSeparatorView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  topSeparatorView_->setBackgroundColor(PLMColorPanel::separatorColor());
  content.addSubview(topSeparatorView_);
  identifierLabel_ = eventLabel(content, PLMFontPanel::smallMarkFont(), PLMColorPanel::textColor());
  memoryLabel_ = eventLabel(content, PLMFontPanel::smallMarkFont(), PLMColorPanel::textColor());
  memoryLabel_->setTextAlignment(PLMUITextAlignment::Right);
  memoryLabel_->setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);
  indexLabel_ = eventLabel(content, PLMFontPanel::indexFont(), PLMColorPanel::detailTextColor());
  indexLabel_->setTextAlignment(PLMUITextAlignment::Right);
  indexLabel_->setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);
  eventTagLabel_ = eventLabel(content, PLMFontPanel::cellTitleTextFont(), PLMColorPanel::textColor());
  eventTextLabel_ = eventLabel(content, PLMFontPanel::markFont(), PLMColorPanel::textColor());
  eventDetailTextLabel_ =
      eventLabel(content, PLMUIFont::systemFont(15, PLMUIFontWeight::Regular), PLMColorPanel::textColor());
  eventDetailTextLabel_->setNumberOfLines(0);

  const double T = 2 * W::marginTopMini(), L = 2 * W::marginLeft(), R = 2 * W::marginRight();
  PLMUILayoutConstraint::activate({
      card_->leftAnchor().constraintEqualTo(content.leftAnchor(), W::marginLeft()),
      card_->rightAnchor().constraintEqualTo(content.rightAnchor(), -W::marginRight()),
      card_->topAnchor().constraintEqualTo(content.topAnchor(), W::marginTopMini()),
      card_->bottomAnchor().constraintEqualTo(content.bottomAnchor(), -W::marginBottomMini()),
      topSeparatorView_->leftAnchor().constraintEqualTo(content.leftAnchor(), L),
      topSeparatorView_->rightAnchor().constraintEqualTo(content.rightAnchor(), -R),
      topSeparatorView_->topAnchor().constraintEqualTo(content.topAnchor(), T + 18),
      topSeparatorView_->heightAnchor().constraintEqualToConstant(1),
      identifierLabel_->leftAnchor().constraintEqualTo(content.leftAnchor(), L),
      identifierLabel_->rightAnchor().constraintLessThanOrEqualTo(memoryLabel_->leftAnchor(), -W::safeDistanceX()),
      identifierLabel_->topAnchor().constraintEqualTo(content.topAnchor(), T),
      memoryLabel_->rightAnchor().constraintEqualTo(content.rightAnchor(), -R),
      memoryLabel_->topAnchor().constraintEqualTo(content.topAnchor(), T),
      indexLabel_->rightAnchor().constraintEqualTo(content.rightAnchor(), -R),
      indexLabel_->centerYAnchor().constraintEqualTo(content.topAnchor(), T + 37.5),
      indexLabel_->heightAnchor().constraintEqualToConstant(23),
      eventTagLabel_->leftAnchor().constraintEqualTo(content.leftAnchor(), L - 1),
      eventTagLabel_->rightAnchor().constraintLessThanOrEqualTo(indexLabel_->leftAnchor(), -W::safeDistanceX()),
      eventTagLabel_->topAnchor().constraintEqualTo(content.topAnchor(), T + 26),
      eventTagLabel_->heightAnchor().constraintEqualToConstant(23),
      eventTextLabel_->leftAnchor().constraintEqualTo(content.leftAnchor(), L),
      eventTextLabel_->rightAnchor().constraintEqualTo(content.rightAnchor(), -R),
      eventTextLabel_->topAnchor().constraintEqualTo(content.topAnchor(), W::safeDistanceYMini() + T + 46),
      eventTextLabel_->heightAnchor().constraintEqualToConstant(23),
      eventDetailTextLabel_->leftAnchor().constraintEqualTo(content.leftAnchor(), L),
      // Its width is fixed, so the row is measured with the lines it shows.
      eventDetailTextLabel_->rightAnchor().constraintEqualTo(content.rightAnchor(), -R),
      eventDetailTextLabel_->topAnchor().constraintEqualTo(content.topAnchor(), W::safeDistanceYMini() + T + 72),
      eventDetailTextLabel_->bottomAnchor().constraintEqualTo(content.bottomAnchor(), -2 * W::marginBottomMini()),
  });
}

void PLMEventTableViewCell::showBlank() {
  for (const auto& l :
       {indexLabel_, identifierLabel_, memoryLabel_, eventTagLabel_, eventTextLabel_, eventDetailTextLabel_})
    l->setText(" ");
}

void PLMEventTableViewCell::show(const PLMJSEngineInfo& r, const PLMUIAttributedString& detail) {
  indexLabel_->setText(std::to_string(r.engineIndex));
  memoryLabel_->setText(r.engineMemoryFootprintDescription.value_or(""));
  identifierLabel_->setText(r.engineIdentifier.value_or(""));
  PLMUIAttributedString tag = PLMUIAttributedString::attachment(
      PLMImage::imageNamed(PLMEventRecords::iconOfEngineType(r.engineType)), {0, -3.5, 18, 18});
  if (r.engineTag)
    tag.append("  " + *r.engineTag,
               {.font = PLMFontPanel::cellTitleTextFont(), .foregroundColor = PLMColorPanel::textColor()});
  eventTagLabel_->setAttributedText(tag);
  const std::string created = r.createdDate.value_or("");
  eventTextLabel_->setText(r.releaseDate ? created + " - " + *r.releaseDate : created);
  eventDetailTextLabel_->setAttributedText(detail);
}
