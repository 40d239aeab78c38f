#pragma once
// A captured request sent again from the application: the recorded method, URL, header
// fields (a name given twice goes once, with its last value) and the body exactly as
// stored (still compressed or chunked if it was). No proxy, whatever the environment
// says; 60 seconds without progress end it. The answer becomes the text the result
// alert shows.
#include <functional>
#include <optional>
#include <string>

#include "foundation/PLMHTTPRecord.h"
#include "platform/PLMDownloadSession.h"

namespace PLMRequestReplay {

// The request, or none when the head has no line break (nothing to replay).
std::optional<PLMURLRequest> requestFor(const std::string& absoluteURL,
                                        const std::optional<std::string>& requestHeaders,
                                        const std::optional<PLMData>& body);
// "Status code: 200\n\n", "Name: value\r\n" per header, then "\r\n<body>" when the body
// decodes in its charset (else ASCII); only the error's description on a failure.
std::string resultText(const std::optional<PLMData>& data, const std::optional<PLMURLResponse>& response,
                       const std::optional<PLMError>& error);
// Sends it; `done` runs on the main queue with the result text.
void replay(PLMURLRequest request, std::function<void(std::string)> done);

}  // namespace PLMRequestReplay
