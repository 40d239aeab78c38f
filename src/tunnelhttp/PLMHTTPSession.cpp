#include "tunnelhttp/PLMHTTPSession.h"

#include <chrono>

#include "foundation/PLMSystemInfo.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMURL.h"
#include "tls/PLMSSLObject.h"
#include "tunnelhttp/PLMHTTPResponseState.h"

namespace {

std::string errorText(const char* side, int32_t code) {
  return std::string("SSL ") + side + " error with code " + std::to_string(code);
}

}  // namespace

// The TLS session's I/O: it reads received bytes from sslData_ and hands its records to
// the delegate at once.
struct PLMHTTPSession::TLSCallbacks {
  static int32_t read(void* connection, uint8_t* buffer, size_t* length) {
    auto* session = static_cast<PLMHTTPSession*>(connection);
    PLMData& pending = session->sslData_;
    if (pending.empty()) {
      *length = 0;
      return PLMSSLWouldBlock;
    }
    const size_t wanted = *length;
    const size_t n = std::min(wanted, pending.size());
    std::copy(pending.begin(), pending.begin() + long(n), buffer);
    pending.erase(pending.begin(), pending.begin() + long(n));
    *length = n;
    return n == wanted ? PLMSSLSuccess : PLMSSLWouldBlock;
  }
  static int32_t write(void* connection, const uint8_t* buffer, size_t* length) {
    auto* session = static_cast<PLMHTTPSession*>(connection);
    if (*length == 0) return PLMSSLSuccess;
    if (session->delegate) session->delegate->httpSessionDidSealedData(*session, PLMData(buffer, buffer + *length));
    return PLMSSLSuccess;
  }
};

PLMHTTPSession::PLMHTTPSession(PLMHTTPClientRequest req, PLMHTTPSessionCompletion completion)
    : request(std::move(req)),
      httpSessionCompletionHandler(std::move(completion)),
      taskIdentifier(PLMSystemInfo::UUIDString()) {
  auto url = PLMURL::URLWithString(request.URLString);
  overTLS = url && url->hasScheme("https");
  if (url && url->host()) host = *url->host();
  port = url && url->port() ? *url->port() : (overTLS ? 443 : 80);
}

PLMHTTPSession::~PLMHTTPSession() {
  if (sslClient_) PLMSSLClose(sslClient_.get());
}

double PLMHTTPSession::currentTimestamp() {
  return PLMDate::now().secondsSinceReferenceDate;
}

void PLMHTTPSession::resetResponse() {
  rawHTTPResponseHeaderCacheData.clear();
  response.reset();
  responseHeaderComplete = false;
  responseStarted = false;
}

bool PLMHTTPSession::isReadyToSendHTTPRequest() const {
  if (!overTLS) return true;
  int32_t tlsState = PLMSSLStateAborted;
  if (sslClient_) PLMSSLGetSessionState(sslClient_.get(), &tlsState);
  return tlsState == PLMSSLStateConnected;
}

void PLMHTTPSession::failSeal(int32_t code) {
  state = kStateFailed;
  if (delegate) delegate->httpSessionDidSealWithError(*this, errorText("local", code));
}

bool PLMHTTPSession::writeThroughTLS(const PLMData& data) {
  for (size_t offset = 0; offset < data.size();) {
    size_t written = 0;
    const int32_t status =
        PLMSSLWrite(sslClient_.get(), data.data() + offset, std::min(kTLSWritePiece, data.size() - offset), &written);
    if (status != PLMSSLSuccess) {
      failSeal(status);
      return false;
    }
    offset += written;
  }
  return true;
}

void PLMHTTPSession::sealData(PLMData data) {
  if (state != kStateActive) return;
  if (!overTLS) {
    if (delegate) delegate->httpSessionDidSealedData(*this, std::move(data));
    return;
  }
  if (sslClient_) {
    int32_t tlsState = PLMSSLStateAborted;
    PLMSSLGetSessionState(sslClient_.get(), &tlsState);
    if (tlsState == PLMSSLStateHandshaking) {
      tlsPendingPlaintextData_->push_back(std::move(data));
      return;
    }
    writeThroughTLS(data);
    return;
  }
  // The first piece of the exchange: it waits for the handshake this starts.
  tlsPendingPlaintextData_.emplace().push_back(std::move(data));
  // An address gets no server name; its certificate is checked against the address.
  sslClient_ =
      PLMSSLObject::initHTTPSClientWithHost(PLMIPHelper::isIPv4Address(host) ? std::string() : host, skipCertVerify);
  if (!sslClient_) {
    if (delegate) delegate->httpSessionDidSealWithError(*this, errorText("local", PLMSSLInternal));
    return;
  }
  int32_t status = PLMSSLSetIOFuncs(sslClient_.get(), &TLSCallbacks::read, &TLSCallbacks::write);
  if (status == PLMSSLSuccess) status = PLMSSLSetConnection(sslClient_.get(), this);
  if (status == PLMSSLSuccess) status = PLMSSLHandshake(sslClient_.get());
  if (status != PLMSSLSuccess && status != PLMSSLWouldBlock) failSeal(status);
}

void PLMHTTPSession::unsealData(PLMData data) {
  rawResponseLength += int64_t(data.size());
  if (state != kStateActive) return;
  if (!overTLS) {
    plainResponseLength += int64_t(data.size());
    if (delegate) delegate->httpSessionDidUnsealedData(*this, std::move(data));
    return;
  }
  sslData_.insert(sslData_.end(), data.begin(), data.end());
  int32_t tlsState = PLMSSLStateAborted;
  if (sslClient_) PLMSSLGetSessionState(sslClient_.get(), &tlsState);
  if (tlsState == PLMSSLStateHandshaking) {
    const int32_t status = PLMSSLHandshake(sslClient_.get());
    if (status != PLMSSLSuccess && status != PLMSSLWouldBlock) {
      state = kStateFailed;
      if (delegate) delegate->httpSessionDidUnsealWithError(*this, errorText("remote", status));
      return;
    }
    PLMSSLGetSessionState(sslClient_.get(), &tlsState);
    if (tlsState == PLMSSLStateHandshaking) {
      if (delegate) delegate->httpSessionDidUnsealedData(*this, std::nullopt);
      return;
    }
    if (tlsState == PLMSSLStateConnected) {
      // What was sealed during the handshake goes out now, in order.
      if (auto pending = std::exchange(tlsPendingPlaintextData_, std::nullopt)) {
        for (const auto& piece : *pending) {
          if (!writeThroughTLS(piece)) return;
        }
      }
      // Bytes that came behind the handshake's last flight are read at once; else
      // the client asks for more.
      if (sslData_.empty()) {
        if (delegate) delegate->httpSessionDidUnsealedData(*this, std::nullopt);
        return;
      }
    }
  }
  if (tlsState == PLMSSLStateConnected) {
    PLMData plain;
    uint8_t scratch[kTLSReadScratch];
    for (;;) {
      size_t n = 0;
      PLMSSLRead(sslClient_.get(), scratch, sizeof scratch, &n);
      if (n == 0) break;
      plain.insert(plain.end(), scratch, scratch + n);
    }
    if (!plain.empty()) plainResponseLength += int64_t(plain.size());
    if (delegate) delegate->httpSessionDidUnsealedData(*this, plain.empty() ? std::nullopt : std::optional(plain));
    return;
  }
  state = kStateFailed;
  if (delegate) {
    delegate->httpSessionDidUnsealWithError(*this, "SSL remote error with SSLSessionState " + std::to_string(tlsState));
  }
}
