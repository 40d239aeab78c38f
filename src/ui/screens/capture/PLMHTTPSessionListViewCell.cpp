#include "ui/screens/capture/PLMHTTPSessionListViewCell.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/panels/PLMPanelLabel.h"

namespace {
using W = PLMWireframePanel;

PLMListControls place(PLMHTTPSessionListViewCell& cell, const PLMListRow&, const PLMListPlace& at) {
  cell.setTopSeparatorHidden(!at.first());
  cell.setBottomSeparatorHidden(!at.last());
  cell.setSeparatorHidden(at.last());
  return PLMListControls{};
}
}  // namespace

const PLMListCellKind& PLMHTTPSessionListViewCell::plainKind() {
  static const PLMListCellKind k = PLMListCellKind::of<PLMHTTPSessionListViewCell>(kPlainIdentifier, place);
  return k;
}

const PLMListCellKind& PLMHTTPSessionListViewCell::imageKind() {
  static const PLMListCellKind k = PLMListCellKind::of<PLMHTTPSessionListViewCell>(kImageIdentifier, place);
  return k;
}

PLMHTTPSessionListViewCell::PLMHTTPSessionListViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, std::move(reuseIdentifier)) {
  const bool imageRow = this->reuseIdentifier() == kImageIdentifier;
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  PLMUIView& content = *contentView();
  index_ = plm::panel::label(content, PLMUIFont::monospacedDigitSystemFont(13, PLMUIFontWeight::Medium),
                             PLMColorPanel::detailTextColor());
  index_->setContentCompressionResistancePriority(PLMUILayoutPriority::Required, PLMUILayoutAxis::Horizontal);
  index_->setContentHuggingPriority(PLMUILayoutPriority::Required, PLMUILayoutAxis::Horizontal);
  lines_ = plm_makeCellHairlines(*this, index_.get(), W::safeDistanceX());
  lines_.top->setHidden(true);
  birthDate_ = plm::panel::label(content, PLMFontPanel::markFont(), PLMColorPanel::textColor());
  method_ = plm::panel::label(content, PLMFontPanel::requestURLSmallMethodFont(), PLMColorPanel::detailTextColor(),
                              PLMUITextAlignment::Right);
  method_->setContentCompressionResistancePriority(PLMUILayoutPriority::Required, PLMUILayoutAxis::Horizontal);
  upload_ =
      plm::panel::label(content, PLMFontPanel::markFont(), PLMColorPanel::uploadTextColor(), PLMUITextAlignment::Right);
  download_ = plm::panel::label(content, PLMFontPanel::markFont(), PLMColorPanel::downloadTextColor(),
                                PLMUITextAlignment::Right);
  auto text = std::make_shared<PLMUIView>();
  text->setTranslatesAutoresizingMaskIntoConstraints(false);
  content.addSubview(text);
  url_ = plm::panel::label(*text, PLMFontPanel::requestURLFont(), PLMColorPanel::textColor());
  url_->setNumberOfLines(imageRow ? 3 : 0);
  url_->setLineBreakMode(PLMUILineBreakMode::CharWrap);
  contentType_ = plm::panel::label(*text, PLMFontPanel::requestURLFont(), PLMColorPanel::detailTextColor());
  const double column = W::safeDistanceX();
  std::vector<PLMUILayoutConstraintPtr> constraints{
      index_->leftAnchor().constraintEqualTo(content.leftAnchor(), W::marginLeft()),
      index_->centerYAnchor().constraintEqualTo(content.centerYAnchor()),
      birthDate_->topAnchor().constraintEqualTo(content.topAnchor(), W::cellVerticalInset2()),
      birthDate_->leftAnchor().constraintEqualTo(index_->rightAnchor(), column),
      birthDate_->heightAnchor().constraintEqualToConstant(15.67),
      method_->rightAnchor().constraintEqualTo(content.rightAnchor(), -W::marginRight()),
      method_->centerYAnchor().constraintEqualTo(birthDate_->centerYAnchor()),
      upload_->rightAnchor().constraintEqualTo(method_->leftAnchor(), -W::safeDistanceX()),
      upload_->centerYAnchor().constraintEqualTo(birthDate_->centerYAnchor()),
      download_->rightAnchor().constraintEqualTo(upload_->leftAnchor(), -W::safeDistanceXMini()),
      download_->centerYAnchor().constraintEqualTo(birthDate_->centerYAnchor()),
      download_->leftAnchor().constraintGreaterThanOrEqualTo(birthDate_->rightAnchor(), W::safeDistanceX()),
      text->leftAnchor().constraintEqualTo(index_->rightAnchor(), column),
      text->topAnchor().constraintEqualTo(birthDate_->bottomAnchor(), W::safeDistanceYMini()),
      text->bottomAnchor().constraintLessThanOrEqualTo(content.bottomAnchor(), -W::cellVerticalInset2()),
      url_->topAnchor().constraintEqualTo(text->topAnchor()),
      url_->leftAnchor().constraintEqualTo(text->leftAnchor()),
      // The URL spans the column, so the row is measured with the lines it shows.
      url_->rightAnchor().constraintEqualTo(text->rightAnchor()),
      contentType_->topAnchor().constraintEqualTo(url_->bottomAnchor(), W::safeDistanceY()),
      contentType_->leftAnchor().constraintEqualTo(text->leftAnchor()),
      contentType_->rightAnchor().constraintLessThanOrEqualTo(text->rightAnchor()),
      contentType_->bottomAnchor().constraintEqualTo(text->bottomAnchor()),
  };
  if (imageRow) {
    image_ = std::make_shared<PLMUIImageView>();
    image_->setContentMode(PLMUIViewContentMode::ScaleAspectFill);
    image_->setBackgroundColor(PLMColorPanel::separatorColor());
    image_->setClipsToBounds(true);
    image_->layer().setCornerRadius(W::midRoundedRadius());
    image_->layer().setCornerCurve(PLMUICornerCurve::Continuous);
    image_->setTranslatesAutoresizingMaskIntoConstraints(false);
    content.addSubview(image_);
    constraints.insert(
        constraints.end(),
        {
            image_->widthAnchor().constraintEqualToConstant(64),
            image_->heightAnchor().constraintEqualToConstant(64),
            image_->rightAnchor().constraintEqualTo(content.rightAnchor(), -W::marginLeft()),
            image_->topAnchor().constraintEqualTo(content.topAnchor(), W::cellVerticalInset2() + 20),
            image_->bottomAnchor().constraintLessThanOrEqualTo(content.bottomAnchor(), -W::cellVerticalInset2()),
            text->rightAnchor().constraintEqualTo(image_->leftAnchor(), -W::safeDistanceXMini()),
        });
  } else {
    constraints.push_back(text->rightAnchor().constraintEqualTo(content.rightAnchor(), -W::marginLeft()));
  }
  PLMUILayoutConstraint::activate(constraints);
}

void PLMHTTPSessionListViewCell::show(const Content& c) {
  index_->setText(c.index);
  birthDate_->setText(c.birthDate);
  method_->setText(c.method);
  url_->setText(c.url);
  upload_->setAttributedText(c.upload);
  download_->setAttributedText(c.download);
  contentType_->setAttributedText(c.contentType);
}
