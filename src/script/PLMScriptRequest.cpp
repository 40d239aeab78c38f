#include "script/PLMScriptRequest.h"

#include <mutex>

#include "foundation/PLMHTTPRecord.h"
#include "platform/PLMASCIICase.h"
#include "platform/PLMDownloadSession.h"
#include "platform/PLMHTTPCookieStorage.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

namespace {

// The platform's HTTP session: one session for every script request of the process.
class PLMURLSessionScriptClient : public PLMScriptHTTPClient {
 public:
  void send(const PLMScriptRequest& request, Completion completion) override {
    PLMURLRequest urlRequest;
    urlRequest.URLString = request.URLString;
    urlRequest.HTTPMethod = request.HTTPMethod;
    urlRequest.HTTPBody = request.HTTPBody;
    urlRequest.followRedirects = request.redirection;
    urlRequest.headerFields = request.headerFields;
    auto task = session()->dataTaskWithRequest(
        std::move(urlRequest), [completion](std::optional<PLMData> data, std::optional<PLMURLResponse> response,
                                            std::optional<PLMError> error) {
          if (error || !response) {
            if (error && error->code == PLMURLErrorCancelled) return completion(std::nullopt, "timeout.");
            return completion(std::nullopt, error ? error->message : std::string("No response."));
          }
          PLMScriptResponse out;
          out.URLString = response->URLString;
          out.statusCode = response->statusCode;
          out.headerFields = response->headerFields;
          if (data) out.body = std::move(*data);
          auto contentType = response->valueForHTTPHeaderField("Content-Type");
          if (contentType && contentType->find("charset") != std::string::npos)
            out.textEncodingName = PLMHTTPRecord::encodingFromContentType(contentType);
          completion(std::move(out), std::nullopt);
        });
    // The request's own limit counts from the start of the transfer. The watchdog holds
    // the task: the session keeps only the transfer, so a weak hold was gone at once and
    // the limit never applied. Cancelling a finished task does nothing.
    task->resume();
    session()->delegateQueue()->after(std::chrono::seconds(std::max<int64_t>(1, request.timeoutSeconds)),
                                      [task] { task->cancel(); });
  }

 private:
  std::shared_ptr<PLMDownloadSession> session() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!session_ || !session_->isValid()) {
      PLMDownloadSessionConfiguration configuration;
      configuration.timeoutIntervalForRequest =
          std::chrono::milliseconds(int64_t(PLMTaskURLSessionTimeoutInterval * 1000));
      configuration.maximumBodySize = size_t(64) * 1024 * 1024;
      configuration.HTTPCookieStorage = PLMHTTPCookieStorage::group();
      session_ = PLMDownloadSession::sessionWithConfiguration(
          configuration, PLMDispatchQueue::serial("com.ambrelio.pellumo.script-request.session-queue"));
    }
    return session_;
  }
  std::mutex lock_;
  std::shared_ptr<PLMDownloadSession> session_;
};

std::mutex gClientLock;
std::shared_ptr<PLMScriptHTTPClient>& clientSlot() {
  static auto* slot = new std::shared_ptr<PLMScriptHTTPClient>();
  return *slot;
}

}  // namespace

PLMDictionary PLMScriptResponse::headerDictionary() const {
  PLMDictionary headers;
  for (const auto& [name, value] : headerFields) headers[name] = PLMValue(value);
  return headers;
}

std::string PLMScriptResponse::bodyText() const {
  if (!textEncodingName.empty())
    if (auto text = plm_decodeText(body, textEncodingName)) return *text;
  if (auto text = plm_decodeText(body, "UTF-8")) return *text;
  return plm_decodeText(body, "ISO-8859-1").value_or(std::string());
}

std::optional<std::string> PLMScriptRequest::valueForHTTPHeaderField(const std::string& name) const {
  for (const auto& [field, value] : headerFields)
    if (plm_equalsIgnoringASCIICase(field, name)) return value;
  return std::nullopt;
}

void PLMScriptRequest::setValue(std::string value, std::string field) {
  for (auto& [name, existing] : headerFields)
    if (plm_equalsIgnoringASCIICase(name, field)) {
      existing = std::move(value);
      return;
    }
  headerFields.emplace_back(std::move(field), std::move(value));
}

std::shared_ptr<PLMScriptHTTPClient> PLMScriptHTTPClient::shared() {
  std::lock_guard<std::mutex> guard(gClientLock);
  if (!clientSlot()) clientSlot() = std::make_shared<PLMURLSessionScriptClient>();
  return clientSlot();
}

void PLMScriptHTTPClient::setShared(std::shared_ptr<PLMScriptHTTPClient> client) {
  std::lock_guard<std::mutex> guard(gClientLock);
  clientSlot() = std::move(client);
}
