#include "routing/PLMLikePattern.h"

#include <cstdint>
#include <vector>

#include "platform/PLMStrings.h"

namespace {

// The bits a lead byte from 0xF8 gives its character, as SQLite's reader takes them:
// 0xF8-0xFB their low two bits, 0xFC and 0xFD their low bit, 0xFE and 0xFF none.
constexpr uint8_t kLongLeadBits[8] = {0, 1, 2, 3, 0, 1, 0, 0};

// One character at `i`, advancing `i`. Lead bytes from 0xC0 take every following
// continuation byte; results that are overlong, surrogates or U+FFFE/U+FFFF read as
// U+FFFD, like SQLite's reader.
uint32_t nextCharacter(std::string_view text, size_t& i) {
  uint32_t c = static_cast<uint8_t>(text[i++]);
  if (c < 0xC0) return c;
  if (c < 0xE0) {
    c &= 0x1F;
  } else if (c < 0xF0) {
    c &= 0x0F;
  } else if (c < 0xF8) {
    c &= 0x07;
  } else {
    c = kLongLeadBits[c - 0xF8];
  }
  while (i < text.size() && (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) {
    c = (c << 6) + (static_cast<uint8_t>(text[i++]) & 0x3F);
  }
  if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
  return c;
}

std::vector<uint32_t> characters(std::string_view text) {
  std::vector<uint32_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) out.push_back(nextCharacter(text, i));
  return out;
}

// Glob matching with one backtrack point: the last "%" seen. Linear in the common
// case and never worse than subject length times pattern length.
template <class Text>
bool globMatch(const Text& s, const Text& p) {
  size_t si = 0, pi = 0, starP = SIZE_MAX, starS = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '%') {
      starP = pi++;
      starS = si;
    } else if (pi < p.size() && (p[pi] == '_' || p[pi] == s[si])) {
      pi++;
      si++;
    } else if (starP != SIZE_MAX) {
      pi = starP + 1;
      si = ++starS;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '%') pi++;
  return pi == p.size();
}

}  // namespace

bool PLMLikePattern::matches(std::string_view subject, std::string_view pattern) {
  // SQLite reads both operands of LIKE as zero-terminated texts.
  subject = subject.substr(0, subject.find('\0'));
  pattern = pattern.substr(0, pattern.find('\0'));
  // ASCII on both sides (the usual host names and user agents): bytes are characters.
  if (plm_isASCII(subject) && plm_isASCII(pattern)) return globMatch(subject, pattern);
  return globMatch(characters(subject), characters(pattern));
}

std::string_view PLMLikePattern::requiredLiteral(std::string_view pattern) {
  pattern = pattern.substr(0, pattern.find('\0'));
  std::string_view best;
  size_t start = 0;
  for (size_t i = 0; i <= pattern.size(); i++) {
    bool literal =
        i < pattern.size() && pattern[i] != '%' && pattern[i] != '_' && static_cast<uint8_t>(pattern[i]) < 0x80;
    if (literal) continue;
    if (i - start > best.size()) best = pattern.substr(start, i - start);
    start = i + 1;
  }
  return best;
}
