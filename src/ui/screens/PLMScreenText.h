#pragma once
// Small text and list helpers several screens share.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

// ASCII letters upper-cased, every other byte kept (section titles, built-in names).
inline std::string plm_asciiUppercased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Whether `names` holds `name` exactly.
inline bool plm_holdsName(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}
