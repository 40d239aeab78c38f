#include "tunnelhttp/PLMTunnelScriptHTTPClient.h"

#include "foundation/PLMHTTPRecord.h"
#include "platform/PLMHTTPCookieStorage.h"
#include "platform/PLMLog.h"
#include "platform/PLMNotificationCenter.h"
#include "script/PLMJSContext.h"
#include "tunnelhttp/PLMHTTPClient.h"

PLMTunnelScriptHTTPClient::PLMTunnelScriptHTTPClient(std::shared_ptr<PLMHTTPClient> client)
    : client_(std::move(client)) {
  std::weak_ptr<PLMHTTPClient> weak = client_;
  observer_ = PLMNotificationCenter::defaultCenter().addObserver(
      PLMJSContextNotificationContextDeallocated, nullptr, [weak](const std::string&, const PLMValue& info) {
        if (info[PLMJSContextNotificationContextUserInfoCurrentTypeCount].integerValue() != 0) return;
        if (auto client = weak.lock()) client->discardReuseSessions();
      });
}

PLMTunnelScriptHTTPClient::~PLMTunnelScriptHTTPClient() {
  PLMNotificationCenter::defaultCenter().removeObserver(observer_);
}

void PLMTunnelScriptHTTPClient::install(std::shared_ptr<PLMTCPPath> path) {
  const auto& client = PLMHTTPClient::defaultClient();
  client->updateOutboundPath(std::move(path));
  // Scripts' requests keep the app group's cookies, as their downloads do.
  client->setCookies({[](const std::string& url) { return PLMHTTPCookieStorage::group()->cookieHeaderForURL(url); },
                      [](const std::vector<std::string>& values, const std::string& url) {
                        PLMHTTPCookieStorage::group()->setCookies(values, url);
                      }});
  PLMScriptHTTPClient::setShared(std::make_shared<PLMTunnelScriptHTTPClient>(client));
}

PLMHTTPClientRequest PLMTunnelScriptHTTPClient::clientRequest(const PLMScriptRequest& request) {
  PLMHTTPClientRequest out;
  out.URLString = request.URLString;
  out.HTTPMethod = request.HTTPMethod;
  for (const auto& [name, value] : request.headerFields) out.headerFields.set(name, value);
  if (request.HTTPBody && !request.HTTPBody->empty()) {
    std::vector<PLMData> blocks;
    const auto& body = *request.HTTPBody;
    for (size_t offset = 0; offset < body.size(); offset += PLMHTTPClient::kBlockSize) {
      const size_t n = std::min(PLMHTTPClient::kBlockSize, body.size() - offset);
      blocks.emplace_back(body.begin() + long(offset), body.begin() + long(offset + n));
    }
    out.HTTPBody = std::move(blocks);
  }
  out.timeoutSeconds = request.timeoutSeconds;
  out.policy = request.policy;
  out.redirection = request.redirection;
  out.skipCertVerify = request.skipCertificateVerification;
  if (!request.engineIdentifier.empty()) out.engineIdentifier = request.engineIdentifier;
  return out;
}

PLMScriptResponse PLMTunnelScriptHTTPClient::scriptResponse(const PLMHTTPClientResponse& response,
                                                            const std::optional<std::vector<PLMData>>& body) {
  PLMScriptResponse out;
  out.URLString = response.URLString;
  out.statusCode = response.statusCode;
  out.headerFields = response.headerFields.fields();
  if (body) {
    for (const auto& block : *body) out.body.insert(out.body.end(), block.begin(), block.end());
  }
  auto contentType = response.headerFields.value("Content-Type");
  if (contentType && contentType->find("charset") != std::string::npos)
    out.textEncodingName = PLMHTTPRecord::encodingFromContentType(contentType);
  return out;
}

void PLMTunnelScriptHTTPClient::send(const PLMScriptRequest& request, Completion completion) {
  client_->startRequest(clientRequest(request), [completion = std::move(completion)](
                                                    std::optional<std::vector<PLMData>> body,
                                                    std::optional<PLMHTTPClientResponse> response,
                                                    const std::string& task, std::optional<std::string> error) {
    if (!response || error) return completion(std::nullopt, error.value_or("null"));
    auto answer = scriptResponse(*response, body);
    PLMLogDebug("[PLMHTTPSession] * <{}> response<{}> has been completely received with body of {} bytes.", task,
                answer.statusCode, answer.body.size());
    completion(std::move(answer), std::nullopt);
  });
}
