#include "paths/PLMSOCKS5ProxyServer.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "outbound/PLMOutboundConnection.h"
#include "platform/PLMLog.h"

namespace {

constexpr double kHandshakeTimeout = 3;
constexpr double kWriteTimeout = 3;
constexpr size_t kHandshakeMaxLength = 4096;

constexpr uint8_t kReplyCommandNotSupported = 0x07;
constexpr uint8_t kReplyAddressTypeNotSupported = 0x08;

void readWith(const PLMLocalProxyServer::ConnectionPtr& client, double timeout, size_t maxLength, int64_t tag) {
  client->readDataWithTimeout(timeout, nullptr, 0, maxLength, tag);
}

}  // namespace

std::shared_ptr<PLMSOCKS5ProxyServer> PLMSOCKS5ProxyServer::initWithOutboundPath(std::shared_ptr<PLMTCPPath> path) {
  auto server = std::shared_ptr<PLMSOCKS5ProxyServer>(new PLMSOCKS5ProxyServer(std::move(path)));
  server->registerOnPath();
  return server;
}

PLMSOCKS5ProxyServer::PLMSOCKS5ProxyServer(std::shared_ptr<PLMTCPPath> path)
    : PLMLocalProxyServer(std::move(path),
                          Kind{"PLMSOCKS5ProxyServer", "com.ambrelio.pellumo.socks5-proxy-server-queue", "SOCKS5",
                               kPLMLocalSourceSOCKS5Proxy, "kPLMSOCKS5ProxyPort", kNewClientNotification,
                               kClientUserInfoKey, false, true}) {}

const PLMData& PLMSOCKS5ProxyServer::SOCKS5ServerMethodSelection() {
  static const PLMData& data = *new PLMData{0x05, 0x00};
  return data;
}

const PLMData& PLMSOCKS5ProxyServer::SOCKS5ServerInformation() {
  static const PLMData& data = *new PLMData{0x05, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  return data;
}

const PLMData& PLMSOCKS5ProxyServer::SOCKS5NoAcceptableMethod() {
  static const PLMData& data = *new PLMData{0x05, 0xff};
  return data;
}

PLMData PLMSOCKS5ProxyServer::SOCKS5Reply(uint8_t code) {
  return {0x05, code, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}

PLMSOCKS5ProxyServer::Step PLMSOCKS5ProxyServer::readGreeting(const PLMData& data) {
  Step step;
  if (!data.empty() && data[0] != 0x05) {
    step.kind = Step::kClosed;
    return step;
  }
  if (data.size() < 2 || data.size() < 2 + size_t(data[1])) return step;
  step.length = 2 + size_t(data[1]);
  const auto methods = data.begin() + 2, end = data.begin() + long(step.length);
  if (std::find(methods, end, 0x00) == end) {
    step.kind = Step::kRefused;
    step.answer = SOCKS5NoAcceptableMethod();
    return step;
  }
  step.kind = Step::kMethodAccepted;
  return step;
}

PLMSOCKS5ProxyServer::Step PLMSOCKS5ProxyServer::readRequest(const PLMData& data) {
  Step step;
  if (data.size() < 2) return step;
  if (data[1] != 0x01) {
    step.kind = Step::kRefused;
    step.answer = SOCKS5Reply(kReplyCommandNotSupported);
    return step;
  }
  if (data.size() < 4) return step;
  switch (data[3]) {
    case 1: {
      if (data.size() < 10) return step;
      // Written in place: most requests name an address, and the text fits the string itself.
      char text[16];
      char* at = text;
      for (size_t i = 4; i < 8; i++) {
        if (i > 4) *at++ = '.';
        at = std::to_chars(at, text + sizeof text, unsigned(data[i])).ptr;
      }
      step.address.assign(text, at);
      step.length = 10;
      break;
    }
    case 3: {
      if (data.size() < 5) return step;
      const size_t n = data[4];
      if (data.size() < n + 7) return step;
      const auto name = data.begin() + 5;
      if (n == 0 || std::any_of(name, name + long(n), [](uint8_t c) { return c == 0 || c > 0x7f; })) {
        step.kind = Step::kClosed;
        return step;
      }
      step.address.assign(name, name + long(n));
      step.length = n + 7;
      break;
    }
    default:
      step.kind = Step::kRefused;
      step.answer = SOCKS5Reply(kReplyAddressTypeNotSupported);
      return step;
  }
  step.port = static_cast<uint16_t>(data[step.length - 2] << 8 | data[step.length - 1]);
  step.kind = step.port == 0 ? Step::kClosed : Step::kRequest;
  return step;
}

void PLMSOCKS5ProxyServer::refuse(const ConnectionPtr& client, PLMData answer) {
  // Answered, then closed: the client learns why instead of seeing a bare close.
  client->writeData(std::move(answer), kWriteTimeout, kTagRefusal);
  client->disconnectAfterWriting();
}

void PLMSOCKS5ProxyServer::clientAccepted(const ConnectionPtr& client) {
  readWith(client, kHandshakeTimeout, kHandshakeMaxLength, kTagGreeting);
}

void PLMSOCKS5ProxyServer::clientDidRead(const ConnectionPtr& client, PLMData& data, int64_t) {
  if (client->connectionState == kStateForwarding) {
    writeToPath(client, std::move(data));
    return;
  }
  // A greeting or a request mostly comes whole in one read: its bytes are taken, not copied.
  if (client->handshakeBuffer.empty()) {
    client->handshakeBuffer = std::move(data);
  } else {
    client->handshakeBuffer.insert(client->handshakeBuffer.end(), data.begin(), data.end());
  }
  handshake(client);
}

void PLMSOCKS5ProxyServer::handshake(const ConnectionPtr& client) {
  auto& buffer = client->handshakeBuffer;
  for (;;) {
    const Step step = client->connectionState == kStateGreeting ? readGreeting(buffer) : readRequest(buffer);
    switch (step.kind) {
      case Step::kNeedMore:
        if (buffer.size() > kHandshakeMaxLength) return removeClient(client);
        readWith(client, kHandshakeTimeout, kHandshakeMaxLength,
                 client->connectionState == kStateGreeting ? kTagGreeting : kTagRequest);
        return;
      case Step::kClosed:
        PLMLogError(
            "[PLMSOCKS5ProxyServer] Invalid {} from {}.",
            client->connectionState == kStateGreeting ? "version identifier or method selection message" : "request",
            client->connectionInfo);
        return removeClient(client);
      case Step::kRefused:
        PLMLogError("[PLMSOCKS5ProxyServer] Refused the {} of {}.",
                    client->connectionState == kStateGreeting ? "authentication methods" : "request",
                    client->connectionInfo);
        return refuse(client, step.answer);
      case Step::kMethodAccepted:
        buffer.erase(buffer.begin(), buffer.begin() + long(step.length));
        client->connectionState = kStateRequest;
        // The request may have come in the same packet: it is read on at once.
        client->writeData(SOCKS5ServerMethodSelection(), kWriteTimeout, kTagMethodSelection);
        continue;
      case Step::kRequest:
        buffer.erase(buffer.begin(), buffer.begin() + long(step.length));
        client->targetAddress = step.address;
        client->targetPort = step.port;
        moveClient(client, connectionInfo(client->clientHost, client->clientPort, step.address, step.port));
        client->writeData(SOCKS5ServerInformation(), kWriteTimeout, kTagRequestAnswer);
        return;
    }
  }
}

void PLMSOCKS5ProxyServer::clientDidWrite(const ConnectionPtr& client, int64_t tag) {
  switch (tag) {
    case kTagRequestAnswer: {
      client->connectionState = kStateForwarding;
      addFlow(client);
      // Bytes the client sent right behind its request are the destination's.
      PLMData early = std::exchange(client->handshakeBuffer, {});
      if (!early.empty()) return writeToPath(client, std::move(early));
      readWith(client, -1, kForwardMaxLength, kTagForward);
      return;
    }
    case kTagData:
      readFromPath(client);
      return;
    default:
      return;
  }
}

void PLMSOCKS5ProxyServer::pathDidWrite(const ConnectionPtr& client) {
  if (!client->clientEnded) readWith(client, -1, kForwardMaxLength, kTagForward);
}

void PLMSOCKS5ProxyServer::pathDidRead(const ConnectionPtr& client, PLMData data) {
  client->writeData(std::move(data), kForwardWriteTimeout, kTagData);
}

void PLMSOCKS5ProxyServer::pathDidReplyLocally(const ConnectionPtr& client, PLMData data) {
  client->writeData(std::move(data), kWriteTimeout, kTagData);
  client->disconnectAfterWriting();
}
