#include "ui/platform/PLMUIAttributedString.h"

#include <algorithm>

#include "ui/platform/PLMUINodeEncoding.h"

PLMUIAttributedString::PLMUIAttributedString(std::string text, PLMUITextAttributes attributes)
    : text_(std::move(text)) {
  if (!text_.empty()) runs_.push_back({0, text_.size(), std::move(attributes)});
}

PLMUIAttributedString PLMUIAttributedString::attachment(PLMUIImagePtr image, PLMRect bounds) {
  PLMUITextAttributes a;
  a.attachment = std::move(image);
  a.attachmentBounds = bounds;
  return PLMUIAttributedString("\xEF\xBF\xBC", a);
}

PLMUIAttributedString PLMUIAttributedString::withRuns(std::string text, std::vector<Run> runs) {
  PLMUIAttributedString out;
  out.text_ = std::move(text);
  out.runs_ = std::move(runs);
  out.normalise();
  return out;
}

void PLMUIAttributedString::append(const PLMUIAttributedString& other) {
  size_t base = text_.size();
  text_ += other.text_;
  for (Run r : other.runs_) {
    r.start += base;
    runs_.push_back(std::move(r));
  }
  normalise();
}

void PLMUIAttributedString::append(const std::string& text, const PLMUITextAttributes& attributes) {
  append(PLMUIAttributedString(text, attributes));
}

namespace {
// Overlays the set members of `over` on `base`.
PLMUITextAttributes merged(PLMUITextAttributes base, const PLMUITextAttributes& over) {
  if (over.font) base.font = over.font;
  if (over.foregroundColor) base.foregroundColor = over.foregroundColor;
  if (over.backgroundColor) base.backgroundColor = over.backgroundColor;
  if (over.paragraphSpacingBefore) base.paragraphSpacingBefore = over.paragraphSpacingBefore;
  if (over.lineSpacing) base.lineSpacing = over.lineSpacing;
  if (over.attachment) {
    base.attachment = over.attachment;
    base.attachmentBounds = over.attachmentBounds;
  }
  if (!over.link.empty()) base.link = over.link;
  base.underline = base.underline || over.underline;
  base.strikethrough = base.strikethrough || over.strikethrough;
  return base;
}
bool sameAttributes(const PLMUITextAttributes& a, const PLMUITextAttributes& b) {
  auto sameFont = a.font == b.font || (a.font && b.font && *a.font == *b.font);
  return sameFont && a.foregroundColor == b.foregroundColor && a.backgroundColor == b.backgroundColor &&
         a.paragraphSpacingBefore == b.paragraphSpacingBefore && a.lineSpacing == b.lineSpacing &&
         a.attachment == b.attachment && a.link == b.link && a.underline == b.underline &&
         a.strikethrough == b.strikethrough;
}
}  // namespace

void PLMUIAttributedString::addAttributes(size_t start, size_t length, const PLMUITextAttributes& attributes) {
  if (start >= text_.size() || length == 0) return;
  size_t end = std::min(text_.size(), start + length);
  // Cut the text at every run edge and at the range's edges; each piece takes the
  // attributes of the run over it, with the new ones overlaid inside the range.
  std::vector<size_t> cuts = {0, text_.size(), start, end};
  for (const Run& r : runs_) {
    cuts.push_back(r.start);
    cuts.push_back(r.start + r.length);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<Run> out;
  for (size_t i = 0; i + 1 < cuts.size(); i++) {
    size_t s = cuts[i], e = cuts[i + 1];
    PLMUITextAttributes a = attributesAt(s);
    if (s >= start && e <= end) a = merged(a, attributes);
    out.push_back({s, e - s, a});
  }
  runs_ = std::move(out);
  normalise();
}

void PLMUIAttributedString::normalise() {
  std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.start < b.start; });
  std::vector<Run> out;
  for (Run& r : runs_) {
    if (r.length == 0) continue;
    if (!out.empty() && out.back().start + out.back().length == r.start &&
        sameAttributes(out.back().attributes, r.attributes))
      out.back().length += r.length;
    else
      out.push_back(std::move(r));
  }
  runs_ = std::move(out);
}

PLMUITextAttributes PLMUIAttributedString::attributesAt(size_t offset) const {
  for (const Run& r : runs_)
    if (offset >= r.start && offset < r.start + r.length) return r.attributes;
  return {};
}

bool PLMUIAttributedString::operator==(const PLMUIAttributedString& o) const {
  if (text_ != o.text_ || runs_.size() != o.runs_.size()) return false;
  for (size_t i = 0; i < runs_.size(); i++)
    if (runs_[i].start != o.runs_[i].start || runs_[i].length != o.runs_[i].length ||
        !sameAttributes(runs_[i].attributes, o.runs_[i].attributes))
      return false;
  return true;
}

PLMValue PLMUIAttributedString::encode() const {
  PLMArray out;
  size_t at = 0;
  auto plain = [&](size_t s, size_t e) {
    if (e <= s) return;
    PLMDictionary d;
    d["t"] = text_.substr(s, e - s);
    out.push_back(d);
  };
  for (const Run& r : runs_) {
    plain(at, r.start);
    PLMDictionary d;
    d["t"] = text_.substr(r.start, r.length);
    const auto& a = r.attributes;
    if (a.font) d["font"] = PLMUIEncodeFont(a.font);
    if (a.foregroundColor) d["color"] = PLMUIEncodeColor(a.foregroundColor);
    if (a.backgroundColor) d["bg"] = PLMUIEncodeColor(a.backgroundColor);
    if (a.paragraphSpacingBefore) d["psb"] = *a.paragraphSpacingBefore;
    if (a.attachment) {
      d["img"] = PLMUIEncodeImage(a.attachment);
      d["ab"] = PLMArray{a.attachmentBounds.minX(), a.attachmentBounds.minY(), a.attachmentBounds.width(),
                         a.attachmentBounds.height()};
    }
    if (!a.link.empty()) d["link"] = a.link;
    if (a.underline) d["u"] = true;
    if (a.strikethrough) d["s"] = true;
    out.push_back(d);
    at = r.start + r.length;
  }
  plain(at, text_.size());
  return out;
}
