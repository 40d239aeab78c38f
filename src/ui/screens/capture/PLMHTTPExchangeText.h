#pragma once
// A captured exchange as the detail screen shows and shares it as text: the URL and the
// heads coloured by part (the request's method and the response's status line, field
// names, field values), bodies as re-indented JSON or hex, and the plain-text dump of the
// whole exchange. Stateless; main thread (the colours and fonts are the screen's).
#include <optional>
#include <string>

#include "foundation/PLMEncoding.h"
#include "ui/platform/PLMUIAttributedString.h"

namespace PLMHTTPExchangeText {

PLMUIAttributedString url(const std::string& url);
// A head's first line is drawn only when it has a blank; lines without a colon are left out.
PLMUIAttributedString requestHead(const std::string& headers);
PLMUIAttributedString responseHead(const std::string& headers);
// Pretty-printed JSON of an object or array document; none for anything else.
std::optional<std::string> prettyJSON(const std::string& text);
std::string hex(PLMBytes bytes);

// A body for the dump: decoded for display, as JSON re-indented when it is JSON, else as
// text in the head's charset (US-ASCII when that fails); none without bytes or text.
std::optional<std::string> decodedBody(const std::optional<PLMData>& stored, const std::optional<std::string>& headers);

// The request line, its header fields, the bodies and the response head as plain text.
struct Dump {
  std::string absoluteURL;
  std::optional<std::string> requestHeaders, responseHeaders;
  std::optional<std::string> requestBody, responseBody;  // decodedBody
};
std::string dump(const Dump& exchange);

}  // namespace PLMHTTPExchangeText
