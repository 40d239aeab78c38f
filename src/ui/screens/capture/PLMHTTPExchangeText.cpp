#include "ui/screens/capture/PLMHTTPExchangeText.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "foundation/PLMHTTPRecord.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/screens/capture/PLMHTTPContent.h"

namespace PLMHTTPExchangeText {

namespace {

// Lines split at CR LF or LF.
std::vector<std::string> headerLines(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t at = text.find('\n', from);
    std::string line = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

PLMUIAttributedString head(const std::string& headers, bool request) {
  PLMUIAttributedString out;
  const auto font = PLMFontPanel::HTTPRecordFont();
  const auto text = PLMColorPanel::textColor();
  const auto primary = PLMColorPanel::httpRecordPrimaryColor();
  const auto secondary = PLMColorPanel::httpRecordSecondaryColor();
  const auto lines = headerLines(headers);
  if (const size_t blank = lines[0].find(' '); blank != std::string::npos) {
    out.append(lines[0].substr(0, blank + 1), {.font = font, .foregroundColor = request ? secondary : text});
    out.append(lines[0].substr(blank + 1), {.font = font, .foregroundColor = request ? text : secondary});
  }
  for (size_t i = 1; i < lines.size(); i++) {
    const size_t colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    out.append("\n");
    out.append(lines[i].substr(0, colon + 1), {.font = font, .foregroundColor = primary});
    if (colon + 1 < lines[i].size()) out.append(lines[i].substr(colon + 1), {.font = font, .foregroundColor = text});
  }
  return out;
}

}  // namespace

PLMUIAttributedString url(const std::string& url) {
  return PLMUIAttributedString(url,
                               {.font = PLMFontPanel::HTTPRecordFont(), .foregroundColor = PLMColorPanel::textColor()});
}

PLMUIAttributedString requestHead(const std::string& headers) {
  return head(headers, true);
}

PLMUIAttributedString responseHead(const std::string& headers) {
  return head(headers, false);
}

std::optional<std::string> prettyJSON(const std::string& text) {
  auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) return std::nullopt;
  return parsed.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string hex(PLMBytes bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::optional<std::string> decodedBody(const std::optional<PLMData>& stored,
                                       const std::optional<std::string>& headers) {
  auto decoded = PLMHTTPContent::parseHTTPContent(stored, headers);
  if (!decoded || decoded->empty()) return std::nullopt;
  if (auto json = prettyJSON(std::string(decoded->begin(), decoded->end()))) return json;
  auto text = PLMHTTPContent::textInEncoding(plm_bytes(*decoded), PLMHTTPRecord::encodingFromContentType(headers));
  if (!text) text = PLMHTTPContent::textInEncoding(plm_bytes(*decoded), "US-ASCII");
  return text;
}

std::string dump(const Dump& e) {
  std::string text = PLMHTTPRecord::methodFromRequest(e.requestHeaders).value_or("") + " " + e.absoluteURL + "\n\n{\n";
  const auto fields = PLMHTTPRecord::extractHeadersFromRequest(e.requestHeaders).value_or(PLMHTTPHeaderFields{});
  for (size_t i = 0; i < fields.size(); i++)
    text += "'" + fields[i].first + "' : '" + fields[i].second + "'" + (i + 1 < fields.size() ? ",\n" : "\n");
  text += "}\n\n";
  if (e.requestBody) text += *e.requestBody + "\n\n";
  if (e.responseHeaders && !e.responseHeaders->empty()) text += "\n\n\n\n" + *e.responseHeaders + "\n\n";
  if (e.responseBody) text += *e.responseBody + "\n\n";
  return text;
}

}  // namespace PLMHTTPExchangeText
