#pragma once
// The captured exchanges of one record folder as the session list shows and searches
// them: the exchange directories in display order, their records, the content line of a
// response head, the index text, and the search over URL, heads and decoded bodies.
// Stateless; reads files, so off the page's hot paths.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/PLMHTTPRecord.h"
#include "ui/platform/PLMUIAttributedString.h"

class PLMRequestRecords;

namespace PLMCapturedSessions {

// The exchange directories of a folder in display order: names compared as numbers,
// the largest first; plain files and empty directories left out.
std::vector<std::string> sessionDirectories(const std::string& folder);
// The folder's records in display order, indexed n down to 1 (the oldest is 1), with
// the request method read from the request head; in an imported folder each record's
// tag is its directory's name.
std::vector<PLMHTTPRecord> loadRecords(const PLMRequestRecords& records, const std::string& folder, bool imported);

// The content line of a response head: status, media type and body size
// ("200  text/html • 1KB"), and whether the response is an image.
struct ContentLine {
  PLMUIAttributedString text;
  bool image = false;
};
ContentLine contentLine(const std::optional<std::string>& responseHeaders, int64_t responseBodySize);
// "%02lld" below 100 records, "%03lld" below 1000, else "%04lld".
std::string indexText(int64_t index, size_t recordCount);

// Search: fields 1 URL, 2 request headers, 3 request body, 4 response headers,
// 5 response body; a field with an empty text takes no part; all others must match.
using SearchOptions = std::map<int, std::string>;
std::vector<PLMHTTPRecord> filterRecords(const std::vector<PLMHTTPRecord>& records, const SearchOptions& options);

// A head's bytes as text when they are UTF-8.
std::optional<std::string> utf8(const std::optional<PLMData>& bytes);

}  // namespace PLMCapturedSessions
