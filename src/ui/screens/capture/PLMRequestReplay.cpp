#include "ui/screens/capture/PLMRequestReplay.h"

#include "ui/screens/capture/PLMHTTPContent.h"

namespace PLMRequestReplay {

std::optional<PLMURLRequest> requestFor(const std::string& absoluteURL,
                                        const std::optional<std::string>& requestHeaders,
                                        const std::optional<PLMData>& body) {
  auto fields = PLMHTTPRecord::extractHeadersFromRequest(requestHeaders);
  if (!fields) return std::nullopt;
  PLMURLRequest request{.URLString = absoluteURL,
                        .HTTPMethod = PLMHTTPRecord::methodFromRequest(requestHeaders).value_or("GET"),
                        .followRedirects = true,
                        .headerFields = *fields};
  if (body && !body->empty()) request.HTTPBody = body;
  return request;
}

std::string resultText(const std::optional<PLMData>& data, const std::optional<PLMURLResponse>& response,
                       const std::optional<PLMError>& error) {
  if (error) return error->localizedDescription();
  std::string text = "Status code: " + std::to_string(response ? response->statusCode : 0) + "\n\n";
  if (response)
    for (const auto& [name, value] : response->headerFields) text += name + ": " + value + "\r\n";
  if (data) {
    std::optional<std::string> contentType;
    if (response) contentType = response->valueForHTTPHeaderField("Content-Type");
    auto body = PLMHTTPContent::textInEncoding(plm_bytes(*data), PLMHTTPRecord::encodingFromContentType(contentType));
    if (!body) body = PLMHTTPContent::textInEncoding(plm_bytes(*data), "US-ASCII");
    if (body) text += "\r\n" + *body;
  }
  return text;
}

void replay(PLMURLRequest request, std::function<void(std::string)> done) {
  auto session = PLMDownloadSession::sessionWithConfiguration({.timeoutIntervalForRequest = std::chrono::seconds(60)},
                                                              PLMDispatchQueue::main());
  auto task = session->dataTaskWithRequest(
      std::move(request),
      [session, done = std::move(done)](std::optional<PLMData> data, std::optional<PLMURLResponse> response,
                                        std::optional<PLMError> error) mutable {
        done(resultText(data, response, error));
        // One session per replay: it ends with its task.
        PLMDispatchQueue::main()->async([session] { session->invalidateAndCancel(); });
      });
  task->resume();
}

}  // namespace PLMRequestReplay
