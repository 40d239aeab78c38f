#pragma once
// The basic views and controls: labels, image views, controls with targets, buttons,
// switches, sliders, activity indicators and visual-effect (blur) views. Each encodes
// its content for the faces; the page draws them with the fonts and colours given.
// Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/platform/PLMUIAttributedString.h"
#include "ui/platform/PLMUIFont.h"
#include "ui/platform/PLMUIImage.h"
#include "ui/platform/PLMUIView.h"

class PLMUIMenu;

enum class PLMUITextAlignment : int { Left = 0, Center = 1, Right = 2, Justified = 3, Natural = 4 };

class PLMUILabel : public PLMUIView {
 public:
  using PLMUIView::PLMUIView;
  std::string className() const override { return "PLMUILabel"; }

  const std::string& text() const { return text_; }
  void setText(std::string text);
  const std::optional<PLMUIAttributedString>& attributedText() const { return attributed_; }
  void setAttributedText(std::optional<PLMUIAttributedString> text);
  PLMUIFontPtr font() const { return font_ ? font_ : PLMUIFont::defaultFont(); }
  void setFont(PLMUIFontPtr font);
  PLMUIColorPtr textColor() const { return textColor_ ? textColor_ : PLMUIColor::labelColor(); }
  void setTextColor(PLMUIColorPtr color);
  PLMUIColorPtr highlightedTextColor() const { return highlightedTextColor_; }
  void setHighlightedTextColor(PLMUIColorPtr color);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  PLMUITextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(PLMUITextAlignment alignment);
  int numberOfLines() const { return numberOfLines_; }
  void setNumberOfLines(int lines);
  PLMUILineBreakMode lineBreakMode() const { return lineBreakMode_; }
  void setLineBreakMode(PLMUILineBreakMode mode);
  double preferredMaxLayoutWidth() const { return preferredMaxLayoutWidth_; }
  void setPreferredMaxLayoutWidth(double width);
  bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
  void setAdjustsFontSizeToFitWidth(bool v);
  void setMinimumScaleFactor(double f) { minimumScaleFactor_ = f; }

  // The lines as drawn in the current bounds.
  std::vector<PLMUITextLine> displayedLines() const;
  PLMSize intrinsicContentSize() const override;
  PLMSize sizeThatFits(PLMSize size) const override;
  double firstBaselineOffsetFromTop() const override;
  double lastBaselineOffsetFromBottom() const override;
  void setBounds(PLMRect bounds) override;
  // The width layout gave the label; answers whether its wrapped height may change.
  bool noteLayoutWidth(double width);
  void encodeNode(PLMDictionary& node) const override;

 private:
  std::string plainText() const;
  PLMSize textSize(double maxWidth) const;
  std::string text_;
  std::optional<PLMUIAttributedString> attributed_;
  PLMUIFontPtr font_;
  PLMUIColorPtr textColor_;
  PLMUIColorPtr highlightedTextColor_;
  bool highlighted_ = false;
  bool enabled_ = true;
  PLMUITextAlignment alignment_ = PLMUITextAlignment::Natural;
  int numberOfLines_ = 1;
  PLMUILineBreakMode lineBreakMode_ = PLMUILineBreakMode::TruncateTail;
  double preferredMaxLayoutWidth_ = 0;
  double layoutWidth_ = 0;
  bool adjustsFontSize_ = false;
  double minimumScaleFactor_ = 0;
};

class PLMUIImageView : public PLMUIView {
 public:
  PLMUIImageView() { setUserInteractionEnabled(false); }
  explicit PLMUIImageView(PLMUIImagePtr image);
  std::string className() const override { return "PLMUIImageView"; }
  const PLMUIImagePtr& image() const { return image_; }
  void setImage(PLMUIImagePtr image);
  const PLMUIImagePtr& highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(PLMUIImagePtr image);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool v);
  // The image shown now.
  PLMUIImagePtr displayedImage() const;
  PLMSize intrinsicContentSize() const override;
  void tintColorDidChange() override { setNeedsDisplay(); }
  void encodeNode(PLMDictionary& node) const override;

 private:
  PLMUIImagePtr image_;
  PLMUIImagePtr highlightedImage_;
  bool highlighted_ = false;
};

namespace PLMUIControlState {
inline constexpr unsigned Normal = 0, Highlighted = 1, Disabled = 2, Selected = 4;
}
namespace PLMUIControlEvent {
inline constexpr unsigned TouchDown = 1u << 0, TouchDownRepeat = 1u << 1, TouchDragInside = 1u << 2,
                          TouchDragOutside = 1u << 3, TouchDragEnter = 1u << 4, TouchDragExit = 1u << 5,
                          TouchUpInside = 1u << 6, TouchUpOutside = 1u << 7, TouchCancel = 1u << 8,
                          ValueChanged = 1u << 12, PrimaryActionTriggered = 1u << 13, EditingDidBegin = 1u << 16,
                          EditingChanged = 1u << 17, EditingDidEnd = 1u << 18, EditingDidEndOnExit = 1u << 19;
}

class PLMUIControl : public PLMUIView {
 public:
  using Action = std::function<void(PLMUIControl&)>;
  using PLMUIView::PLMUIView;
  std::string className() const override { return "PLMUIControl"; }

  uint64_t addTarget(unsigned events, Action action);
  void removeTarget(uint64_t token);
  void removeAllTargets() { targets_.clear(); }
  bool hasTargets(unsigned events) const;
  void sendActionsForControlEvents(unsigned events);

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool enabled);
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted);
  unsigned state() const;
  bool isTracking() const { return tracking_; }

  PLMUIView* hitTest(PLMPoint p) override;
  void touchesBegan(PLMPoint p) override;
  void touchesMoved(PLMPoint p) override;
  void touchesEnded(PLMPoint p) override;
  void touchesCancelled() override;
  // A tap as the user makes it: down and up inside. Answers false when disabled.
  virtual bool simulateTap();

 protected:
  // Controls that act on a completed tap (switches, buttons with menus).
  virtual void didTap() {}
  // Each move of a tracked touch (own coordinates); false ends the tracking at once,
  // as cancelled.
  virtual bool continueTracking(PLMPoint p) { return true; }

 private:
  struct Target {
    uint64_t token;
    unsigned events;
    Action action;
  };
  std::vector<Target> targets_;
  uint64_t nextTarget_ = 1;
  bool enabled_ = true, selected_ = false, highlighted_ = false, tracking_ = false, inside_ = false;
};

enum class PLMUIButtonType : int { Custom = 0, System = 1, Close = 7 };
enum class PLMUIControlContentHorizontalAlignment : int {
  Center = 0,
  Left = 1,
  Right = 2,
  Fill = 3,
  Leading = 4,
  Trailing = 5
};

class PLMUIButton : public PLMUIControl {
 public:
  explicit PLMUIButton(PLMUIButtonType type = PLMUIButtonType::Custom);
  static std::shared_ptr<PLMUIButton> buttonWithType(PLMUIButtonType type) {
    return std::make_shared<PLMUIButton>(type);
  }
  std::string className() const override { return "PLMUIButton"; }
  PLMUIButtonType buttonType() const { return type_; }

  // Its own label, else its title, else its image's name in words ("close-button":
  // "close button").
  std::string accessibilityLabel() const override;
  void setTitle(const std::string& title, unsigned state = PLMUIControlState::Normal);
  std::optional<std::string> titleForState(unsigned state) const;
  void setAttributedTitle(std::optional<PLMUIAttributedString> title, unsigned state = PLMUIControlState::Normal);
  void setTitleColor(PLMUIColorPtr color, unsigned state = PLMUIControlState::Normal);
  PLMUIColorPtr titleColorForState(unsigned state) const;
  void setImage(PLMUIImagePtr image, unsigned state = PLMUIControlState::Normal);
  PLMUIImagePtr imageForState(unsigned state) const;
  void setBackgroundImage(PLMUIImagePtr image, unsigned state = PLMUIControlState::Normal);
  PLMUIImagePtr backgroundImageForState(unsigned state) const;
  // The title and image as shown now.
  std::string currentTitle() const;
  PLMUIImagePtr currentImage() const;
  const std::shared_ptr<PLMUILabel>& titleLabel() const { return titleLabel_; }
  const std::shared_ptr<PLMUIImageView>& imageView() const { return imageView_; }

  const PLMEdgeInsets& contentEdgeInsets() const { return contentInsets_; }
  void setContentEdgeInsets(const PLMEdgeInsets& insets);
  void setImageEdgeInsets(const PLMEdgeInsets& insets);
  void setTitleEdgeInsets(const PLMEdgeInsets& insets);
  PLMUIControlContentHorizontalAlignment contentHorizontalAlignment() const { return hAlign_; }
  void setContentHorizontalAlignment(PLMUIControlContentHorizontalAlignment a);
  void setAdjustsImageWhenHighlighted(bool v) { adjustsImageWhenHighlighted_ = v; }

  // A menu the button shows; as its primary action when showsMenuAsPrimaryAction, else
  // when the button is held (a tap still runs its action).
  const std::shared_ptr<PLMUIMenu>& menu() const { return menu_; }
  void setMenu(std::shared_ptr<PLMUIMenu> menu);
  bool showsMenuAsPrimaryAction() const { return showsMenu_; }
  void setShowsMenuAsPrimaryAction(bool v) { showsMenu_ = v; }

  void setEnabled(bool enabled) override;
  void setSelected(bool selected) override;
  void setHighlighted(bool highlighted) override;
  PLMSize intrinsicContentSize() const override;
  void layoutSubviews() override;
  void tintColorDidChange() override;
  void encodeNode(PLMDictionary& node) const override;

 protected:
  void didTap() override;

 private:
  void refresh();
  template <class T>
  const T* forState(const std::map<unsigned, T>& table, unsigned state) const;
  PLMUIButtonType type_;
  std::map<unsigned, std::string> titles_;
  std::map<unsigned, PLMUIAttributedString> attributedTitles_;
  std::map<unsigned, PLMUIColorPtr> titleColors_;
  std::map<unsigned, PLMUIImagePtr> images_;
  std::map<unsigned, PLMUIImagePtr> backgroundImages_;
  std::shared_ptr<PLMUILabel> titleLabel_;
  std::shared_ptr<PLMUIImageView> imageView_;
  std::shared_ptr<PLMUIImageView> backgroundView_;
  PLMEdgeInsets contentInsets_, imageInsets_, titleInsets_;
  PLMUIControlContentHorizontalAlignment hAlign_ = PLMUIControlContentHorizontalAlignment::Center;
  bool adjustsImageWhenHighlighted_ = true;
  std::shared_ptr<PLMUIMenu> menu_;
  bool showsMenu_ = false;
  std::shared_ptr<PLMUIGestureRecognizer> menuPress_;  // the hold that opens the menu
};

class PLMUISwitch : public PLMUIControl {
 public:
  PLMUISwitch();
  std::string className() const override { return "PLMUISwitch"; }
  bool isOn() const { return on_; }
  void setOn(bool on, bool animated = false);
  PLMUIColorPtr onTintColor() const { return onTint_; }
  void setOnTintColor(PLMUIColorPtr c);
  void setThumbTintColor(PLMUIColorPtr c);
  PLMSize intrinsicContentSize() const override { return {51, 31}; }
  void encodeNode(PLMDictionary& node) const override;

 protected:
  void didTap() override;

 private:
  bool on_ = false;
  PLMUIColorPtr onTint_, thumbTint_;
};

class PLMUISlider : public PLMUIControl {
 public:
  PLMUISlider();
  std::string className() const override { return "PLMUISlider"; }
  double value() const { return value_; }
  void setValue(double value, bool animated = false);
  double minimumValue() const { return min_; }
  double maximumValue() const { return max_; }
  void setMinimumValue(double v);
  void setMaximumValue(double v);
  bool isContinuous() const { return continuous_; }
  void setContinuous(bool v) { continuous_ = v; }
  void setMinimumTrackTintColor(PLMUIColorPtr c);
  void setMaximumTrackTintColor(PLMUIColorPtr c);
  // A value the user drags to (clamped); sends value-changed.
  void slideTo(double value);
  PLMSize intrinsicContentSize() const override { return {kNoIntrinsicMetric, 31}; }
  void touchesBegan(PLMPoint p) override;
  void touchesMoved(PLMPoint p) override;
  void touchesEnded(PLMPoint p) override;
  void encodeNode(PLMDictionary& node) const override;

 private:
  double valueAt(PLMPoint p) const;
  double value_ = 0, min_ = 0, max_ = 1;
  bool continuous_ = true;
  PLMUIColorPtr minTrack_, maxTrack_;
};

class PLMUIActivityIndicatorView : public PLMUIView {
 public:
  enum class Style { Medium, Large };
  explicit PLMUIActivityIndicatorView(Style style = Style::Medium);
  std::string className() const override { return "PLMUIActivityIndicatorView"; }
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool v);
  PLMUIColorPtr color() const { return color_; }
  void setColor(PLMUIColorPtr c);
  Style style() const { return style_; }
  PLMSize intrinsicContentSize() const override;
  void encodeNode(PLMDictionary& node) const override;

 private:
  Style style_;
  bool animating_ = false;
  bool hidesWhenStopped_ = true;
  PLMUIColorPtr color_;
};

// A visual effect: a blur of one of the platform's material styles (the page draws a
// backdrop blur with the style's tint for the appearance), or none.
struct PLMUIVisualEffect {
  enum class Kind { None, Blur, Vibrancy };
  Kind kind = Kind::None;
  int style = 0;  // blur style number
  static PLMUIVisualEffect blur(int style) { return {Kind::Blur, style}; }
  bool operator==(const PLMUIVisualEffect&) const = default;
};

class PLMUIVisualEffectView : public PLMUIView {
 public:
  explicit PLMUIVisualEffectView(PLMUIVisualEffect effect = {});
  std::string className() const override { return "PLMUIVisualEffectView"; }
  const PLMUIVisualEffect& effect() const { return effect_; }
  void setEffect(PLMUIVisualEffect effect);
  // A blur held part of the way to full strength (a paused animator's fraction).
  double effectFraction() const { return fraction_; }
  void setEffectFraction(double fraction);
  // Where content goes; it fills the effect view.
  const std::shared_ptr<PLMUIView>& contentView() const { return content_; }
  void layoutSubviews() override;
  void encodeNode(PLMDictionary& node) const override;

 private:
  PLMUIVisualEffect effect_;
  double fraction_ = 1;
  std::shared_ptr<PLMUIView> content_;
};

// Haptic feedback: recorded by the application, nothing else on this platform.
class PLMUIFeedbackGenerator {
 public:
  enum class Kind {
    ImpactLight,
    ImpactMedium,
    ImpactHeavy,
    ImpactSoft,
    ImpactRigid,
    Selection,
    Success,
    Warning,
    Error
  };
  explicit PLMUIFeedbackGenerator(Kind kind) : kind_(kind) {}
  void prepare() {}
  void fire();
  static const char* name(Kind kind);

 private:
  Kind kind_;
};
