#include "paths/PLMSOCKS5ProxyServer.h"

#include <algorithm>

#include "outbound/PLMOutboundConnection.h"
#include "platform/PLMLog.h"

namespace {

constexpr double kHandshakeTimeout = 3;
constexpr double kWriteTimeout = 3;
constexpr size_t kHandshakeMaxLength = 4096;
constexpr size_t kForwardMaxLength = 16384;

constexpr uint8_t kReplyCommandNotSupported = 0x07;
constexpr uint8_t kReplyAddressTypeNotSupported = 0x08;

void readWith(const PLMLocalProxyServer::ConnectionPtr& client, double timeout, size_t maxLength, int64_t tag) {
  client->readDataWithTimeout(timeout, std::make_shared<PLMData>(), 0, maxLength, tag);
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
  static const PLMData data = {0x05, 0x00};
  return data;
}

const PLMData& PLMSOCKS5ProxyServer::SOCKS5ServerInformation() {
  static const PLMData data = {0x05, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  return data;
}

const PLMData& PLMSOCKS5ProxyServer::SOCKS5NoAcceptableMethod() {
  static const PLMData data = {0x05, 0xff};
  return data;
}

PLMData PLMSOCKS5ProxyServer::SOCKS5Reply(uint8_t code) {
  return {0x05, code, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}

std::optional<PLMSOCKS5ProxyServer::Request> PLMSOCKS5ProxyServer::parseClientSOCKS5Request(const PLMData& data) {
  if (data.size() < 4) return std::nullopt;
  Request request;
  switch (data[3]) {
    case 3: {
      if (data.size() < 5) return std::nullopt;
      const size_t n = data[4];
      if (data.size() < n + 7) return std::nullopt;
      for (size_t i = 5; i < 5 + n; i++) {
        if (data[i] == 0 || data[i] > 0x7f) return std::nullopt;
      }
      request.address.assign(data.begin() + 5, data.begin() + 5 + long(n));
      request.port = static_cast<uint16_t>(data[5 + n] << 8 | data[6 + n]);
      return request;
    }
    case 1:
      if (data.size() < 10) return std::nullopt;
      request.address = std::to_string(data[4]) + "." + std::to_string(data[5]) + "." + std::to_string(data[6]) + "." +
                        std::to_string(data[7]);
      request.port = static_cast<uint16_t>(data[8] << 8 | data[9]);
      return request;
    default:
      return std::nullopt;
  }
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
  switch (client->connectionState) {
    case kStateGreeting: {
      if (data.size() <= 1 || data[0] != 0x05) {
        PLMLogError("[PLMSOCKS5ProxyServer] Invalid version identifier({}) or method selection message from {}.",
                    data.empty() ? 0 : int(data[0]), client->connectionInfo);
        removeClient(client->connectionInfo);
        return;
      }
      const size_t offered = std::min<size_t>(data[1], data.size() - 2);
      const bool noAuthentication =
          std::find(data.begin() + 2, data.begin() + 2 + long(offered), 0x00) != data.begin() + 2 + long(offered);
      if (!noAuthentication) {
        PLMLogError("[PLMSOCKS5ProxyServer] No acceptable authentication method from {}.", client->connectionInfo);
        refuse(client, SOCKS5NoAcceptableMethod());
        return;
      }
      client->writeData(SOCKS5ServerMethodSelection(), kWriteTimeout, kTagMethodSelection);
      return;
    }
    case kStateRequest: {
      if (data.size() < 2 || data[1] != 0x01) {
        PLMLogError("[PLMSOCKS5ProxyServer] Invalid CMD from {}", client->connectionInfo);
        if (data.size() < 2) {
          removeClient(client->connectionInfo);
        } else {
          refuse(client, SOCKS5Reply(kReplyCommandNotSupported));
        }
        return;
      }
      if (data.size() >= 4 && data[3] != 1 && data[3] != 3) {
        refuse(client, SOCKS5Reply(kReplyAddressTypeNotSupported));
        return;
      }
      auto request = parseClientSOCKS5Request(data);
      if (!request || request->address.empty() || request->port == 0) {
        removeClient(client->connectionInfo);
        return;
      }
      client->targetAddress = request->address;
      client->targetPort = request->port;
      moveClient(client,
                 connectionInfo(client->connectedHost(), client->connectedPort(), request->address, request->port));
      client->writeData(SOCKS5ServerInformation(), kWriteTimeout, kTagRequestAnswer);
      return;
    }
    default:
      writeToPath(client, std::move(data));
      return;
  }
}

void PLMSOCKS5ProxyServer::clientDidWrite(const ConnectionPtr& client, int64_t tag) {
  switch (tag) {
    case kTagMethodSelection:
      client->connectionState = kStateRequest;
      readWith(client, kHandshakeTimeout, kHandshakeMaxLength, kTagRequest);
      return;
    case kTagRequestAnswer:
      client->connectionState = kStateForwarding;
      addFlow(client);
      readWith(client, -1, kForwardMaxLength, kTagForward);
      return;
    case kTagData:
      readFromPath(client);
      return;
    default:
      return;
  }
}

void PLMSOCKS5ProxyServer::pathDidWrite(const ConnectionPtr& client) {
  readWith(client, -1, kForwardMaxLength, kTagForward);
}

void PLMSOCKS5ProxyServer::pathDidRead(const ConnectionPtr& client, PLMData data) {
  client->writeData(std::move(data), kWriteTimeout, kTagData);
}

void PLMSOCKS5ProxyServer::pathDidReplyLocally(const ConnectionPtr& client, PLMData data) {
  client->writeData(std::move(data), kWriteTimeout, kTagData);
  client->disconnectAfterWriting();
}
