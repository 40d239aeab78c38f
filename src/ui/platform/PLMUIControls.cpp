#include "ui/platform/PLMUIControls.h"

#include <algorithm>
#include <cmath>

#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIGestureRecognizer.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/platform/PLMUINodeEncoding.h"

namespace {
double ceilHalf(double v) {
  return std::ceil(v * 2 - 1e-6) / 2;
}
const char* alignmentName(PLMUITextAlignment a) {
  switch (a) {
    case PLMUITextAlignment::Center:
      return "center";
    case PLMUITextAlignment::Right:
      return "right";
    case PLMUITextAlignment::Justified:
      return "justify";
    default:
      return "left";
  }
}
}  // namespace

// ---- label

void PLMUILabel::setText(std::string text) {
  attributed_.reset();
  if (text == text_) return;
  text_ = std::move(text);
  invalidateIntrinsicContentSize();
  setNeedsDisplay();
}

void PLMUILabel::setAttributedText(std::optional<PLMUIAttributedString> text) {
  attributed_ = std::move(text);
  text_ = attributed_ ? attributed_->string() : std::string();
  invalidateIntrinsicContentSize();
  setNeedsDisplay();
}

void PLMUILabel::setFont(PLMUIFontPtr font) {
  font_ = std::move(font);
  invalidateIntrinsicContentSize();
  setNeedsDisplay();
}

void PLMUILabel::setTextColor(PLMUIColorPtr color) {
  textColor_ = std::move(color);
  setNeedsDisplay();
}

void PLMUILabel::setHighlightedTextColor(PLMUIColorPtr color) {
  highlightedTextColor_ = std::move(color);
  setNeedsDisplay();
}

void PLMUILabel::setHighlighted(bool highlighted) {
  if (highlighted_ == highlighted) return;
  highlighted_ = highlighted;
  setNeedsDisplay();
}

void PLMUILabel::setEnabled(bool enabled) {
  enabled_ = enabled;
  setNeedsDisplay();
}

void PLMUILabel::setTextAlignment(PLMUITextAlignment alignment) {
  alignment_ = alignment;
  setNeedsDisplay();
}

void PLMUILabel::setNumberOfLines(int lines) {
  numberOfLines_ = std::max(0, lines);
  invalidateIntrinsicContentSize();
  setNeedsDisplay();
}

void PLMUILabel::setLineBreakMode(PLMUILineBreakMode mode) {
  lineBreakMode_ = mode;
  invalidateIntrinsicContentSize();
  setNeedsDisplay();
}

void PLMUILabel::setPreferredMaxLayoutWidth(double width) {
  preferredMaxLayoutWidth_ = width;
  invalidateIntrinsicContentSize();
}

void PLMUILabel::setAdjustsFontSizeToFitWidth(bool v) {
  adjustsFontSize_ = v;
  setNeedsDisplay();
}

std::string PLMUILabel::plainText() const {
  return attributed_ ? attributed_->string() : text_;
}

PLMSize PLMUILabel::textSize(double maxWidth) const {
  std::string text = plainText();
  if (text.empty()) return {0, 0};
  PLMUIFontPtr f = font();
  if (attributed_ && !attributed_->runs().empty() && attributed_->runs().front().attributes.font)
    f = attributed_->runs().front().attributes.font;
  auto lines = PLMUIBreakLines(text, *f, numberOfLines_ == 1 ? 0 : maxWidth, numberOfLines_, lineBreakMode_);
  double width = 0;
  for (const auto& l : lines) width = std::max(width, l.width);
  double height = f->lineHeight() * static_cast<double>(lines.size());
  // On one line each run is as wide as its own font draws it (a small type name before
  // larger text would otherwise be measured short and cut), an image attachment takes
  // its own width, not its character's, and the line is at least as tall as the image.
  if (attributed_ && numberOfLines_ == 1) {
    width = 0;
    for (const auto& r : attributed_->runs()) {
      if (r.attributes.attachment || r.attributes.attachmentBounds.width() > 0) {
        width += r.attributes.attachmentBounds.width();
        height = std::max(height, r.attributes.attachmentBounds.height());
        continue;
      }
      const std::string piece = text.substr(r.start, r.length);
      if (piece.empty()) continue;
      const PLMUIFontPtr& runFont = r.attributes.font ? r.attributes.font : font();
      width += PLMUIBreakLines(piece, *runFont, 0, 1, lineBreakMode_).front().width;
    }
  }
  if (attributed_) {
    // Paragraph spacing and larger runs add to the height.
    for (const auto& r : attributed_->runs()) {
      if (r.attributes.paragraphSpacingBefore) height += *r.attributes.paragraphSpacingBefore;
      if (r.attributes.font && r.attributes.font->lineHeight() > f->lineHeight())
        height += r.attributes.font->lineHeight() - f->lineHeight();
    }
  }
  return {ceilHalf(width), ceilHalf(height)};
}

PLMSize PLMUILabel::intrinsicContentSize() const {
  double limit = 0;
  if (numberOfLines_ != 1) limit = preferredMaxLayoutWidth_ > 0 ? preferredMaxLayoutWidth_ : layoutWidth_;
  return textSize(limit);
}

PLMSize PLMUILabel::sizeThatFits(PLMSize size) const {
  return textSize(size.width > 0 ? size.width : 0);
}

double PLMUILabel::firstBaselineOffsetFromTop() const {
  PLMUIFontPtr f = font();
  double textHeight = textSize(bounds().width()).height;
  return (bounds().height() - textHeight) / 2 + f->ascender();
}

double PLMUILabel::lastBaselineOffsetFromBottom() const {
  PLMUIFontPtr f = font();
  double textHeight = textSize(bounds().width()).height;
  return (bounds().height() - textHeight) / 2 - f->descender();
}

bool PLMUILabel::noteLayoutWidth(double width) {
  if (std::fabs(width - layoutWidth_) < 0.5) return false;
  layoutWidth_ = width;
  return numberOfLines_ != 1 && preferredMaxLayoutWidth_ <= 0;
}

void PLMUILabel::setBounds(PLMRect bounds) {
  PLMUIView::setBounds(bounds);
  if (noteLayoutWidth(bounds.width())) invalidateIntrinsicContentSize();
}

std::vector<PLMUITextLine> PLMUILabel::displayedLines() const {
  std::string text = plainText();
  PLMUIFontPtr f = font();
  double width = bounds().width();
  int maxLines = numberOfLines_;
  if (maxLines == 0 && f->lineHeight() > 0) {
    // Lines beyond the label's height are not shown.
    maxLines = std::max(1, static_cast<int>(std::floor((bounds().height() + 0.5) / f->lineHeight())));
  }
  return PLMUIBreakLines(text, *f, width > 0 ? width : 0, maxLines, lineBreakMode_);
}

void PLMUILabel::encodeNode(PLMDictionary& node) const {
  PLMUIView::encodeNode(node);
  node["kind"] = std::string("label");
  node["font"] = PLMUIEncodeFont(font());
  PLMUIColorPtr color = highlighted_ && highlightedTextColor_ ? highlightedTextColor_ : textColor();
  node["color"] = PLMUIEncodeColor(color);
  if (!enabled_) node["disabled"] = true;
  node["align"] = std::string(alignmentName(alignment_));
  if (attributed_) {
    node["runs"] = attributed_->encode();
    node["nl"] = static_cast<int64_t>(numberOfLines_);
  } else {
    PLMArray lines;
    for (const auto& l : displayedLines()) lines.push_back(l.text);
    node["lines"] = lines;
  }
}

// ---- image view

PLMUIImageView::PLMUIImageView(PLMUIImagePtr image) : image_(std::move(image)) {
  setUserInteractionEnabled(false);
  if (image_) setFrame({{0, 0}, image_->size()});
}

void PLMUIImageView::setImage(PLMUIImagePtr image) {
  if (image == image_) return;
  bool sizeChanged = !image || !image_ || !(image->size() == image_->size());
  image_ = std::move(image);
  if (sizeChanged) invalidateIntrinsicContentSize();
  setNeedsDisplay();
}

void PLMUIImageView::setHighlightedImage(PLMUIImagePtr image) {
  highlightedImage_ = std::move(image);
  setNeedsDisplay();
}

void PLMUIImageView::setHighlighted(bool v) {
  highlighted_ = v;
  setNeedsDisplay();
}

PLMUIImagePtr PLMUIImageView::displayedImage() const {
  return highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
}

PLMSize PLMUIImageView::intrinsicContentSize() const {
  if (!image_) return {kNoIntrinsicMetric, kNoIntrinsicMetric};
  return image_->size();
}

namespace {
const char* contentModeName(PLMUIViewContentMode m) {
  switch (m) {
    case PLMUIViewContentMode::ScaleToFill:
      return "fill";
    case PLMUIViewContentMode::ScaleAspectFit:
      return "fit";
    case PLMUIViewContentMode::ScaleAspectFill:
      return "cover";
    case PLMUIViewContentMode::Top:
      return "top";
    case PLMUIViewContentMode::Bottom:
      return "bottom";
    case PLMUIViewContentMode::Left:
      return "left";
    case PLMUIViewContentMode::Right:
      return "right";
    case PLMUIViewContentMode::TopLeft:
      return "topLeft";
    case PLMUIViewContentMode::TopRight:
      return "topRight";
    case PLMUIViewContentMode::BottomLeft:
      return "bottomLeft";
    case PLMUIViewContentMode::BottomRight:
      return "bottomRight";
    default:
      return "center";
  }
}
}  // namespace

void PLMUIImageView::encodeNode(PLMDictionary& node) const {
  PLMUIView::encodeNode(node);
  node["kind"] = std::string("image");
  node["image"] = PLMUIEncodeImage(displayedImage());
  node["mode"] = std::string(contentModeName(contentMode()));
  node["tint"] = PLMUIEncodeColor(tintColor());
}

// ---- control

uint64_t PLMUIControl::addTarget(unsigned events, Action action) {
  uint64_t token = nextTarget_++;
  targets_.push_back({token, events, std::move(action)});
  return token;
}

void PLMUIControl::removeTarget(uint64_t token) {
  targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [&](const Target& t) { return t.token == token; }),
                 targets_.end());
}

bool PLMUIControl::hasTargets(unsigned events) const {
  return std::any_of(targets_.begin(), targets_.end(), [&](const Target& t) { return t.events & events; });
}

void PLMUIControl::sendActionsForControlEvents(unsigned events) {
  auto keep = shared_from_this();
  auto targets = targets_;
  for (auto& t : targets)
    if ((t.events & events) && t.action) t.action(*this);
}

void PLMUIControl::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  setNeedsDisplay();
}

void PLMUIControl::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  setNeedsDisplay();
}

void PLMUIControl::setHighlighted(bool highlighted) {
  if (highlighted_ == highlighted) return;
  highlighted_ = highlighted;
  setNeedsDisplay();
}

unsigned PLMUIControl::state() const {
  unsigned s = 0;
  if (highlighted_) s |= PLMUIControlState::Highlighted;
  if (!enabled_) s |= PLMUIControlState::Disabled;
  if (selected_) s |= PLMUIControlState::Selected;
  return s;
}

PLMUIView* PLMUIControl::hitTest(PLMPoint p) {
  PLMUIView* hit = PLMUIView::hitTest(p);
  // The parts of a control (its label and image) are the control for touches.
  if (hit && hit != this && !dynamic_cast<PLMUIControl*>(hit)) return this;
  return hit;
}

void PLMUIControl::touchesBegan(PLMPoint p) {
  if (!enabled_) return;
  tracking_ = true;
  inside_ = true;
  setHighlighted(true);
  sendActionsForControlEvents(PLMUIControlEvent::TouchDown);
}

void PLMUIControl::touchesMoved(PLMPoint p) {
  if (!tracking_) return;
  auto keep = shared_from_this();
  if (!continueTracking(p)) {
    touchesCancelled();
    return;
  }
  // The platform's slop: a touch counts as inside up to 70 points beyond the edges.
  bool inside = bounds().insetBy({-70, -70, -70, -70}).contains(p);
  setHighlighted(inside);
  if (inside != inside_)
    sendActionsForControlEvents(inside ? PLMUIControlEvent::TouchDragEnter : PLMUIControlEvent::TouchDragExit);
  inside_ = inside;
  sendActionsForControlEvents(inside ? PLMUIControlEvent::TouchDragInside : PLMUIControlEvent::TouchDragOutside);
}

void PLMUIControl::touchesEnded(PLMPoint p) {
  if (!tracking_) return;
  tracking_ = false;
  bool inside = bounds().insetBy({-70, -70, -70, -70}).contains(p);
  setHighlighted(false);
  if (!inside) {
    sendActionsForControlEvents(PLMUIControlEvent::TouchUpOutside);
    return;
  }
  auto keep = shared_from_this();
  didTap();
  sendActionsForControlEvents(PLMUIControlEvent::TouchUpInside | PLMUIControlEvent::PrimaryActionTriggered);
}

void PLMUIControl::touchesCancelled() {
  if (!tracking_) return;
  tracking_ = false;
  setHighlighted(false);
  sendActionsForControlEvents(PLMUIControlEvent::TouchCancel);
}

bool PLMUIControl::simulateTap() {
  if (!enabled_ || isHidden()) return false;
  PLMPoint c{bounds().midX(), bounds().midY()};
  touchesBegan(c);
  touchesEnded(c);
  return true;
}

// ---- button

PLMUIButton::PLMUIButton(PLMUIButtonType type) : type_(type) {
  backgroundView_ = std::make_shared<PLMUIImageView>();
  backgroundView_->setHidden(true);
  addSubview(backgroundView_);
  imageView_ = std::make_shared<PLMUIImageView>();
  imageView_->setHidden(true);
  addSubview(imageView_);
  titleLabel_ = std::make_shared<PLMUILabel>();
  titleLabel_->setHidden(true);
  titleLabel_->setFont(
      PLMUIFont::systemFont(type == PLMUIButtonType::System ? 15 : 18,
                            type == PLMUIButtonType::System ? PLMUIFontWeight::Regular : PLMUIFontWeight::Regular));
  titleLabel_->setTextAlignment(PLMUITextAlignment::Center);
  titleLabel_->setUserInteractionEnabled(false);
  addSubview(titleLabel_);
  refresh();
}

template <class T>
const T* PLMUIButton::forState(const std::map<unsigned, T>& table, unsigned state) const {
  // The exact state, then the state without highlight, then normal.
  for (unsigned s : {state, state & ~PLMUIControlState::Highlighted, state & PLMUIControlState::Disabled,
                     state & PLMUIControlState::Selected, PLMUIControlState::Normal}) {
    auto it = table.find(s);
    if (it != table.end()) return &it->second;
  }
  return nullptr;
}

void PLMUIButton::setTitle(const std::string& title, unsigned state) {
  titles_[state] = title;
  refresh();
  setNeedsDisplay();  // its name on the page
}

std::optional<std::string> PLMUIButton::titleForState(unsigned state) const {
  auto it = titles_.find(state);
  if (it != titles_.end()) return it->second;
  if (state != PLMUIControlState::Normal) return titleForState(PLMUIControlState::Normal);
  return std::nullopt;
}

void PLMUIButton::setAttributedTitle(std::optional<PLMUIAttributedString> title, unsigned state) {
  if (title)
    attributedTitles_[state] = *title;
  else
    attributedTitles_.erase(state);
  refresh();
}

void PLMUIButton::setTitleColor(PLMUIColorPtr color, unsigned state) {
  titleColors_[state] = std::move(color);
  refresh();
}

PLMUIColorPtr PLMUIButton::titleColorForState(unsigned state) const {
  if (const PLMUIColorPtr* c = forState(titleColors_, state)) return *c;
  if (type_ == PLMUIButtonType::System) {
    if (state & PLMUIControlState::Disabled) return PLMUIColor::systemGrayColor();
    return tintColor();
  }
  return PLMUIColor::whiteColor();
}

void PLMUIButton::setImage(PLMUIImagePtr image, unsigned state) {
  images_[state] = std::move(image);
  refresh();
  setNeedsDisplay();  // its name on the page
}

PLMUIImagePtr PLMUIButton::imageForState(unsigned state) const {
  const PLMUIImagePtr* i = forState(images_, state);
  return i ? *i : nullptr;
}

void PLMUIButton::setBackgroundImage(PLMUIImagePtr image, unsigned state) {
  backgroundImages_[state] = std::move(image);
  refresh();
}

PLMUIImagePtr PLMUIButton::backgroundImageForState(unsigned state) const {
  const PLMUIImagePtr* i = forState(backgroundImages_, state);
  return i ? *i : nullptr;
}

std::string PLMUIButton::currentTitle() const {
  if (const auto* a = forState(attributedTitles_, state())) return a->string();
  const std::string* t = forState(titles_, state());
  return t ? *t : std::string();
}

PLMUIImagePtr PLMUIButton::currentImage() const {
  return imageForState(state());
}

void PLMUIButton::setContentEdgeInsets(const PLMEdgeInsets& insets) {
  contentInsets_ = insets;
  invalidateIntrinsicContentSize();
  setNeedsLayout();
}

void PLMUIButton::setImageEdgeInsets(const PLMEdgeInsets& insets) {
  imageInsets_ = insets;
  setNeedsLayout();
}

void PLMUIButton::setTitleEdgeInsets(const PLMEdgeInsets& insets) {
  titleInsets_ = insets;
  setNeedsLayout();
}

void PLMUIButton::setContentHorizontalAlignment(PLMUIControlContentHorizontalAlignment a) {
  hAlign_ = a;
  setNeedsLayout();
}

void PLMUIButton::setMenu(std::shared_ptr<PLMUIMenu> menu) {
  menu_ = std::move(menu);
  if (menu_ && !menuPress_) {
    menuPress_ = std::make_shared<PLMUILongPressGestureRecognizer>();
    static_cast<PLMUILongPressGestureRecognizer&>(*menuPress_).setMinimumPressDuration(0.5);
    menuPress_->addTarget([this](PLMUIGestureRecognizer& g) {
      if (g.state() == PLMUIGestureRecognizerState::Began && menu_ && !showsMenu_ && isEnabled())
        PLMUIMenuPresenter::present(menu_, this);
    });
    addGestureRecognizer(menuPress_);
  } else if (!menu_ && menuPress_) {
    removeGestureRecognizer(menuPress_.get());
    menuPress_.reset();
  }
  setNeedsDisplay();
}

void PLMUIButton::setEnabled(bool enabled) {
  PLMUIControl::setEnabled(enabled);
  refresh();
}

void PLMUIButton::setSelected(bool selected) {
  PLMUIControl::setSelected(selected);
  refresh();
}

void PLMUIButton::setHighlighted(bool highlighted) {
  PLMUIControl::setHighlighted(highlighted);
  refresh();
}

void PLMUIButton::tintColorDidChange() {
  refresh();
}

void PLMUIButton::refresh() {
  unsigned s = state();
  if (const auto* a = forState(attributedTitles_, s)) {
    titleLabel_->setAttributedText(*a);
  } else {
    const std::string* t = forState(titles_, s);
    titleLabel_->setText(t ? *t : std::string());
  }
  titleLabel_->setHidden(titleLabel_->text().empty());
  titleLabel_->setTextColor(titleColorForState(s));
  PLMUIImagePtr image = imageForState(s);
  imageView_->setImage(image);
  imageView_->setHidden(!image);
  imageView_->setTintColor(
      type_ == PLMUIButtonType::System && (s & PLMUIControlState::Disabled) ? PLMUIColor::systemGrayColor() : nullptr);
  // Highlighted system buttons and images dim.
  double dim =
      (s & PLMUIControlState::Highlighted) && (type_ == PLMUIButtonType::System || adjustsImageWhenHighlighted_) ? 0.5
                                                                                                                 : 1.0;
  imageView_->setAlpha(dim);
  titleLabel_->setAlpha(type_ == PLMUIButtonType::System ? dim : 1.0);
  PLMUIImagePtr background = backgroundImageForState(s);
  backgroundView_->setImage(background);
  backgroundView_->setHidden(!background);
  invalidateIntrinsicContentSize();
  setNeedsLayout();
  setNeedsDisplay();
}

PLMSize PLMUIButton::intrinsicContentSize() const {
  PLMSize title = titleLabel_->isHidden() ? PLMSize{} : titleLabel_->intrinsicContentSize();
  PLMUIImagePtr image = currentImage();
  PLMSize imageSize = image ? image->size() : PLMSize{};
  double w = title.width + imageSize.width + contentInsets_.left + contentInsets_.right;
  double h = std::max(title.height, imageSize.height) + contentInsets_.top + contentInsets_.bottom;
  if (w == 0 && h == 0) {
    PLMUIImagePtr bg = backgroundImageForState(state());
    if (bg) return bg->size();
    return {30, 34};
  }
  return {w, h};
}

void PLMUIButton::layoutSubviews() {
  PLMRect content = bounds().insetBy(contentInsets_);
  content.origin = {contentInsets_.left, contentInsets_.top};
  backgroundView_->setFrame({0, 0, bounds().width(), bounds().height()});
  PLMSize title = titleLabel_->isHidden() ? PLMSize{} : titleLabel_->intrinsicContentSize();
  PLMUIImagePtr image = currentImage();
  PLMSize imageSize = image ? image->size() : PLMSize{};
  title.width = std::min(title.width, std::max(0.0, content.width() - imageSize.width));
  double total = title.width + imageSize.width;
  double x = content.minX();
  switch (hAlign_) {
    case PLMUIControlContentHorizontalAlignment::Left:
    case PLMUIControlContentHorizontalAlignment::Leading:
      break;
    case PLMUIControlContentHorizontalAlignment::Right:
    case PLMUIControlContentHorizontalAlignment::Trailing:
      x = content.maxX() - total;
      break;
    default:
      x = content.minX() + (content.width() - total) / 2;
      break;
  }
  double cy = content.midY();
  imageView_->setFrame({x + imageInsets_.left - imageInsets_.right,
                        cy - imageSize.height / 2 + imageInsets_.top - imageInsets_.bottom, imageSize.width,
                        imageSize.height});
  titleLabel_->setFrame({x + imageSize.width + titleInsets_.left - titleInsets_.right,
                         cy - title.height / 2 + titleInsets_.top - titleInsets_.bottom, title.width, title.height});
}

void PLMUIButton::didTap() {
  if (menu_ && showsMenu_) PLMUIMenuPresenter::present(menu_, this);
}

std::string PLMUIButton::accessibilityLabel() const {
  if (std::string own = PLMUIView::accessibilityLabel(); !own.empty()) return own;
  if (auto title = titleForState(PLMUIControlState::Normal); title && !title->empty()) return *title;
  auto image = imageForState(PLMUIControlState::Normal);
  if (!image || image->name().empty()) return {};
  std::string words = image->name();
  std::replace_if(
      words.begin(), words.end(), [](char c) { return c == '-' || c == '_' || c == '.'; }, ' ');
  return words;
}

void PLMUIButton::encodeNode(PLMDictionary& node) const {
  PLMUIView::encodeNode(node);
  node["kind"] = std::string("button");
  if (!isEnabled()) node["disabled"] = true;
  if (isHighlighted()) node["pressed"] = true;
  if (menu_) node["menu"] = true;
}

// ---- switch

PLMUISwitch::PLMUISwitch() {
  setFrame({0, 0, 51, 31});
}

void PLMUISwitch::setOn(bool on, bool animated) {
  if (on_ == on) return;
  on_ = on;
  setNeedsDisplay();
}

void PLMUISwitch::setOnTintColor(PLMUIColorPtr c) {
  onTint_ = std::move(c);
  setNeedsDisplay();
}

void PLMUISwitch::setThumbTintColor(PLMUIColorPtr c) {
  thumbTint_ = std::move(c);
  setNeedsDisplay();
}

void PLMUISwitch::didTap() {
  setOn(!on_, true);
  sendActionsForControlEvents(PLMUIControlEvent::ValueChanged);
}

void PLMUISwitch::encodeNode(PLMDictionary& node) const {
  PLMUIView::encodeNode(node);
  node["kind"] = std::string("switch");
  node["on"] = on_;
  node["onTint"] = PLMUIEncodeColor(onTint_ ? onTint_ : PLMUIColor::systemGreenColor());
  if (thumbTint_) node["thumb"] = PLMUIEncodeColor(thumbTint_);
  if (!isEnabled()) node["disabled"] = true;
}

// ---- slider

PLMUISlider::PLMUISlider() {
  setFrame({0, 0, 120, 31});
}

void PLMUISlider::setValue(double value, bool animated) {
  value = std::clamp(value, min_, max_);
  if (value == value_) return;
  value_ = value;
  setNeedsDisplay();
}

void PLMUISlider::setMinimumValue(double v) {
  min_ = v;
  if (max_ < min_) max_ = min_;
  setValue(value_);
  setNeedsDisplay();
}

void PLMUISlider::setMaximumValue(double v) {
  max_ = v;
  if (min_ > max_) min_ = max_;
  setValue(value_);
  setNeedsDisplay();
}

void PLMUISlider::setMinimumTrackTintColor(PLMUIColorPtr c) {
  minTrack_ = std::move(c);
  setNeedsDisplay();
}

void PLMUISlider::setMaximumTrackTintColor(PLMUIColorPtr c) {
  maxTrack_ = std::move(c);
  setNeedsDisplay();
}

void PLMUISlider::slideTo(double value) {
  double before = value_;
  setValue(value);
  if (value_ != before) sendActionsForControlEvents(PLMUIControlEvent::ValueChanged);
}

double PLMUISlider::valueAt(PLMPoint p) const {
  double track = std::max(1.0, bounds().width() - 28);
  double f = std::clamp((p.x - 14) / track, 0.0, 1.0);
  return min_ + (max_ - min_) * f;
}

void PLMUISlider::touchesBegan(PLMPoint p) {
  PLMUIControl::touchesBegan(p);
  if (isEnabled()) slideTo(valueAt(p));
}

void PLMUISlider::touchesMoved(PLMPoint p) {
  if (!isTracking()) return;
  double before = value_;
  setValue(valueAt(p));
  if (continuous_ && value_ != before) sendActionsForControlEvents(PLMUIControlEvent::ValueChanged);
}

void PLMUISlider::touchesEnded(PLMPoint p) {
  bool wasTracking = isTracking();
  PLMUIControl::touchesEnded(p);
  // Once more when the touch ends, tracking over: a listener that waits for the thumb's
  // release (as the request search does) hears the final value.
  if (wasTracking) sendActionsForControlEvents(PLMUIControlEvent::ValueChanged);
}

void PLMUISlider::encodeNode(PLMDictionary& node) const {
  PLMUIView::encodeNode(node);
  node["kind"] = std::string("slider");
  node["value"] = value_;
  node["min"] = min_;
  node["max"] = max_;
  node["minTrack"] = PLMUIEncodeColor(minTrack_ ? minTrack_ : tintColor());
  node["maxTrack"] = PLMUIEncodeColor(maxTrack_ ? maxTrack_ : PLMUIColor::systemFillColor());
}

// ---- activity indicator

PLMUIActivityIndicatorView::PLMUIActivityIndicatorView(Style style) : style_(style) {
  PLMSize s = intrinsicContentSize();
  setFrame({0, 0, s.width, s.height});
  setHidden(true);
  setUserInteractionEnabled(false);
}

void PLMUIActivityIndicatorView::startAnimating() {
  animating_ = true;
  setHidden(false);
  setNeedsDisplay();
}

void PLMUIActivityIndicatorView::stopAnimating() {
  animating_ = false;
  if (hidesWhenStopped_) setHidden(true);
  setNeedsDisplay();
}

void PLMUIActivityIndicatorView::setHidesWhenStopped(bool v) {
  hidesWhenStopped_ = v;
  if (v && !animating_) setHidden(true);
}

void PLMUIActivityIndicatorView::setColor(PLMUIColorPtr c) {
  color_ = std::move(c);
  setNeedsDisplay();
}

PLMSize PLMUIActivityIndicatorView::intrinsicContentSize() const {
  return style_ == Style::Large ? PLMSize{37, 37} : PLMSize{20, 20};
}

void PLMUIActivityIndicatorView::encodeNode(PLMDictionary& node) const {
  PLMUIView::encodeNode(node);
  node["kind"] = std::string("spinner");
  node["spinning"] = animating_;
  node["color"] = PLMUIEncodeColor(color_ ? color_ : PLMUIColor::systemGrayColor());
}

// ---- visual effect view

PLMUIVisualEffectView::PLMUIVisualEffectView(PLMUIVisualEffect effect) : effect_(effect) {
  content_ = std::make_shared<PLMUIView>();
  addSubview(content_);
}

void PLMUIVisualEffectView::setEffect(PLMUIVisualEffect effect) {
  effect_ = effect;
  setNeedsDisplay();
}

void PLMUIVisualEffectView::setEffectFraction(double fraction) {
  fraction_ = std::clamp(fraction, 0.0, 1.0);
  setNeedsDisplay();
}

void PLMUIVisualEffectView::layoutSubviews() {
  content_->setFrame({0, 0, bounds().width(), bounds().height()});
}

void PLMUIVisualEffectView::encodeNode(PLMDictionary& node) const {
  PLMUIView::encodeNode(node);
  node["kind"] = std::string("effect");
  if (effect_.kind == PLMUIVisualEffect::Kind::Blur) node["blur"] = static_cast<int64_t>(effect_.style);
  if (fraction_ != 1) node["fraction"] = fraction_;
  node["dark"] = traitCollection().userInterfaceStyle == PLMUIUserInterfaceStyle::Dark;
}

// ---- haptics

const char* PLMUIFeedbackGenerator::name(Kind kind) {
  switch (kind) {
    case Kind::ImpactLight:
      return "impact-light";
    case Kind::ImpactMedium:
      return "impact-medium";
    case Kind::ImpactHeavy:
      return "impact-heavy";
    case Kind::ImpactSoft:
      return "impact-soft";
    case Kind::ImpactRigid:
      return "impact-rigid";
    case Kind::Selection:
      return "selection";
    case Kind::Success:
      return "success";
    case Kind::Warning:
      return "warning";
    case Kind::Error:
      return "error";
  }
  return "impact";
}

void PLMUIFeedbackGenerator::fire() {
  PLMUIApplication::shared().recordHaptic(name(kind_));
}
