#pragma once
// Letter case of protocol tokens (header names, media types, schemes, keywords): only
// A-Z and a-z fold, byte by byte, so a non-ASCII byte never equals another one and
// nothing allocates. Texts meant for people use plm_equalsIgnoringCase (Unicode).
// Also the trim of ASCII blanks and line breaks around a typed token.
#include <string>
#include <string_view>

constexpr char plm_asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// A copy with A-Z folded to a-z; every other byte as it was.
inline std::string plm_asciiLowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = plm_asciiLower(c);
  return out;
}

constexpr bool plm_equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (plm_asciiLower(a[i]) != plm_asciiLower(b[i])) return false;
  return true;
}

constexpr bool plm_startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && plm_equalsIgnoringASCIICase(text.substr(0, prefix.size()), prefix);
}

constexpr bool plm_containsIgnoringASCIICase(std::string_view text, std::string_view needle) {
  for (size_t at = 0; at + needle.size() <= text.size(); at++)
    if (plm_equalsIgnoringASCIICase(text.substr(at, needle.size()), needle)) return true;
  return false;
}

// The text without ASCII spaces, tabs and line breaks at either end (what a typed field
// may carry around a token).
constexpr std::string_view plm_trimASCIIWhitespace(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}
