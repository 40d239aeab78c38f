#pragma once
// Captured exchanges as a HAR 1.2 document (HTTP Archive, one JSON object "log"). One
// builder for the capture screens: a screen chooses which body decoding it applies
// (the display decoding, or the fuller one of the folder export) and the rules that
// read the media type. Sizes: the request's bodySize and the response's content.size
// count decoded bytes; the response's bodySize counts the stored (still encoded) ones.
// Times and durations are unknown to the capture: time and every timing are -1.
//
// Stateless; any thread.
#include <optional>
#include <string>
#include <vector>

#include "foundation/PLMHTTPRecord.h"
#include "hub/PLMFavoriteRecords.h"

class PLMRequestRecords;

namespace PLMHARExport {

enum class Decoding {
  Display,  // PLMHTTPContent::parseHTTPContent
  Folder,   // PLMHTTPContent::parseHTTPBodyContent
};

// One exchange as the export sees it (a captured record's files already read).
struct Exchange {
  std::optional<std::string> absoluteURL;
  std::optional<PLMDate> requestDate;  // none: the moment of the export
  std::optional<PLMData> requestHeaders, requestBody, responseHeaders, responseBody;
  int64_t responseBodySize = 0;  // stored size
};

// A captured record with its body files read (a file that cannot be read is no body).
Exchange exchangeOfRecord(const PLMHTTPRecord& record);
// A favourite: its saved bytes, started at the moment of the export.
Exchange exchangeOfFavorite(const PLMReplayHTTPRecord& record);
// "pellumo-favorites-<local date and time>.har" in this program's temporary folder.
std::string fileForFavorites();

// The media type of the header text: the "Content-Type:" line's value up to ";",
// trimmed; none without such a line.
std::optional<std::string> extractContentTypeFromHeaders(const std::optional<std::string>& headers);
bool isTextBasedContentType(const std::optional<std::string>& type);
// "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'" in UTC.
std::string startedDateTime(PLMDate date);

// The whole document, pretty-printed, for the exchanges in order.
std::string documentOf(const std::vector<Exchange>& exchanges, Decoding decoding, PLMDate now = PLMDate::now());

// The exchanges of a recorded folder, oldest first (by creation date; those without
// one last); directories without a request header file are left out. `records` reads
// each exchange's files.
std::vector<Exchange> exchangesOfFolder(const std::string& folder, const PLMRequestRecords& records);
// "pellumo-<folder name>.har" in this program's temporary folder.
std::string fileForFolder(const std::string& folder);

}  // namespace PLMHARExport
