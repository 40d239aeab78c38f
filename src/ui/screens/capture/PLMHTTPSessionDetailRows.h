#pragma once
// The sections of a captured exchange as data: the URL (and the one a rewrite sent it to),
// the request head and body, the response head and body. A body section lists its views
// (text, JSON, hex, image, share) or says it has none. Sections and rows carry ids.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/PLMListRow.h"

namespace PLMHTTPSessionDetailRows {

inline constexpr const char* kURLId = "url";
inline constexpr const char* kModifiedURLId = "modified";
inline constexpr const char* kRequestHeadId = "request head";
inline constexpr const char* kRequestBodyId = "request body";
inline constexpr const char* kResponseHeadId = "response head";
inline constexpr const char* kResponseBodyId = "response body";
// The one row of a head section; the row of a body section without a body.
inline constexpr const char* kHeadRowId = "head";
inline constexpr const char* kNoBodyRowId = "none";

// The views of a body, in the order its rows list them.
enum class BodyView { Text = 0, JSON, Hex, Image, Share };
// A body view's row id: "text", "json", "hex", "image", "share".
const char* bodyRowId(BodyView view);

struct Exchange {
  std::string absoluteURL;
  std::optional<std::string> modifiedURL;
  std::optional<std::string> requestHeaders, responseHeaders;
  bool hasRequestBody = false, hasResponseBody = false;
};
// `open` is a body row's tap: `request` picks the side.
std::vector<PLMListSection> sections(const Exchange& exchange, std::function<void(bool request, BodyView)> open);

// A row of text drawn in the record font, as many lines as it needs.
PLMListRow lineRow(std::string id, PLMText text);

}  // namespace PLMHTTPSessionDetailRows
