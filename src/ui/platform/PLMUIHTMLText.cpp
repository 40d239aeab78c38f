#include "ui/platform/PLMUIHTMLText.h"

#include <unicode/unistr.h>

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

namespace {

constexpr double kBaseSize = 12;  // the import's default text size

struct Style {
  std::string tag;
  bool bold = false, italic = false, underline = false, strike = false, pre = false;
  double size = kBaseSize;
  std::optional<PLMRGBA> color;
  std::string link;
};

bool isBlock(std::string_view tag) {
  static constexpr std::array<std::string_view, 22> kBlocks = {
      "p",     "div", "h1",  "h2",         "h3",      "h4",      "h5",     "h6",     "li", "ul", "ol",
      "table", "tr",  "pre", "blockquote", "section", "article", "header", "footer", "dl", "dt", "dd"};
  for (std::string_view b : kBlocks)
    if (tag == b) return true;
  return false;
}

bool isVoid(std::string_view tag) {
  static constexpr std::array<std::string_view, 9> kVoid = {"br",    "img", "hr",   "meta", "link",
                                                            "input", "col", "area", "wbr"};
  for (std::string_view v : kVoid)
    if (tag == v) return true;
  return false;
}

bool isSkipped(std::string_view tag) {
  return tag == "script" || tag == "style" || tag == "head" || tag == "title" || tag == "template";
}

std::optional<std::string> entity(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name[0] == '#') {
    uint32_t cp = 0;
    const char* b = name.data() + 1;
    const char* e = name.data() + name.size();
    int base = 10;
    if (b != e && (*b == 'x' || *b == 'X')) {
      base = 16;
      ++b;
    }
    auto [p, ec] = std::from_chars(b, e, cp, base);
    if (ec != std::errc() || p != e) return std::nullopt;
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    std::string out;
    icu::UnicodeString(static_cast<UChar32>(cp)).toUTF8String(out);
    return out;
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kNamed = {{{"amp", "&"},
                                                                                            {"lt", "<"},
                                                                                            {"gt", ">"},
                                                                                            {"quot", "\""},
                                                                                            {"apos", "'"},
                                                                                            {"nbsp", "\u00a0"},
                                                                                            {"copy", "\u00a9"},
                                                                                            {"reg", "\u00ae"},
                                                                                            {"hellip", "\u2026"},
                                                                                            {"mdash", "\u2014"},
                                                                                            {"ndash", "\u2013"},
                                                                                            {"bull", "\u2022"}}};
  for (auto [n, v] : kNamed)
    if (n == name) return std::string(v);
  return std::nullopt;
}

std::string decodeEntities(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '&') {
      size_t semi = text.find(';', i + 1);
      if (semi != std::string_view::npos && semi - i <= 10) {
        if (auto v = entity(text.substr(i + 1, semi - i - 1))) {
          out += *v;
          i = semi;
          continue;
        }
      }
    }
    out += text[i];
  }
  return out;
}

struct Tag {
  std::string name;
  bool closing = false, selfClosing = false;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string attribute(std::string_view key) const {
    for (const auto& [k, v] : attributes)
      if (k == key) return v;
    return {};
  }
};

// Reads a tag from just after '<' to just after '>'; false for text that only looks
// like one.
bool readTag(std::string_view html, size_t& i, Tag& tag) {
  size_t j = i;
  if (j < html.size() && html[j] == '/') {
    tag.closing = true;
    j++;
  }
  size_t nameStart = j;
  while (j < html.size() && (std::isalnum(static_cast<unsigned char>(html[j])) || html[j] == '-')) j++;
  if (j == nameStart) return false;
  tag.name = plm_lowercase(html.substr(nameStart, j - nameStart));
  while (j < html.size() && html[j] != '>') {
    char c = html[j];
    if (c == '/') {
      tag.selfClosing = true;
      j++;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      j++;
      continue;
    }
    size_t keyStart = j;
    while (j < html.size() && html[j] != '=' && html[j] != '>' && html[j] != '/' &&
           !std::isspace(static_cast<unsigned char>(html[j])))
      j++;
    std::string key = plm_lowercase(html.substr(keyStart, j - keyStart));
    std::string value;
    while (j < html.size() && std::isspace(static_cast<unsigned char>(html[j]))) j++;
    if (j < html.size() && html[j] == '=') {
      j++;
      while (j < html.size() && std::isspace(static_cast<unsigned char>(html[j]))) j++;
      if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
        char quote = html[j++];
        size_t end = html.find(quote, j);
        if (end == std::string_view::npos) end = html.size();
        value = decodeEntities(html.substr(j, end - j));
        j = std::min(html.size(), end + 1);
      } else {
        size_t valueStart = j;
        while (j < html.size() && html[j] != '>' && !std::isspace(static_cast<unsigned char>(html[j]))) j++;
        value = decodeEntities(html.substr(valueStart, j - valueStart));
      }
    }
    if (!key.empty()) tag.attributes.emplace_back(std::move(key), std::move(value));
  }
  i = std::min(html.size(), j + 1);
  return true;
}

// The value of one property in a style attribute.
std::string styleProperty(std::string_view style, std::string_view property) {
  for (const std::string& declaration : plm_split(style, ";")) {
    size_t colon = declaration.find(':');
    if (colon == std::string::npos) continue;
    if (plm_lowercase(plm_trimBlanksView(std::string_view(declaration).substr(0, colon))) == property)
      return std::string(plm_trimBlanksView(std::string_view(declaration).substr(colon + 1)));
  }
  return {};
}

}  // namespace

std::optional<PLMRGBA> PLMUIParseCSSColor(std::string_view raw) {
  std::string value = plm_lowercase(plm_trimBlanksView(raw));
  if (value.empty()) return std::nullopt;
  if (value[0] == '#') {
    std::string hex = value.substr(1);
    if (hex.size() == 3 || hex.size() == 4) {
      std::string wide;
      for (char c : hex) wide += std::string(2, c);
      hex = wide;
    }
    if (hex.size() != 6 && hex.size() != 8) return std::nullopt;
    unsigned channels[4] = {0, 0, 0, 255};
    for (size_t k = 0; k < hex.size() / 2; k++) {
      auto [p, ec] = std::from_chars(hex.data() + 2 * k, hex.data() + 2 * k + 2, channels[k], 16);
      if (ec != std::errc() || p != hex.data() + 2 * k + 2) return std::nullopt;
    }
    return PLMRGBA{channels[0] / 255.0, channels[1] / 255.0, channels[2] / 255.0, channels[3] / 255.0};
  }
  if (value.rfind("rgb", 0) == 0) {
    size_t open = value.find('('), close = value.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    std::string inner = value.substr(open + 1, close - open - 1);
    for (char& c : inner)
      if (c == '/') c = ',';
    std::vector<double> parts;
    for (const std::string& part : plm_split(inner, inner.find(',') != std::string::npos ? "," : " ")) {
      std::string_view p = plm_trimBlanksView(part);
      if (p.empty()) continue;
      bool percent = p.back() == '%';
      if (percent) p.remove_suffix(1);
      double v = 0;
      auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
      if (ec != std::errc() || end != p.data() + p.size() || !std::isfinite(v)) return std::nullopt;
      parts.push_back(percent ? v / 100 * (parts.size() < 3 ? 255 : 1) : v);
    }
    if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
    auto channel = [](double v) { return std::clamp(v, 0.0, 255.0) / 255.0; };
    return PLMRGBA{channel(parts[0]), channel(parts[1]), channel(parts[2]),
                   parts.size() == 4 ? std::clamp(parts[3], 0.0, 1.0) : 1.0};
  }
  static constexpr std::array<std::pair<std::string_view, std::array<int, 3>>, 14> kNames = {{
      {"black", {0, 0, 0}},
      {"white", {255, 255, 255}},
      {"red", {255, 0, 0}},
      {"green", {0, 128, 0}},
      {"lime", {0, 255, 0}},
      {"blue", {0, 0, 255}},
      {"gray", {128, 128, 128}},
      {"grey", {128, 128, 128}},
      {"silver", {192, 192, 192}},
      {"orange", {255, 165, 0}},
      {"yellow", {255, 255, 0}},
      {"purple", {128, 0, 128}},
      {"navy", {0, 0, 128}},
      {"teal", {0, 128, 128}},
  }};
  for (const auto& [name, rgb] : kNames)
    if (name == value) return PLMRGBA{rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0, 1.0};
  if (value == "transparent") return PLMRGBA{0, 0, 0, 0};
  return std::nullopt;
}

namespace {

// The text style an opening tag gives its content, from the enclosing style.
Style styleForTag(Style s, const Tag& tag) {
  s.tag = tag.name;
  const std::string& n = tag.name;
  if (n == "b" || n == "strong" || n == "th" || (n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6'))
    s.bold = true;
  if (n == "i" || n == "em" || n == "cite" || n == "var") s.italic = true;
  if (n == "u" || n == "ins") s.underline = true;
  if (n == "s" || n == "strike" || n == "del") s.strike = true;
  if (n == "pre") s.pre = true;
  if (n == "h1") s.size = 24;
  if (n == "h2") s.size = 18;
  if (n == "h3") s.size = 14;
  if (n == "small") s.size = std::max(6.0, s.size - 2);
  if (n == "big") s.size = s.size + 2;
  if (n == "a") {
    s.link = tag.attribute("href");
    if (!s.link.empty()) {
      s.color = PLMRGBA{0, 0, 238 / 255.0, 1};
      s.underline = true;
    }
  }
  if (n == "font") {
    if (auto c = PLMUIParseCSSColor(tag.attribute("color"))) s.color = c;
  }
  std::string style = tag.attribute("style");
  if (!style.empty()) {
    if (auto c = PLMUIParseCSSColor(styleProperty(style, "color"))) s.color = c;
    std::string weight = styleProperty(style, "font-weight");
    if (weight == "bold" || weight == "bolder" || weight == "700" || weight == "800" || weight == "900") s.bold = true;
    if (styleProperty(style, "font-style") == "italic") s.italic = true;
    std::string size = styleProperty(style, "font-size");
    double px = 0;
    if (size.size() > 2 && size.ends_with("px")) {
      auto [p, ec] = std::from_chars(size.data(), size.data() + size.size() - 2, px);
      if (ec == std::errc() && px >= 1 && px <= 200) s.size = px;
    }
  }
  return s;
}

// Skips a comment, doctype or processing instruction that starts at i (just after
// '<'); false when none starts there.
bool skipMarkupDeclaration(std::string_view html, size_t& i) {
  if (html.substr(i, 3) == "!--") {
    size_t end = html.find("-->", i + 3);
    i = end == std::string_view::npos ? html.size() : end + 3;
    return true;
  }
  if (i < html.size() && (html[i] == '!' || html[i] == '?')) {
    size_t end = html.find('>', i);
    i = end == std::string_view::npos ? html.size() : end + 1;
    return true;
  }
  return false;
}

// Builds the attributed text while the markup is read, with the stack of open
// elements' styles.
class HTMLTextReader {
 public:
  HTMLTextReader() { stack_.back().color = PLMRGBA{0, 0, 0, 1}; }
  PLMUIAttributedString read(std::string_view html);

 private:
  void breakLine();
  PLMUITextAttributes attributes() const;
  void addText(std::string_view raw);
  void closeTag(const Tag& tag);
  void openTag(const Tag& tag);

  // Deeply nested markup is text past this depth: the stack stays bounded.
  static constexpr size_t kMaxDepth = 256;
  PLMUIAttributedString out_;
  std::vector<Style> stack_{Style{}};
  int skipping_ = 0;  // depth inside elements whose content is not text
  bool pendingSpace_ = false;
};

PLMUIAttributedString HTMLTextReader::read(std::string_view html) {
  size_t i = 0;
  while (i < html.size()) {
    size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) lt = html.size();
    if (lt > i) addText(html.substr(i, lt - i));
    if (lt >= html.size()) break;
    i = lt + 1;
    if (skipMarkupDeclaration(html, i)) continue;
    Tag tag;
    size_t at = i;
    if (!readTag(html, at, tag)) {
      addText("<");
      continue;
    }
    i = at;
    if (tag.closing)
      closeTag(tag);
    else
      openTag(tag);
  }
  return std::move(out_);
}

// A line break before a block unless the text is empty or already ends with one.
void HTMLTextReader::breakLine() {
  pendingSpace_ = false;
  const std::string& s = out_.string();
  if (!s.empty() && s.back() != '\n') out_.append("\n");
}

PLMUITextAttributes HTMLTextReader::attributes() const {
  const Style& s = stack_.back();
  PLMUITextAttributes a;
  auto font = PLMUIFont::systemFont(s.size, s.bold ? PLMUIFontWeight::Bold : PLMUIFontWeight::Regular);
  a.font = s.italic ? font->withTraits(true, s.bold) : font;
  if (s.color) a.foregroundColor = PLMUIColor::fixed(*s.color);
  a.underline = s.underline;
  a.strikethrough = s.strike;
  a.link = s.link;
  return a;
}

void HTMLTextReader::addText(std::string_view raw) {
  if (skipping_) return;
  std::string text = decodeEntities(raw);
  if (stack_.back().pre) {
    out_.append(text, attributes());
    return;
  }
  // White space collapses to one space, and none at the start of a line.
  std::string collapsed;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      pendingSpace_ = true;
      continue;
    }
    if (pendingSpace_) {
      const std::string& s = out_.string();
      bool lineStart = collapsed.empty() && (s.empty() || s.back() == '\n');
      if (!lineStart) collapsed += ' ';
      pendingSpace_ = false;
    }
    collapsed += c;
  }
  if (!collapsed.empty()) out_.append(collapsed, attributes());
}

// Closes the innermost open element of the tag's name, and the ones inside it.
void HTMLTextReader::closeTag(const Tag& tag) {
  if (isSkipped(tag.name)) {
    if (skipping_) skipping_--;
    return;
  }
  for (size_t k = stack_.size(); k-- > 1;) {
    if (stack_[k].tag != tag.name) continue;
    stack_.resize(k);
    if (isBlock(tag.name)) breakLine();
    break;
  }
}

void HTMLTextReader::openTag(const Tag& tag) {
  if (isSkipped(tag.name)) {
    if (!tag.selfClosing) skipping_++;
    return;
  }
  if (skipping_) return;
  if (tag.name == "br") {
    out_.append("\n", attributes());
    pendingSpace_ = false;
    return;
  }
  if (isBlock(tag.name)) breakLine();
  if (isVoid(tag.name) || tag.selfClosing || stack_.size() >= kMaxDepth) return;
  Style s = styleForTag(stack_.back(), tag);
  if (tag.name == "li") {
    stack_.push_back(s);
    out_.append("\u2022\t", attributes());
    return;
  }
  stack_.push_back(std::move(s));
}

}  // namespace

std::optional<PLMUIAttributedString> PLMUIAttributedStringFromHTML(std::string_view html) {
  if (!plm_isValidUTF8(html)) return std::nullopt;
  return HTMLTextReader().read(html);
}
