#include <stdlib.h>

#include <cstdio>
#include <vector>

#include "platform/PLMStrings.h"

namespace {

std::string randomString(size_t length, std::string_view alphabet) {
  std::string out(length, '\0');
  for (auto& c : out) c = alphabet[arc4random_uniform(static_cast<uint32_t>(alphabet.size()))];
  return out;
}

// One element of a pattern segment; each consumes exactly one text character.
struct Element {
  enum Kind { Literal, Any, Set } kind = Literal;
  char literal = 0;
  bool negated = false;
  std::vector<std::pair<char, char>> ranges;  // inclusive, low <= high

  bool matches(char c) const {
    switch (kind) {
      case Literal:
        return c == literal;
      case Any:
        return true;
      case Set: {
        bool in = false;
        for (auto& r : ranges)
          if (c >= r.first && c <= r.second) in = true;
        return in != negated;
      }
    }
    return false;
  }
};

using Segment = std::vector<Element>;

// Cuts the pattern at its stars. False for the malformed patterns that never match.
bool parsePattern(std::string_view p, std::vector<Segment>* segments, bool* endsWithStar, bool* hasStar) {
  segments->assign(1, Segment());
  *endsWithStar = *hasStar = false;
  size_t i = 0, n = p.size();
  while (i < n) {
    char c = p[i];
    *endsWithStar = false;
    if (c == '*') {
      *hasStar = *endsWithStar = true;
      if (!segments->back().empty() || segments->size() == 1) segments->push_back(Segment());
      while (i < n && p[i] == '*') i++;  // consecutive stars count as one
      continue;
    }
    Element e;
    if (c == '?') {
      e.kind = Element::Any;
      i++;
    } else if (c == '\\') {
      if (i + 1 >= n) return false;
      e.literal = p[i + 1];
      i += 2;
    } else if (c == '[') {
      e.kind = Element::Set;
      i++;
      if (i < n && p[i] == '^') {
        e.negated = true;
        i++;
      }
      bool closed = false;
      while (i < n) {
        char lo = p[i];
        if (lo == ']') {
          closed = true;
          i++;
          break;
        }
        if (lo == '\\') {
          if (i + 1 >= n) return false;
          lo = p[++i];
        }
        i++;
        char hi = lo;
        if (i + 1 < n && p[i] == '-' && p[i + 1] != ']') {
          hi = p[i + 1];
          i += 2;
          if (hi == '\\') {
            if (i >= n) return false;
            hi = p[i++];
          }
        } else if (i + 1 < n && p[i] == '-' && p[i + 1] == ']') {
          return false;  // a range ending in "]"
        }
        e.ranges.emplace_back(std::min(lo, hi), std::max(lo, hi));
      }
      if (!closed) return false;
    } else {
      e.literal = c;
      i++;
    }
    segments->back().push_back(std::move(e));
  }
  return true;
}

bool segmentMatchesAt(const Segment& s, std::string_view text, size_t at) {
  if (s.size() > text.size() - at) return false;
  for (size_t k = 0; k < s.size(); k++)
    if (!s[k].matches(text[at + k])) return false;
  return true;
}

}  // namespace

std::string plm_randomAlphanumericStringWithLength(size_t length) {
  return randomString(length, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
}

std::string plm_randomLowercaseAlphanumericStringWithLength(size_t length) {
  return randomString(length, "abcdefghijklmnopqrstuvwxyz0123456789");
}

std::string plm_stringFromByteCount(int64_t count) {
  char buf[64];
  if (count < 1024) {
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(count));
    return buf;
  }
  static const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(count) / 1024.0;
  int unit = 0;
  while (value >= 1024.0 && unit < 4) {
    value /= 1024.0;
    unit++;
  }
  const char* format = value >= 100 ? "%.0f %s" : value >= 10 ? "%.1f %s" : "%.2f %s";
  std::snprintf(buf, sizeof buf, format, value, kUnits[unit]);
  return buf;
}

bool plm_likeWildcard(std::string_view text, std::string_view pattern) {
  if (!plm_isASCII(text) || !plm_isASCII(pattern)) return false;
  std::vector<Segment> segments;
  bool endsWithStar, hasStar;
  if (!parsePattern(pattern, &segments, &endsWithStar, &hasStar)) return false;
  if (!hasStar) return segments[0].size() == text.size() && segmentMatchesAt(segments[0], text, 0);

  // The head is anchored at the start, the tail (unless a star ends the pattern) at
  // the end, and every segment between takes its first match scanning forward.
  const Segment& head = segments.front();
  if (!segmentMatchesAt(head, text, 0)) return false;
  size_t cursor = head.size();
  size_t middleEnd = endsWithStar ? segments.size() : segments.size() - 1;
  for (size_t s = 1; s < middleEnd; s++) {
    const Segment& seg = segments[s];
    bool found = false;
    for (size_t at = cursor; at + seg.size() <= text.size(); at++) {
      if (segmentMatchesAt(seg, text, at)) {
        cursor = at + seg.size();
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  if (endsWithStar) return true;
  const Segment& tail = segments.back();
  if (tail.size() > text.size() - cursor) return false;
  return segmentMatchesAt(tail, text, text.size() - tail.size());
}
