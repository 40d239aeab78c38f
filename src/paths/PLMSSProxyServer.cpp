#include "paths/PLMSSProxyServer.h"

#include "foundation/PLMSystemInfo.h"
#include "outbound/PLMOutboundConnection.h"
#include "platform/PLMLog.h"

namespace {

constexpr double kTimeout = 5;
constexpr size_t kPreambleMaxLength = 4096;
constexpr size_t kHeaderMaxLength = 1024;

PLMSSProxyConnection& ss(const PLMLocalProxyServer::ConnectionPtr& client) {
  return static_cast<PLMSSProxyConnection&>(*client);
}

}  // namespace

std::shared_ptr<PLMSSProxyServer> PLMSSProxyServer::initWithOutboundPath(std::shared_ptr<PLMTCPPath> path) {
  auto server = std::shared_ptr<PLMSSProxyServer>(new PLMSSProxyServer(std::move(path)));
  server->registerOnPath();
  return server;
}

PLMSSProxyServer::PLMSSProxyServer(std::shared_ptr<PLMTCPPath> path)
    : PLMLocalProxyServer(std::move(path), Kind{"PLMSSProxyServer", "com.ambrelio.pellumo.ss-proxy-server-queue", "SS",
                                                kPLMLocalSourceShadowsocksProxy, "kPLMSSProxyPort",
                                                kNewClientNotification, kClientUserInfoKey, true, false, true}) {}

void PLMSSProxyServer::restart() {
  PLMLogInfo("[PLMSSProxyServer] Server param changed, restarting.");
  stop();
  start();
}

bool PLMSSProxyServer::willStart() {
  password_ = PLMSystemInfo::ssProxyPassword().value_or("");
  if (password_.empty()) {
    PLMLogError("[PLMSSProxyServer] Start refused: no password is set for the port.");
    return false;
  }
  return true;
}

PLMLocalProxyServer::ConnectionPtr PLMSSProxyServer::makeListenerSocket() {
  return std::make_shared<PLMSSProxyConnection>(weak_from_this(), queue_, queue_);
}

void PLMSSProxyServer::clientAccepted(const ConnectionPtr& client) {
  auto& connection = ss(client);
  connection.fromAddress = client->clientHost;
  connection.fromPort = client->clientPort;
  connection.password = password_;
  askMoreDataForConnection(client);
}

void PLMSSProxyServer::askMoreDataForConnection(const ConnectionPtr& client) {
  if (client->clientEnded) return;
  switch (client->connectionState) {
    case PLMSSProxyConnection::kStatePreamble:
      client->readDataWithTimeout(kTimeout, nullptr, 0, kPreambleMaxLength, kTagPreamble);
      return;
    case PLMSSProxyConnection::kStateHeader:
      client->readDataWithTimeout(kTimeout, nullptr, 0, kHeaderMaxLength, kTagHeader);
      return;
    default:
      client->readDataWithTimeout(kTimeout, nullptr, 0, kForwardMaxLength, kTagForward);
      return;
  }
}

void PLMSSProxyServer::openFlowIfTargetArrived(const ConnectionPtr& client, bool hadTarget) {
  if (hadTarget || client->targetAddress.empty()) return;
  const auto& connection = ss(client);
  moveClient(client,
             connectionInfo(connection.fromAddress, connection.fromPort, client->targetAddress, client->targetPort));
  addFlow(client);
}

void PLMSSProxyServer::clientDidRead(const ConnectionPtr& client, PLMData& data, int64_t) {
  if (data.empty()) return askMoreDataForConnection(client);
  auto& connection = ss(client);
  bool replyBack = false;
  bool finished = true;
  bool hadTarget = !client->targetAddress.empty();
  auto payload = connection.readPayloadByRemovingOverheadFromData(&data, replyBack, finished);
  if (!payload) return removeClient(client);
  openFlowIfTargetArrived(client, hadTarget);
  if (replyBack) {
    client->writeData(std::move(*payload), kTimeout, kTagHTTPAnswer);
    payload = PLMData{};
    if (!finished) {
      // Shadowsocks bytes that came behind the header in the same read.
      hadTarget = !client->targetAddress.empty();
      payload = connection.readPayloadByRemovingOverheadFromData(nullptr, replyBack, finished);
      if (!payload) return removeClient(client);
      openFlowIfTargetArrived(client, hadTarget);
    }
  }
  if (!payload->empty()) return writeToPath(client, std::move(*payload));
  askMoreDataForConnection(client);
}

void PLMSSProxyServer::clientDidWrite(const ConnectionPtr& client, int64_t tag) {
  if (tag == kTagData) readFromPath(client);
}

double PLMSSProxyServer::clientReadExtension(const ConnectionPtr& client, int64_t) {
  // Only a client that already has its answer stream may stay quiet.
  return client->connectionState == PLMSSProxyConnection::kStateAnswer ? kTimeout : 0;
}

void PLMSSProxyServer::pathDidWrite(const ConnectionPtr& client) {
  if (!client->clientEnded) client->readDataWithTimeout(kTimeout, nullptr, 0, kForwardMaxLength, kTagForward);
}

void PLMSSProxyServer::pathDidRead(const ConnectionPtr& client, PLMData data) {
  if (data.empty()) return readFromPath(client);
  auto sealed = ss(client).writeDataByAddingOverheadForPayload(data);
  if (!sealed) return removeClient(client);
  client->writeData(std::move(*sealed), kForwardWriteTimeout, kTagData);
}

void PLMSSProxyServer::pathDidReplyLocally(const ConnectionPtr& client, PLMData data) {
  auto sealed = ss(client).writeDataByAddingOverheadForPayload(data);
  if (!sealed) return removeClient(client);
  client->writeData(std::move(*sealed), kTimeout, kTagData);
  client->disconnectAfterWriting();
}
