#include "ui/screens/capture/PLMHARExport.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "foundation/PLMDateFormatter.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMRequestRecords.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"
#include "ui/screens/capture/PLMHTTPContent.h"

namespace PLMHARExport {
namespace {

using json = nlohmann::ordered_json;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

std::vector<std::string> splitExactly(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(separator, from);
    if (at == std::string::npos) {
      parts.push_back(text.substr(from));
      return parts;
    }
    parts.push_back(text.substr(from, at - from));
    from = at + separator.size();
  }
}

json headersOf(const std::vector<std::string>& lines) {
  json out = json::array();
  for (size_t i = 1; i < lines.size(); i++) {
    if (lines[i].empty()) break;
    const size_t colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    out.push_back({{"name", lines[i].substr(0, colon)},
                   {"value", std::string(plm_trimSpacesAndTabs(std::string_view(lines[i]).substr(colon + 1)))}});
  }
  return out;
}

int64_t leadingDigits(const std::string& text) {
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    if (value > 100000000) break;
    value = value * 10 + (c - '0');
  }
  return value;
}

// mimeType, text and (for Base64) encoding of a decoded body; none for no body.
std::optional<json> bodyMembers(const std::optional<PLMData>& stored, const std::optional<std::string>& headers,
                                Decoding decoding) {
  std::optional<PLMData> bytes = stored;
  if (bytes && headers)
    bytes = decoding == Decoding::Display ? PLMHTTPContent::parseHTTPContent(bytes, headers)
                                          : PLMHTTPContent::parseHTTPBodyContent(bytes, headers);
  if (!bytes || bytes->empty()) return std::nullopt;
  const auto type = extractContentTypeFromHeaders(headers);
  json members{{"mimeType", type.value_or("application/octet-stream")}};
  if (isTextBasedContentType(type)) {
    auto text = PLMHTTPContent::textInEncoding(plm_bytes(*bytes), "UTF-8");
    if (!text) text = PLMHTTPContent::textInEncoding(plm_bytes(*bytes), "ISO-8859-1");
    members["text"] = text.value_or("");
  } else {
    members["text"] = plm_base64Encode(std::span<const uint8_t>(bytes->data(), bytes->size()));
    members["encoding"] = "base64";
  }
  members["size"] = int64_t(bytes->size());
  return members;
}

json entryOf(const Exchange& e, Decoding decoding, PLMDate now) {
  const auto requestText = PLMHTTPContent::headerText(e.requestHeaders);
  const auto responseText = PLMHTTPContent::headerText(e.responseHeaders);
  const auto requestLines = requestText ? splitExactly(*requestText, "\r\n") : std::vector<std::string>{};
  const auto responseLines = responseText ? splitExactly(*responseText, "\r\n") : std::vector<std::string>{};

  std::string method = "GET", requestVersion = "HTTP/1.1";
  if (!requestLines.empty())
    if (auto parts = splitExactly(requestLines[0], " "); parts.size() >= 3) {
      method = parts[0];
      requestVersion = parts[2];
    }
  json request{{"method", method},
               {"url", e.absoluteURL.value_or("")},
               {"httpVersion", requestVersion},
               {"headers", headersOf(requestLines)},
               {"queryString", json::array()}};
  if (auto body = bodyMembers(e.requestBody, requestText, decoding)) {
    const int64_t size = (*body)["size"];
    body->erase("size");
    request["postData"] = *body;
    request["bodySize"] = size;
  } else {
    request["bodySize"] = 0;
  }
  request["headersSize"] = int64_t(e.requestHeaders ? e.requestHeaders->size() : 0);

  int64_t status = 0;
  std::string statusText, responseVersion = requestVersion;
  if (!responseLines.empty())
    if (auto parts = splitExactly(responseLines[0], " "); parts.size() >= 3) {
      responseVersion = parts[0];
      status = leadingDigits(parts[1]);
      for (size_t i = 2; i < parts.size(); i++) statusText += (i > 2 ? " " : "") + parts[i];
    }
  json content = bodyMembers(e.responseBody, responseText, decoding)
                     .value_or(json{{"mimeType", "text/plain"}, {"text", ""}, {"size", 0}});
  json response{{"status", status},
                {"statusText", statusText},
                {"httpVersion", responseVersion},
                {"headers", headersOf(responseLines)},
                {"content", content},
                {"bodySize", e.responseBodySize},
                {"headersSize", int64_t(e.responseHeaders ? e.responseHeaders->size() : 0)},
                {"redirectURL", ""}};
  return json{{"startedDateTime", startedDateTime(e.requestDate.value_or(now))},
              {"time", -1},
              {"request", request},
              {"response", response},
              {"cache", json::object()},
              {"timings", {{"send", -1}, {"wait", -1}, {"receive", -1}}}};
}

}  // namespace

Exchange exchangeOfRecord(const PLMHTTPRecord& record) {
  Exchange e{.absoluteURL = record.absoluteURL,
             .requestDate = record.requestDate,
             .requestHeaders = record.requestHeaders,
             .responseHeaders = record.responseHeaders,
             .responseBodySize = record.responseBodySize};
  if (record.requestBodyFileURL) e.requestBody = PLMFiles::readFile(*record.requestBodyFileURL);
  if (record.responseBodyFileURL) e.responseBody = PLMFiles::readFile(*record.responseBodyFileURL);
  return e;
}

Exchange exchangeOfFavorite(const PLMReplayHTTPRecord& record) {
  return Exchange{.absoluteURL = record.absoluteURLString,
                  .requestHeaders = record.requestHeader,
                  .requestBody = record.requestBody,
                  .responseHeaders = record.responseHeader,
                  .responseBody = record.responseBody,
                  .responseBodySize = int64_t(record.responseBody ? record.responseBody->size() : 0)};
}

std::string fileForFavorites() {
  // The single export's name with "favorites-" after the program's name.
  const std::string single = PLMHTTPRecord().defaultURLForExportHar();
  const std::string name = PLMFiles::lastPathComponent(single);
  return PLMFiles::joinPath(PLMFiles::deletingLastPathComponent(single),
                            "pellumo-favorites-" + name.substr(std::string("pellumo-").size()));
}

std::optional<std::string> extractContentTypeFromHeaders(const std::optional<std::string>& headers) {
  if (!headers) return std::nullopt;
  const std::string low = lower(*headers);
  const std::string key = "\r\ncontent-type:";
  const size_t at = low.find(key);
  if (at == std::string::npos) return std::nullopt;
  const size_t from = at + key.size();
  const size_t to = headers->find("\r\n", from);
  std::string value(plm_trimSpacesAndTabs(
      std::string_view(*headers).substr(from, to == std::string::npos ? std::string::npos : to - from)));
  if (auto semicolon = value.find(';'); semicolon != std::string::npos) value.resize(semicolon);
  return std::string(plm_trimSpacesAndTabs(value));
}

bool isTextBasedContentType(const std::optional<std::string>& type) {
  if (!type || type->empty()) return false;
  static const char* const kTextTypes[] = {
      "text/",
      "application/json",
      "application/xml",
      "application/javascript",
      "application/ecmascript",
      "application/x-javascript",
      "application/x-www-form-urlencoded",
      "application/ld+json",
      "application/xhtml+xml",
      "application/atom+xml",
      "application/rss+xml",
      "application/sql",
      "application/graphql",
  };
  const std::string low = lower(*type);
  for (const char* prefix : kTextTypes)
    if (low.rfind(prefix, 0) == 0) return true;
  return low.find("+xml") != std::string::npos || low.find("+json") != std::string::npos;
}

std::string startedDateTime(PLMDate date) {
  static const PLMDateFormatter formatter("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'", "en_US_POSIX", "UTC");
  return formatter.stringFromDate(date);
}

std::string documentOf(const std::vector<Exchange>& exchanges, Decoding decoding, PLMDate now) {
  json entries = json::array();
  for (const auto& e : exchanges) entries.push_back(entryOf(e, decoding, now));
  json document{{"log",
                 {{"version", "1.2"},
                  {"creator", {{"name", "Pellumo"}, {"version", PLMSystemInfo::shortVersionString()}}},
                  {"entries", entries}}}};
  return document.dump(2, ' ', false, json::error_handler_t::replace);
}

std::vector<Exchange> exchangesOfFolder(const std::string& folder, const PLMRequestRecords& records) {
  struct Item {
    std::string path;
    std::optional<PLMDate> created;
  };
  std::vector<Item> items;
  if (auto names = PLMFiles::listDirectory(folder))
    for (const auto& name : *names)
      if (!name.empty() && name[0] != '.') {
        const std::string path = PLMFiles::joinPath(folder, name);
        items.push_back({path, PLMFiles::creationDate(path)});
      }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.created && b.created) return a.created->secondsSinceReferenceDate < b.created->secondsSinceReferenceDate;
    return a.created.has_value() && !b.created.has_value();
  });
  std::vector<Exchange> out;
  for (const auto& item : items) {
    if (!PLMFiles::exists(item.path + "/request_headers")) continue;
    auto record = records.capturedExchange(item.path);
    if (!record.requestHeaders) record.requestHeaders = PLMData();
    out.push_back(exchangeOfRecord(record));
  }
  return out;
}

std::string fileForFolder(const std::string& folder) {
  return PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(),
                            "pellumo-" + PLMFiles::lastPathComponent(folder) + ".har");
}

}  // namespace PLMHARExport
