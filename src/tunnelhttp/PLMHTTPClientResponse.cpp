// The response side of the client: the head (size limit, status, fields, cookies), the
// body by its framing, decoding, redirects, and the delivery that parks or closes the
// connection.
#include <algorithm>
#include <regex>

#include "foundation/PLMContentCoding.h"
#include "foundation/PLMRequestLogManager.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "tunnelhttp/PLMHTTPClient.h"
#include "tunnelhttp/PLMHTTPResponseState.h"

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

std::vector<PLMData> blocksOf(std::span<const uint8_t> body) {
  std::vector<PLMData> blocks;
  for (size_t offset = 0; offset < body.size(); offset += PLMHTTPClient::kBlockSize) {
    const size_t n = std::min(PLMHTTPClient::kBlockSize, body.size() - offset);
    blocks.emplace_back(body.begin() + long(offset), body.begin() + long(offset + n));
  }
  return blocks;
}

}  // namespace

PLMHTTPClientHeaders PLMHTTPClient::extractHeadersFromHeaderString(std::string_view text,
                                                                   std::vector<std::string>* setCookies) {
  static const char* kCanonical[] = {"Content-Type", "Transfer-Encoding", "Content-Encoding", "Content-Length",
                                     "Location"};
  PLMHTTPClientHeaders fields;
  std::vector<std::string> cookies;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    if (plm_equalsIgnoringCase(name, "Set-Cookie")) {
      cookies.emplace_back(value);
      continue;
    }
    for (const char* canonical : kCanonical) {
      if (plm_equalsIgnoringCase(name, canonical)) name = canonical;
    }
    fields.set(name, std::string(value));
  }
  if (!cookies.empty()) fields.set("Set-Cookie", plm_join(cookies, ", "));
  if (setCookies) *setCookies = std::move(cookies);
  return fields;
}

void PLMHTTPClient::handleResponseBytes(const SessionPtr& session, std::optional<PLMData> data) {
  if (!data) {
    // TLS moved on without response bytes.
    if (path_) path_->readData(session->flow);
    return;
  }
  if (!data->empty()) session->responseStarted = true;
  PLMData body;
  if (!session->responseHeaderComplete) {
    switch (collectResponseHead(session, *data, body)) {
      case HeadProgress::Waiting:
        if (path_) path_->readData(session->flow);
        return;
      case HeadProgress::Failed:
        return;
      case HeadProgress::Complete:
        break;
    }
    if (!startResponse(session)) return;
  } else {
    body = std::move(*data);
  }
  if (!body.empty() && !takeResponseBody(session, body)) return;
  if (session->response->complete()) {
    completeResponse(session);
  } else if (path_) {
    path_->readData(session->flow);
  }
}

PLMHTTPClient::HeadProgress PLMHTTPClient::collectResponseHead(const SessionPtr& session, const PLMData& data,
                                                               PLMData& body) {
  auto& head = session->rawHTTPResponseHeaderCacheData;
  head.insert(head.end(), data.begin(), data.end());
  size_t headLength = 0;
  bool badStatus = false;
  switch (PLMHTTPResponseState::takeHead(head, kMaxHeaderLength, headLength, badStatus)) {
    case PLMHTTPResponseState::Head::Waiting:
      return HeadProgress::Waiting;
    case PLMHTTPResponseState::Head::Failed:
      if (badStatus) {
        const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
        PLMLogError("[{}] * <{}> incorrect response status {}.", kLogTag, session->taskIdentifier,
                    text.substr(0, text.find(kHeaderEnd)));
        fail(session, "incorrect response status");
      } else {
        fail(session, "http response header size over " + std::to_string(kMaxHeaderLength) + " bytes.");
      }
      return HeadProgress::Failed;
    case PLMHTTPResponseState::Head::Complete:
      break;
  }
  body.assign(head.begin() + long(headLength), head.end());
  head.resize(headLength);
  return HeadProgress::Complete;
}

bool PLMHTTPClient::startResponse(const SessionPtr& session) {
  session->responseHeaderComplete = true;
  const std::string_view text(reinterpret_cast<const char*>(session->rawHTTPResponseHeaderCacheData.data()),
                              session->rawHTTPResponseHeaderCacheData.size() - kHeaderEnd.size());
  const int64_t status = PLMHTTPResponseState::statusCode(text);
  std::vector<std::string> cookies;
  auto fields = extractHeadersFromHeaderString(text.substr(std::min(text.size(), text.find('\n') + 1)), &cookies);
  if (!cookies.empty() && cookies_.store) cookies_.store(cookies, session->request.URLString);
  if (session->dumpIndex >= 0 && !session->dumpFinishedReponseHeader) {
    PLMRequestLogManager::sharedManager().updateHTTPRecordResponseHeaders(uint64_t(session->dumpIndex),
                                                                          session->rawHTTPResponseHeaderCacheData);
    session->dumpFinishedReponseHeader = true;
  }
  using Framing = PLMHTTPResponseState::Framing;
  uint64_t length = 0;
  const Framing framing = PLMHTTPResponseState::framingOf(session->request.method(), status, fields, length);
  if (framing == Framing::ContentLength && length > kMaxBodyLength) {
    fail(session, "http response body over " + std::to_string(kMaxBodyLength) + " bytes.");
    return false;
  }
  session->response = std::make_unique<PLMHTTPResponseState>(status, std::move(fields), framing, length,
                                                             kBodyMemoryLimit, kMaxBodyLength);
  return true;
}

bool PLMHTTPClient::takeResponseBody(const SessionPtr& session, const PLMData& body) {
  auto& response = *session->response;
  if (session->dumpIndex >= 0) {
    PLMRequestLogManager::sharedManager().updateHTTPRecordResponseBody(uint64_t(session->dumpIndex), body);
  }
  const auto taken = response.take(body);
  if (taken == PLMHTTPResponseState::Take::Taken) return true;
  if (response.body.exceededLimit())
    fail(session, "http response body over " + std::to_string(kMaxBodyLength) + " bytes.");
  else
    fail(session, taken == PLMHTTPResponseState::Take::Invalid ? "data handler exception" : "corrupted data");
  return false;
}

void PLMHTTPClient::handleConnectionEnd(const SessionPtr& session) {
  // Only a body framed by the close ends here; the connection is gone already.
  completeResponse(session);
}

void PLMHTTPClient::completeResponse(const SessionPtr& session) {
  auto& response = *session->response;
  const bool keep = response.reusable();
  // Parks the connection when its framing allows, else closes it.
  auto release = [this, session, keep] {
    if (keep) {
      moveHTTPSessionToReusePool(session);
    } else {
      cancelTimeout(*session);
      httpSessionPool_.erase(session->flow);
      close(session->flow);
    }
  };
  auto bytes = response.body.finalizeOrNil();
  if (!bytes) {
    fail(session, "corrupted body");
    return;
  }
  // A coding that does not decode leaves the body as it came.
  PLMData body = std::move(*bytes);
  if (auto coding = response.headers.value("Content-Encoding"); coding && !body.empty()) {
    if (auto decoded = plm_decodeContentCoding(*coding, plm_bytes(body), kMaxBodyLength)) body = std::move(*decoded);
  }

  const int64_t status = response.status;
  if (status >= 300 && status <= 308 && status != 304 && session->request.redirection) {
    if (session->redirectionCount >= kMaxRedirects) {
      finishWithCompletion(*session, std::nullopt, std::nullopt, "too many redirections");
      release();
      return;
    }
    const auto current = PLMURL::URLWithString(session->request.URLString);
    const auto location = response.headers.value("Location");
    auto next = current && location ? plm_resolveURLReference(*current, *location) : std::nullopt;
    if (next && next->absoluteString() != current->absoluteString() && next->host() && !next->host()->empty() &&
        (next->hasScheme("http") || next->hasScheme("https"))) {
      auto follow = redirectHTTPSessionForSession(*session, *next, status);
      PLMLogDebug("[{}] * <{}> {} redirect to {}", kLogTag, session->taskIdentifier, status, next->absoluteString());
      session->handlerAlreadyCalled = true;  // the follow-up carries the completion
      release();
      start(follow, false);
      return;
    }
  }

  PLMHTTPClientResponse answer{session->request.URLString, status, response.headers};
  std::optional<std::vector<PLMData>> blocks;
  if (!body.empty()) blocks = blocksOf(body);
  // The answer first: parking resets the session.
  finishWithCompletion(*session, std::move(blocks), std::move(answer), std::nullopt);
  release();
}
