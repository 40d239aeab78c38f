#pragma once
// Fonts of the view layer and the text measurement that frames are computed from.
//
// The system font is Inter and the monospaced font JetBrains Mono (Debian's
// fonts-inter and fonts-jetbrains-mono); the browser face serves the same files to
// the page, so text measured here has the width the page draws (the page turns
// kerning off, as the measurement sums advances). Measurement is thread-safe.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/platform/PLMUIGeometry.h"

enum class PLMUIFontWeight : int {
  UltraLight = 100,
  Thin = 200,
  Light = 300,
  Regular = 400,
  Medium = 500,
  Semibold = 600,
  Bold = 700,
  Heavy = 800,
  Black = 900
};

enum class PLMUIFontDesign : int { System = 0, Monospaced = 1, MonospacedDigit = 2 };

class PLMUIFont;
using PLMUIFontPtr = std::shared_ptr<const PLMUIFont>;

class PLMUIFont {
 public:
  static PLMUIFontPtr systemFont(double size, PLMUIFontWeight weight = PLMUIFontWeight::Regular);
  static PLMUIFontPtr boldSystemFont(double size) { return systemFont(size, PLMUIFontWeight::Bold); }
  static PLMUIFontPtr monospacedSystemFont(double size, PLMUIFontWeight weight = PLMUIFontWeight::Regular);
  static PLMUIFontPtr monospacedDigitSystemFont(double size, PLMUIFontWeight weight = PLMUIFontWeight::Regular);
  // The body text style's font (17 points), the default of labels and fields.
  static PLMUIFontPtr defaultFont();

  PLMUIFont(PLMUIFontDesign design, double size, PLMUIFontWeight weight, bool italic);
  PLMUIFontDesign design() const { return design_; }
  double pointSize() const { return size_; }
  PLMUIFontWeight weight() const { return weight_; }
  bool isItalic() const { return italic_; }
  // Symbolic traits added, same size (bold raises the weight to at least Bold).
  PLMUIFontPtr withTraits(bool italic, bool bold) const;
  PLMUIFontPtr withSize(double size) const;
  // The same face with letter spacing: `tracking` points after every character (negative
  // draws the letters closer), measured as the page draws it.
  PLMUIFontPtr withTracking(double tracking) const;
  double tracking() const { return tracking_; }
  bool operator==(const PLMUIFont& o) const {
    return design_ == o.design_ && size_ == o.size_ && weight_ == o.weight_ && italic_ == o.italic_ &&
           tracking_ == o.tracking_;
  }

  double ascender() const;
  double descender() const;  // negative
  double lineHeight() const;
  double capHeight() const;
  // Advance width of a single line of text (no wrapping).
  double widthOfText(std::string_view utf8) const;
  // The CSS font family name of the face the page uses.
  std::string cssFamily() const;

 private:
  PLMUIFontDesign design_;
  double size_;
  PLMUIFontWeight weight_;
  bool italic_;
  double tracking_ = 0;
};

// Text broken into lines for a width, as labels and text views show it.
struct PLMUITextLine {
  std::string text;
  double width = 0;
};

enum class PLMUILineBreakMode : int {
  WordWrap = 0,
  CharWrap = 1,
  Clip = 2,
  TruncateHead = 3,
  TruncateTail = 4,
  TruncateMiddle = 5
};

// Lines of `text` (which may hold line breaks) in `font` for `maxWidth` (0 or less:
// unlimited); at most `maxLines` lines (0: any number), the last one truncated with an
// ellipsis by `mode` when text is left over.
std::vector<PLMUITextLine> PLMUIBreakLines(std::string_view text, const PLMUIFont& font, double maxWidth, int maxLines,
                                           PLMUILineBreakMode mode);
// The files the faces come from, for the page; empty when a face is missing.
std::string PLMUIFontFilePath(PLMUIFontDesign design, PLMUIFontWeight weight, bool italic);
