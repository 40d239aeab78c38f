#include "ui/kit/PLMHighlightingTextView.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <algorithm>

#include "platform/PLMLog.h"

struct PLMHighlightingTextView::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
  PLMUITextAttributes attributes;
};

PLMHighlightingTextView::PLMHighlightingTextView() {
  lineNumberFont_ = PLMUIFont::monospacedDigitSystemFont(11);
  lineNumberColor_ = PLMUIColor::systemGrayColor();
}

PLMHighlightingTextView::~PLMHighlightingTextView() = default;

void PLMHighlightingTextView::setTokens(const std::vector<PLMHighlightToken>& tokens) {
  tokens_.clear();
  names_.clear();
  for (const auto& t : tokens) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(t.pattern), UREGEX_CASE_INSENSITIVE, where, status));
    if (U_FAILURE(status) || !p) {
      PLMLogError("[PLMHighlightingTextView] token {} does not compile: {}", t.name, u_errorName(status));
      continue;
    }
    tokens_.push_back(std::make_unique<Compiled>(Compiled{std::move(p), t.attributes}));
    names_.push_back(t.name);
  }
  refresh();
}

void PLMHighlightingTextView::setSectionImages(std::vector<std::pair<std::string, std::string>> images) {
  sectionImages_ = std::move(images);
  updateGutter();
}

void PLMHighlightingTextView::setVerticalOffset(double offset) {
  verticalOffset_ = offset;
  updateGutter();
}

void PLMHighlightingTextView::setGutterWidth(double width) {
  gutterWidth_ = width;
  updateGutter();
}

void PLMHighlightingTextView::setLineNumberFont(PLMUIFontPtr font) {
  lineNumberFont_ = std::move(font);
  updateGutter();
}

void PLMHighlightingTextView::setLineNumberColor(PLMUIColorPtr color) {
  lineNumberColor_ = std::move(color);
  updateGutter();
}

PLMUIAttributedString PLMHighlightingTextView::highlighted(const std::string& text,
                                                           const PLMUITextAttributes& base) const {
  PLMUIAttributedString out(text, base);
  UErrorCode status = U_ZERO_ERROR;
  // Matched on the UTF-8 text itself, so match positions are byte offsets.
  UText* input = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return out;
  for (const auto& token : tokens_) {
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(token->pattern->matcher(status));
    if (U_FAILURE(status)) continue;
    m->reset(input);
    while (m->find(status) && U_SUCCESS(status)) {
      int64_t start = m->start64(status), end = m->end64(status);
      if (U_FAILURE(status)) break;
      if (end > start)
        out.addAttributes(static_cast<size_t>(start), static_cast<size_t>(end - start), token->attributes);
    }
  }
  utext_close(input);
  return out;
}

void PLMHighlightingTextView::textDidChange() {
  refresh();
}

void PLMHighlightingTextView::refresh() {
  PLMUITextAttributes base;
  base.font = font();
  base.foregroundColor = textColor();
  auto selection = selectedRange();
  setAttributedText(highlighted(text(), base));
  setSelectedRange(selection.first, selection.second);
  updateGutter();
}

void PLMHighlightingTextView::updateGutter() {
  const std::string& all = text();
  bool offsetSet = verticalOffset_ != 0;
  std::vector<GutterItem> items;
  const auto paragraphs = paragraphMetrics();
  for (size_t number = 1; number <= paragraphs.size(); ++number) {
    const auto& p = paragraphs[number - 1];
    const size_t start = p.start, stop = p.end;
    const size_t end = stop == all.size() ? std::string::npos : stop;
    GutterItem item;
    item.label = std::to_string(number);
    // The first line's height as laid out: its tallest font and the spacing before it.
    const double height = p.lineHeight + p.spacingBefore;
    size_t characters = (end == std::string::npos ? stop : stop + 1) - start;
    if (offsetSet && characters > 3 && height > 20) {
      std::string_view line(all.data() + start, stop - start);
      size_t a = line.find_first_not_of(" \t\r\n"), b = line.find_last_not_of(" \t\r\n");
      std::string_view trimmed = a == std::string_view::npos ? std::string_view{} : line.substr(a, b - a + 1);
      for (const auto& [header, name] : sectionImages_) {
        if (trimmed != header) continue;
        if (auto image = PLMUIImage::named(name)) {
          item.image = image;
          if (start == 0) {
            item.dy = -2;
            item.dh = 4;
          }
        }
        break;
      }
    }
    items.push_back(std::move(item));
  }
  setGutter(gutterWidth_, std::move(items), lineNumberColor_,
            offsetSet ? PLMUIFont::monospacedSystemFont(13) : lineNumberFont_);
}
