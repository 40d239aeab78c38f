#include "ui/platform/PLMUIFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"

namespace {

const char* weightName(PLMUIFontWeight w) {
  switch (w) {
    case PLMUIFontWeight::UltraLight:
      return "ExtraLight";
    case PLMUIFontWeight::Thin:
      return "Thin";
    case PLMUIFontWeight::Light:
      return "Light";
    case PLMUIFontWeight::Regular:
      return "Regular";
    case PLMUIFontWeight::Medium:
      return "Medium";
    case PLMUIFontWeight::Semibold:
      return "SemiBold";
    case PLMUIFontWeight::Bold:
      return "Bold";
    case PLMUIFontWeight::Heavy:
      return "ExtraBold";
    case PLMUIFontWeight::Black:
      return "Black";
  }
  return "Regular";
}

// One loaded face: its vertical metrics and advances in font units, cached per code point.
struct Face {
  FT_Face face = nullptr;
  double unitsPerEm = 1000;
  double ascender = 800, descender = -200, lineGap = 0, capHeight = 700;
  std::unordered_map<char32_t, double> advances;
  double fallbackAdvance = 600;
  // The digits' advances with tabular figures on, as the page draws them
  // (font-variant-numeric: tabular-nums); the zero's plain advance where the face has none.
  std::array<double, 10> tabularDigits{};
};

// The glyphs the face's "tnum" feature puts in place of `glyphs` (single substitutions,
// also behind extension lookups); a glyph without one stays as it is. The GSUB table is
// read with every offset checked against its size.
std::vector<FT_UInt> tabularGlyphs(FT_Face face, std::vector<FT_UInt> glyphs) {
  FT_ULong size = 0;
  if (FT_Load_Sfnt_Table(face, TTAG_GSUB, 0, nullptr, &size) || size < 10) return glyphs;
  std::vector<FT_Byte> t(size);
  if (FT_Load_Sfnt_Table(face, TTAG_GSUB, 0, t.data(), &size)) return glyphs;
  auto u16 = [&](size_t at) -> size_t { return at + 2 <= t.size() ? size_t(t[at]) << 8 | t[at + 1] : 0; };
  auto u32 = [&](size_t at) -> size_t { return u16(at) << 16 | u16(at + 2); };
  // The coverage index of the glyph, or -1.
  auto covered = [&](size_t at, FT_UInt glyph) -> long {
    const size_t format = u16(at), count = u16(at + 2);
    for (size_t i = 0; i < count; i++) {
      if (format == 1 && u16(at + 4 + 2 * i) == glyph) return long(i);
      const size_t r = at + 4 + 6 * i;
      if (format == 2 && glyph >= u16(r) && glyph <= u16(r + 2)) return long(u16(r + 4) + glyph - u16(r));
    }
    return -1;
  };
  std::vector<bool> done(glyphs.size());
  auto substitute = [&](size_t at) {
    const size_t format = u16(at), coverage = at + u16(at + 2);
    for (size_t g = 0; g < glyphs.size(); g++) {
      const long index = done[g] ? -1 : covered(coverage, glyphs[g]);
      if (index < 0) continue;
      if (format == 1) glyphs[g] = FT_UInt((glyphs[g] + u16(at + 4)) & 0xFFFF);
      if (format == 2 && size_t(index) < u16(at + 4)) glyphs[g] = FT_UInt(u16(at + 6 + 2 * size_t(index)));
      done[g] = true;
    }
  };
  const size_t features = u16(6), lookups = u16(8);
  for (size_t f = 0; f < u16(features); f++) {
    const size_t record = features + 2 + 6 * f;
    if (record + 6 > t.size() || std::string_view(reinterpret_cast<const char*>(&t[record]), 4) != "tnum") continue;
    const size_t feature = features + u16(record + 4);
    for (size_t i = 0; i < u16(feature + 2); i++) {
      const size_t index = u16(feature + 4 + 2 * i);
      if (index >= u16(lookups)) continue;
      const size_t lookup = lookups + u16(lookups + 2 + 2 * index);
      for (size_t k = 0; k < u16(lookup + 4); k++) {
        size_t sub = lookup + u16(lookup + 6 + 2 * k);
        size_t type = u16(lookup);
        if (type == 7 && u16(sub) == 1) {
          type = u16(sub + 2);
          sub += u32(sub + 4);
        }
        if (type == 1) substitute(sub);
      }
    }
  }
  return glyphs;
}

class Faces {
 public:
  static Faces& shared() {
    static Faces* faces = new Faces();  // lives for the process: faces stay open
    return *faces;
  }
  // Runs f with the face locked.
  template <class F>
  auto with(PLMUIFontDesign design, PLMUIFontWeight weight, bool italic, F&& f) {
    std::lock_guard lock(mutex_);
    return f(face(design, weight, italic));
  }

 private:
  Faces() {
    if (FT_Init_FreeType(&library_)) {
      PLMLogError("[PLMUIFont] FreeType cannot start; text is measured by an estimate");
      library_ = nullptr;
    }
  }
  Face& face(PLMUIFontDesign design, PLMUIFontWeight weight, bool italic) {
    // The monospaced face has no Black weight and no separate digit face.
    int key = static_cast<int>(design) * 10000 + static_cast<int>(weight) * 10 + (italic ? 1 : 0);
    auto it = faces_.find(key);
    if (it != faces_.end()) return it->second;
    Face& f = faces_[key];
    std::string path = PLMUIFontFilePath(design, weight, italic);
    if (library_ && !path.empty() && FT_New_Face(library_, path.c_str(), 0, &f.face) == 0) {
      f.unitsPerEm = f.face->units_per_EM ? f.face->units_per_EM : 1000;
      f.ascender = f.face->ascender;
      f.descender = f.face->descender;
      f.lineGap = f.face->height - (f.face->ascender - f.face->descender);
      if (f.lineGap < 0) f.lineGap = 0;
      f.capHeight = f.unitsPerEm * 0.7;
      FT_UInt h = FT_Get_Char_Index(f.face, 'H');
      if (h && FT_Load_Glyph(f.face, h, FT_LOAD_NO_SCALE) == 0) f.capHeight = f.face->glyph->metrics.height;
      FT_UInt zero = FT_Get_Char_Index(f.face, '0');
      if (zero && FT_Load_Glyph(f.face, zero, FT_LOAD_NO_SCALE) == 0)
        f.fallbackAdvance = f.face->glyph->metrics.horiAdvance;
      std::vector<FT_UInt> digits;
      for (char c = '0'; c <= '9'; c++) digits.push_back(FT_Get_Char_Index(f.face, FT_ULong(c)));
      digits = tabularGlyphs(f.face, digits);
      for (size_t d = 0; d < 10; d++)
        f.tabularDigits[d] = digits[d] && FT_Load_Glyph(f.face, digits[d], FT_LOAD_NO_SCALE) == 0
                                 ? double(f.face->glyph->metrics.horiAdvance)
                                 : f.fallbackAdvance;
    } else {
      f.face = nullptr;
      PLMLogWarning("[PLMUIFont] No font file for {} {}; text is measured by an estimate", static_cast<int>(design),
                    static_cast<int>(weight));
      f.unitsPerEm = 1000;
      f.ascender = 970;
      f.descender = -240;
      f.fallbackAdvance = design == PLMUIFontDesign::Monospaced ? 600 : 560;
    }
    return f;
  }

  std::mutex mutex_;
  FT_Library library_ = nullptr;
  std::map<int, Face> faces_;
};

double advanceOf(Face& f, char32_t c, bool tabularDigits) {
  if (c == '\t') c = ' ';
  if (tabularDigits && c >= '0' && c <= '9') return f.face ? f.tabularDigits[c - '0'] : f.fallbackAdvance;
  auto it = f.advances.find(c);
  if (it != f.advances.end()) return it->second;
  double advance = f.unitsPerEm;  // a character the face lacks: the page falls back to another font
  if (f.face) {
    FT_UInt index = FT_Get_Char_Index(f.face, c);
    if (index && FT_Load_Glyph(f.face, index, FT_LOAD_NO_SCALE) == 0) advance = f.face->glyph->metrics.horiAdvance;
    if (c < 0x20 || (c >= 0x200B && c <= 0x200F) || c == 0xFEFF) advance = 0;
  } else {
    advance = c < 0x20 ? 0 : f.fallbackAdvance;
  }
  f.advances.emplace(c, advance);
  return advance;
}

}  // namespace

std::string PLMUIFontFilePath(PLMUIFontDesign design, PLMUIFontWeight weight, bool italic) {
  std::string path;
  if (design == PLMUIFontDesign::Monospaced) {
    PLMUIFontWeight w = weight == PLMUIFontWeight::Black ? PLMUIFontWeight::Heavy : weight;
    std::string name = weightName(w);
    if (name == "Regular" && italic)
      name = "Italic";
    else if (italic)
      name += "Italic";
    path = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-" + name + ".ttf";
  } else {
    std::string name = weightName(weight);
    if (name == "Regular" && italic)
      name = "Italic";
    else if (italic)
      name += "Italic";
    path = "/usr/share/fonts/opentype/inter/Inter-" + name + ".otf";
  }
  return PLMFiles::exists(path) ? path : std::string();
}

PLMUIFont::PLMUIFont(PLMUIFontDesign design, double size, PLMUIFontWeight weight, bool italic)
    : design_(design), size_(size), weight_(weight), italic_(italic) {}

PLMUIFontPtr PLMUIFont::systemFont(double size, PLMUIFontWeight weight) {
  return std::make_shared<PLMUIFont>(PLMUIFontDesign::System, size, weight, false);
}
PLMUIFontPtr PLMUIFont::monospacedSystemFont(double size, PLMUIFontWeight weight) {
  return std::make_shared<PLMUIFont>(PLMUIFontDesign::Monospaced, size, weight, false);
}
PLMUIFontPtr PLMUIFont::monospacedDigitSystemFont(double size, PLMUIFontWeight weight) {
  return std::make_shared<PLMUIFont>(PLMUIFontDesign::MonospacedDigit, size, weight, false);
}
PLMUIFontPtr PLMUIFont::defaultFont() {
  static const PLMUIFontPtr font = systemFont(17);
  return font;
}

PLMUIFontPtr PLMUIFont::withTraits(bool italic, bool bold) const {
  PLMUIFontWeight w = weight_;
  if (bold && static_cast<int>(w) < static_cast<int>(PLMUIFontWeight::Bold)) w = PLMUIFontWeight::Bold;
  auto font = std::make_shared<PLMUIFont>(design_, size_, w, italic_ || italic);
  font->tracking_ = tracking_;
  return font;
}

PLMUIFontPtr PLMUIFont::withSize(double size) const {
  auto font = std::make_shared<PLMUIFont>(design_, size, weight_, italic_);
  font->tracking_ = tracking_;
  return font;
}

PLMUIFontPtr PLMUIFont::withTracking(double tracking) const {
  auto font = std::make_shared<PLMUIFont>(design_, size_, weight_, italic_);
  font->tracking_ = tracking;
  return font;
}

namespace {
PLMUIFontDesign faceDesign(PLMUIFontDesign d) {
  return d == PLMUIFontDesign::MonospacedDigit ? PLMUIFontDesign::System : d;
}
}  // namespace

double PLMUIFont::ascender() const {
  return Faces::shared().with(faceDesign(design_), weight_, italic_,
                              [&](Face& f) { return f.ascender / f.unitsPerEm * size_; });
}
double PLMUIFont::descender() const {
  return Faces::shared().with(faceDesign(design_), weight_, italic_,
                              [&](Face& f) { return f.descender / f.unitsPerEm * size_; });
}
double PLMUIFont::lineHeight() const {
  return Faces::shared().with(faceDesign(design_), weight_, italic_, [&](Face& f) {
    return std::ceil((f.ascender - f.descender + f.lineGap) / f.unitsPerEm * size_ * 2) / 2;
  });
}
double PLMUIFont::capHeight() const {
  return Faces::shared().with(faceDesign(design_), weight_, italic_,
                              [&](Face& f) { return f.capHeight / f.unitsPerEm * size_; });
}

double PLMUIFont::widthOfText(std::string_view utf8) const {
  bool tabular = design_ == PLMUIFontDesign::MonospacedDigit;
  return Faces::shared().with(faceDesign(design_), weight_, italic_, [&](Face& f) {
    double units = 0;
    size_t i = 0, characters = 0;
    for (; i < utf8.size(); characters++) units += advanceOf(f, plm_nextCodePoint(utf8, i), tabular);
    // The page's letter spacing follows every character, the last one too.
    return units / f.unitsPerEm * size_ + tracking_ * double(characters);
  });
}

std::string PLMUIFont::cssFamily() const {
  return design_ == PLMUIFontDesign::Monospaced ? "PLMMono" : "PLMSans";
}

namespace {

std::string utf8Of(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// The largest n in [0, most] for which `fits(n)` holds, when it holds for every smaller
// n too (a width that grows with the characters kept); -1 when it holds for none. A
// search, not a walk: a line of a hundred thousand characters is measured some twenty
// times, not a hundred thousand.
template <class Fits>
int32_t longestFitting(int32_t most, const Fits& fits) {
  int32_t lo = -1, hi = most;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo + 1) / 2;
    if (fits(mid))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

std::string truncated(const std::string& line, const PLMUIFont& font, double maxWidth, PLMUILineBreakMode mode) {
  static const std::string ellipsis = "\xE2\x80\xA6";
  if (maxWidth <= 0 || font.widthOfText(line) <= maxWidth) return line;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(line);
  if (mode == PLMUILineBreakMode::Clip || mode == PLMUILineBreakMode::WordWrap ||
      mode == PLMUILineBreakMode::CharWrap) {
    const int32_t n = longestFitting(
        u.length(), [&](int32_t n) { return font.widthOfText(utf8Of(icu::UnicodeString(u, 0, n))) <= maxWidth; });
    return utf8Of(icu::UnicodeString(u, 0, std::max(n, 0)));
  }
  auto candidate = [&](int32_t keep) {
    if (mode == PLMUILineBreakMode::TruncateHead) return ellipsis + utf8Of(icu::UnicodeString(u, u.length() - keep));
    if (mode == PLMUILineBreakMode::TruncateMiddle) {
      int32_t head = (keep + 1) / 2, tail = keep - head;
      return utf8Of(icu::UnicodeString(u, 0, head)) + ellipsis + utf8Of(icu::UnicodeString(u, u.length() - tail));
    }
    icu::UnicodeString head(u, 0, keep);
    head.trim();
    return utf8Of(head) + ellipsis;
  };
  const int32_t keep =
      longestFitting(u.length() - 1, [&](int32_t keep) { return font.widthOfText(candidate(keep)) <= maxWidth; });
  if (keep >= 0) return candidate(keep);
  return font.widthOfText(ellipsis) <= maxWidth ? ellipsis : std::string();
}

// Greedy breaking of one paragraph at the line-break opportunities ICU finds; a piece
// wider than the whole line is broken between characters.
void breakParagraph(const std::string& paragraph, const PLMUIFont& font, double maxWidth, bool charWrap,
                    std::vector<std::string>& out) {
  if (maxWidth <= 0 || font.widthOfText(paragraph) <= maxWidth) {
    out.push_back(paragraph);
    return;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(paragraph);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      charWrap ? icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status)
               : icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) {
    out.push_back(paragraph);
    return;
  }
  it->setText(u);
  auto fits = [&](const icu::UnicodeString& s) {
    icu::UnicodeString t = s;
    t.trim();
    return font.widthOfText(utf8Of(t)) <= maxWidth;
  };
  icu::UnicodeString line;
  int32_t start = 0;
  for (int32_t pos = it->next(); pos != icu::BreakIterator::DONE; start = pos, pos = it->next()) {
    icu::UnicodeString piece(u, start, pos - start);
    icu::UnicodeString joined = line + piece;
    if (fits(joined)) {
      line = joined;
      continue;
    }
    if (line.length() > 0) out.push_back(utf8Of(line.trim()));
    line = piece;
    while (!fits(line) && line.length() > 1) {
      int32_t n = 1;
      while (n < line.length() && fits(icu::UnicodeString(line, 0, n + 1))) n++;
      out.push_back(utf8Of(icu::UnicodeString(line, 0, n)));
      line = icu::UnicodeString(line, n);
    }
  }
  if (line.length() > 0) out.push_back(utf8Of(line.trim()));
}

}  // namespace

std::vector<PLMUITextLine> PLMUIBreakLines(std::string_view text, const PLMUIFont& font, double maxWidth, int maxLines,
                                           PLMUILineBreakMode mode) {
  std::vector<std::string> raw;
  bool wraps = maxLines != 1 && (mode == PLMUILineBreakMode::WordWrap || mode == PLMUILineBreakMode::CharWrap ||
                                 mode == PLMUILineBreakMode::TruncateTail || mode == PLMUILineBreakMode::Clip);
  if (maxLines == 1) wraps = false;
  for (const std::string& paragraph : plm_split(std::string(text), "\n")) {
    if (wraps)
      breakParagraph(paragraph, font, maxWidth, mode == PLMUILineBreakMode::CharWrap, raw);
    else
      raw.push_back(paragraph);
  }
  std::vector<PLMUITextLine> lines;
  for (size_t i = 0; i < raw.size(); i++) {
    bool last = maxLines > 0 && static_cast<int>(i) == maxLines - 1;
    std::string line = raw[i];
    if (last && i + 1 < raw.size()) {
      // Text is left over: the last line shows as much of the rest as fits.
      std::string rest = line;
      for (size_t j = i + 1; j < raw.size(); j++) rest += " " + raw[j];
      PLMUILineBreakMode m = mode == PLMUILineBreakMode::WordWrap || mode == PLMUILineBreakMode::CharWrap
                                 ? PLMUILineBreakMode::TruncateTail
                                 : mode;
      line = truncated(rest, font, maxWidth, m);
    } else if (!wraps || last) {
      line = truncated(line, font, maxWidth,
                       mode == PLMUILineBreakMode::WordWrap ? PLMUILineBreakMode::TruncateTail : mode);
    }
    lines.push_back({line, font.widthOfText(line)});
    if (last) break;
  }
  if (lines.empty()) lines.push_back({"", 0});
  return lines;
}
