#include "ui/screens/viewers/PLMLogText.h"

#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

namespace PLMLogText {

size_t countLines(std::string_view text) {
  size_t lines = 0;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines++;
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') i++;
    }
  }
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') lines++;
  return lines;
}

std::string firstLines(std::string_view text, size_t n) {
  size_t lines = 0;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    if (++lines == n) return std::string(text.substr(0, i));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') i++;
  }
  return std::string(text);
}

size_t tailStart(std::string_view bytes, size_t lines) {
  size_t start = bytes.size(), end = bytes.size();
  for (size_t found = 0; found < lines && end > 0; found++) {
    const size_t at = bytes.rfind('\n', end - 1);
    if (at == std::string_view::npos) break;
    start = at;
    end = at;
  }
  return start;
}

std::vector<Match> searchBytes(std::string_view bytes, std::string_view needle, size_t limit) {
  std::vector<Match> found;
  if (needle.empty() || limit == 0) return found;
  const std::string lowered = plm_lowercase(needle);
  // Lines from the end: each runs from after one "\n" to its own "\n" (or the end).
  size_t end = bytes.size();
  while (end > 0 && found.size() < limit) {
    const size_t previous = end >= 2 ? bytes.rfind('\n', end - 2) : std::string_view::npos;
    const size_t begin = previous == std::string_view::npos ? 0 : previous + 1;
    const std::string_view line = bytes.substr(begin, end - begin);
    end = begin;
    if (line.empty() || !plm_isValidUTF8(line)) continue;
    const std::string lower = plm_lowercase(line);
    const size_t at = lower.find(lowered);
    // Case folding keeps the length of the texts a log holds; a change of length makes
    // the offset unsure, so the mark then covers the line.
    if (at == std::string::npos) continue;
    Match m{std::string(line), at, lowered.size()};
    if (lower.size() != line.size()) m = {std::string(line), 0, line.size()};
    found.push_back(std::move(m));
  }
  return {found.rbegin(), found.rend()};
}

}  // namespace PLMLogText
