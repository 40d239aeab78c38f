#include "ui/screens/capture/PLMCapturedSessions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex>

#include "hub/PLMRequestRecords.h"
#include "platform/PLMFiles.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/screens/capture/PLMHTTPContent.h"

namespace PLMCapturedSessions {

namespace {

std::vector<std::string> visibleNames(const std::string& directory) {
  std::vector<std::string> out;
  if (auto names = PLMFiles::listDirectory(directory))
    for (auto& name : *names)
      if (!name.empty() && name[0] != '.') out.push_back(name);
  return out;
}

// Names compared as the platform's numeric comparison does: runs of digits by value.
bool numericLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit((unsigned char)a[i]) && std::isdigit((unsigned char)b[j])) {
      size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit((unsigned char)a[ei])) ei++;
      while (ej < b.size() && std::isdigit((unsigned char)b[ej])) ej++;
      std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
      nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return (unsigned char)a[i] < (unsigned char)b[j];
      i++;
      j++;
    }
  }
  return a.size() - i < b.size() - j;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// A body's text after decoding, in the header's charset (else ASCII); none when any
// step fails.
std::optional<std::string> bodyText(const std::optional<std::string>& bodyFile,
                                    const std::optional<std::string>& headers) {
  if (!headers || !bodyFile) return std::nullopt;
  auto stored = PLMFiles::readFile(*bodyFile);
  if (!stored) return std::nullopt;
  auto decoded = PLMHTTPContent::parseHTTPContent(stored, headers);
  if (!decoded) return std::nullopt;
  auto text = PLMHTTPContent::textInEncoding(plm_bytes(*decoded), PLMHTTPRecord::encodingFromContentType(*headers));
  if (!text) text = PLMHTTPContent::textInEncoding(plm_bytes(*decoded), "US-ASCII");
  return text;
}

bool contains(const std::optional<std::string>& text, const std::string& needle) {
  return text && text->find(needle) != std::string::npos;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\r' || text[i] == '\n') {
      out.push_back(current);
      current.clear();
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') i++;
    } else {
      current += text[i];
    }
  }
  out.push_back(current);
  return out;
}

}  // namespace

std::optional<std::string> utf8(const std::optional<PLMData>& bytes) {
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (!plm_isValidUTF8(text)) return std::nullopt;
  return text;
}

std::vector<std::string> sessionDirectories(const std::string& folder) {
  auto names = visibleNames(folder);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return numericLess(b, a); });
  std::vector<std::string> out;
  for (auto& name : names) {
    const std::string path = PLMFiles::joinPath(folder, name);
    if (!visibleNames(path).empty()) out.push_back(path);
  }
  return out;
}

std::vector<PLMHTTPRecord> loadRecords(const PLMRequestRecords& exchanges, const std::string& folder, bool imported) {
  const auto directories = sessionDirectories(folder);
  std::vector<PLMHTTPRecord> records;
  int64_t index = int64_t(directories.size());
  for (const auto& directory : directories) {
    PLMHTTPRecord record = exchanges.capturedExchange(directory);
    record.index = index--;
    if (auto head = utf8(record.requestHeaders))
      if (auto method = PLMHTTPRecord::methodFromRequest(*head)) record.requestMethod = method;
    if (imported) record.tag = PLMFiles::lastPathComponent(directory);
    records.push_back(std::move(record));
  }
  return records;
}

std::string indexText(int64_t index, size_t recordCount) {
  char text[32];
  std::snprintf(text, sizeof text,
                recordCount < 100    ? "%02lld"
                : recordCount < 1000 ? "%03lld"
                                     : "%04lld",
                static_cast<long long>(index));
  return text;
}

ContentLine contentLine(const std::optional<std::string>& responseHeaders, int64_t responseBodySize) {
  ContentLine line;
  if (!responseHeaders || responseHeaders->empty()) return line;
  const auto all = lines(*responseHeaders);
  bool hasStatus = false;
  static const std::regex kStatus("\\s\\d{1,}", std::regex::icase);
  std::smatch match;
  if (std::regex_search(all[0], match, kStatus)) {
    const std::string digits = plm_trimBlanks(match.str());
    const long long code = std::strtoll(digits.c_str(), nullptr, 10);
    if (code != 0) {
      line.text.append(std::to_string(code), {.font = PLMFontPanel::HTTPRecordFont(),
                                              .foregroundColor = PLMColorPanel::httpRecordSecondaryColor()});
      hasStatus = true;
    }
  }
  for (size_t i = 1; i < all.size(); i++) {
    const std::string& header = all[i];
    if (header.find(':') == std::string::npos || lower(header).rfind("content-type", 0) != 0) continue;
    if (lower(header).find("image") != std::string::npos) line.image = true;
    if (hasStatus) {
      const size_t colon = header.find(':');
      size_t end = header.find(';', colon);
      std::string value(plm_trimSpacesAndTabs(
          std::string_view(header).substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1)));
      if (!value.empty()) {
        line.text.append("  ", {.font = PLMFontPanel::markFont()});
        line.text.append(value, {.font = PLMFontPanel::HTTPRecordFont()});
        if (responseBodySize > 0) {
          line.text.append(" \u2022 ", {.font = PLMFontPanel::markFont()});
          line.text.append(PLMHTTPContent::sizeText(uint64_t(responseBodySize)),
                           {.font = PLMFontPanel::HTTPRecordFont()});
        }
      }
    }
    break;
  }
  return line;
}

std::vector<PLMHTTPRecord> filterRecords(const std::vector<PLMHTTPRecord>& records, const SearchOptions& options) {
  auto text = [&](int field) -> std::string {
    auto it = options.find(field);
    return it == options.end() ? std::string() : it->second;
  };
  std::vector<PLMHTTPRecord> result = records;
  auto keep = [&](auto pass) {
    std::vector<PLMHTTPRecord> kept;
    for (auto& r : result)
      if (pass(r)) kept.push_back(std::move(r));
    result = std::move(kept);
  };
  if (auto url = text(1); !url.empty())
    keep([&](const PLMHTTPRecord& r) {
      return r.absoluteURL && lower(*r.absoluteURL).find(lower(url)) != std::string::npos;
    });
  if (auto needle = text(2); !needle.empty())
    keep([&](const PLMHTTPRecord& r) { return contains(utf8(r.requestHeaders), needle); });
  if (auto needle = text(4); !needle.empty())
    keep([&](const PLMHTTPRecord& r) { return contains(utf8(r.responseHeaders), needle); });
  if (auto needle = text(3); !needle.empty())
    keep([&](const PLMHTTPRecord& r) {
      return contains(bodyText(r.requestBodyFileURL, utf8(r.requestHeaders)), needle);
    });
  if (auto needle = text(5); !needle.empty())
    keep([&](const PLMHTTPRecord& r) {
      auto headers = PLMHTTPContent::headerText(r.responseHeaders);
      if (!headers) return false;
      return contains(bodyText(r.responseBodyFileURL, PLMHTTPContent::trimmed(*headers)), needle);
    });
  return result;
}

}  // namespace PLMCapturedSessions
