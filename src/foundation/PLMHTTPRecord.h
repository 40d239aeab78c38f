#pragma once
// One captured HTTP exchange: URL, method and time, the raw request and response
// heads, the files holding the two bodies and their sizes. Also the small HTTP text
// helpers several subsystems share (charset, method, header fields, content kind, the
// request as a script) and the export and dump names.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/PLMError.h"
#include "platform/PLMValue.h"

// Header fields in the order of their first appearance; a repeated name keeps its
// first place and takes the later value.
using PLMHTTPHeaderFields = std::vector<std::pair<std::string, std::string>>;

class PLMHTTPRecord {
 public:
  int64_t index = 0;
  std::optional<std::string> absoluteURL;
  std::optional<std::string> requestMethod;
  std::optional<PLMDate> requestDate;
  std::optional<std::string> requestDateString;
  std::optional<PLMData> requestHeaders;
  std::optional<std::string> requestBodyFileURL;  // file path
  int64_t requestBodySize = 0;
  std::optional<PLMData> responseHeaders;
  std::optional<std::string> responseBodyFileURL;  // file path
  int64_t responseBodySize = 0;
  int64_t upSize = 0;
  int64_t downSize = 0;
  std::optional<std::string> tag;

  // "pellumo-yyyyMMdd-HHmmss.har" in this program's own temporary folder.
  std::string defaultURLForExportHar() const;
  // "yyyyMMdd_HHmmss" in this program's own temporary folder; not created here.
  std::string defaultURLForDump() const;
  // Writes the exchange as directory "0" of `directory` (the layout of a captured
  // session: basic, request_headers, request_body, response_headers, response_body).
  // Every file is made afresh (never written through an existing file or link), so a
  // second dump leaves nothing of the first. Answers false, with the reason, when a
  // directory, file or copy could not be made; a body file that is gone at its source
  // is left out without failing.
  bool dumpToDirectoryOfURL(const std::string& directory, PLMError* error = nullptr) const;

  // The IANA name of the encoding a Content-Type value (or a whole header block)
  // names with its charset parameter; "UTF-8" when there is none or it is unknown.
  static std::string encodingFromContentType(const std::optional<std::string>& contentType);
  // The method of a request head's first line ("GET / HTTP/1.1"), or nullopt.
  static std::optional<std::string> methodFromRequest(const std::optional<std::string>& head);
  // The header fields after the first line of a request head, or nullopt.
  static std::optional<PLMHTTPHeaderFields> extractHeadersFromRequest(const std::optional<std::string>& head);
  // The request as a script made from the "http-template" resource, or nullopt. Every
  // captured value is escaped for the string literal it lands in, so captured traffic
  // cannot add code to the script.
  static std::optional<std::string> formattedRequestStringFromURLString(
      const std::string& URLString, const std::optional<std::string>& requestHeaders,
      const std::optional<std::string>& body);
  // A coarse content kind: 1 JSON, 2 text, 3 HTML, 4 image, 5 application, 6 font,
  // 7 video, 8 audio, 9 JavaScript, 10 CSS, 0 unknown.
  static int64_t mimeTypeFromHTTPHeaders(const std::optional<std::string>& headers);
};
