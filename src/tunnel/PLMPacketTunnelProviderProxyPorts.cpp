// The local HTTP, SOCKS5 and Shadowsocks ports of the engine: made at start on the TCP
// stack's path, with a listener of the same port on each other shard's path (a client
// runs on the shard whose listener the kernel gave it to), started with the packet flow
// (and again after a network change) when the shared defaults switch them on, each
// switched by the application's messages (a start message also applies a change of the
// switch that opens them to other devices), all stopped with the tunnel.
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMGroupSuiteMessage.h"
#include "foundation/PLMNotificationManager.h"
#include "paths/PLMHTTPProxyServer.h"
#include "paths/PLMSOCKS5ProxyServer.h"
#include "paths/PLMSSProxyServer.h"
#include "paths/PLMTCPPath.h"
#include "platform/PLMLog.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMUserDefaults.h"
#include "tunnel/PLMPacketTunnelProvider.h"
#include "tunnel/PLMTCPStack.h"

namespace {

bool switchedOn(const PLMGroupSuiteMessage& message, const char* key) {
  const auto body = message.message().value_or(PLMDictionary{});
  auto found = body.find(key);
  return found != body.end() && found->second.integerValue() != 0;
}

}  // namespace

void PLMPacketTunnelProvider::createLocalProxyServers() {
  auto tcp = std::dynamic_pointer_cast<PLMTCPPath>(tcpStack_->getCurrentOutboundPath());
  if (!tcp || httpProxyServer_) return;
  ssProxyServer_ = PLMSSProxyServer::initWithOutboundPath(tcp);
  httpProxyServer_ = PLMHTTPProxyServer::initWithOutboundPath(tcp);
  socks5ProxyServer_ = PLMSOCKS5ProxyServer::initWithOutboundPath(tcp);
  for (const auto& shard : tcpStack_->shards()) {
    auto path = std::dynamic_pointer_cast<PLMTCPPath>(shard->getCurrentOutboundPath());
    if (!path) continue;
    ssProxyServer_->addShard(PLMSSProxyServer::initWithOutboundPath(path));
    httpProxyServer_->addShard(PLMHTTPProxyServer::initWithOutboundPath(path));
    socks5ProxyServer_->addShard(PLMSOCKS5ProxyServer::initWithOutboundPath(path));
  }
  const std::pair<const char*, const char*> kinds[] = {
      {PLMSSProxyServer::kNewClientNotification, PLMSSProxyServer::kClientUserInfoKey},
      {PLMHTTPProxyServer::kNewClientNotification, PLMHTTPProxyServer::kClientUserInfoKey},
      {PLMSOCKS5ProxyServer::kNewClientNotification, PLMSOCKS5ProxyServer::kClientUserInfoKey},
  };
  const char* titles[] = {"SS Proxy Server", "HTTP Proxy Server", "SOCKS5 Proxy Server"};
  for (size_t i = 0; i < std::size(kinds); i++) {
    const std::string key = kinds[i].second;
    const std::string title = titles[i];
    proxyClientObservers_.push_back(PLMNotificationCenter::defaultCenter().addObserver(
        kinds[i].first, nullptr, [key, title](const std::string&, const PLMValue& userInfo) {
          const std::string* client = userInfo[key].string();
          if (!client) return;
          PLMNotificationManager::postNotification(kPLMNotificationIdentifierInfo, title, "New client from " + *client,
                                                   "");
        }));
  }
}

void PLMPacketTunnelProvider::startLocalProxyServers() {
  if (stopping_) return;
  auto defaults = PLMUserDefaults::group();
  if (httpProxyServer_ && defaults->boolForKey(kPLMHTTPProxyIsOn)) httpProxyServer_->start();
  if (socks5ProxyServer_ && defaults->boolForKey(kPLMSOCKS5ProxyIsOn)) socks5ProxyServer_->start();
  if (ssProxyServer_ && defaults->boolForKey(kPLMSSProxyIsOn)) ssProxyServer_->start();
}

void PLMPacketTunnelProvider::stopLocalProxyServers() {
  if (ssProxyServer_) ssProxyServer_->stop();
  if (httpProxyServer_) httpProxyServer_->stop();
  if (socks5ProxyServer_) socks5ProxyServer_->stop();
  for (uint64_t token : std::exchange(proxyClientObservers_, {}))
    PLMNotificationCenter::defaultCenter().removeObserver(token);
}

void PLMPacketTunnelProvider::updateSSProxyState(const PLMGroupSuiteMessage& message, MessageCompletion completion) {
  if (ssProxyServer_) {
    if (switchedOn(message, kPLMSSProxyIsOn)) {
      ssProxyServer_->start();
    } else {
      ssProxyServer_->stop();
    }
  }
  completion(acknowledgement());
}

void PLMPacketTunnelProvider::updateSSProxyParams(const PLMGroupSuiteMessage& message, MessageCompletion completion) {
  // The port and password are read from the shared defaults and the secret store.
  if (ssProxyServer_ && switchedOn(message, kPLMSSProxyIsOn)) ssProxyServer_->restart();
  completion(acknowledgement());
}

void PLMPacketTunnelProvider::updateHTTPProxyState(const PLMGroupSuiteMessage& message, MessageCompletion completion) {
  if (httpProxyServer_) {
    if (switchedOn(message, kPLMHTTPProxyIsOn)) {
      httpProxyServer_->start();
    } else {
      httpProxyServer_->stop();
    }
  }
  completion(acknowledgement());
}

void PLMPacketTunnelProvider::updateSOCKS5ProxyState(const PLMGroupSuiteMessage& message,
                                                     MessageCompletion completion) {
  if (socks5ProxyServer_) {
    if (switchedOn(message, kPLMSOCKS5ProxyIsOn)) {
      socks5ProxyServer_->start();
    } else {
      socks5ProxyServer_->stop();
    }
  }
  completion(acknowledgement());
}
