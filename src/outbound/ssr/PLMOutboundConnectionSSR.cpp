// Where the outbound codec meets the ShadowsocksR plugins: binding the plugin pair
// with the server (and the per-server identifiers it shares) and the protocol
// plugin's framing; the obfs plugin is the obfuscation layer's (PLMObfsLayer).
#include <map>

#include "crypto/PLMEncryptor.h"
#include "outbound/PLMOutboundConnection.h"
#include "outbound/ssr/PLMSSRServerIdentifier.h"
#include "outbound/ssr/SSRPlugin.h"
#include "platform/PLMLog.h"

namespace {

// The shared records of each server and plugin pair; only touched on the
// connection-delegate queue.
std::map<std::string, std::shared_ptr<PLMSSRServerIdentifier>>& serverIdentifierMap() {
  static std::map<std::string, std::shared_ptr<PLMSSRServerIdentifier>>& map =
      *new std::map<std::string, std::shared_ptr<PLMSSRServerIdentifier>>();
  return map;
}

// Datagrams are framed only by the protocols from auth_aes128_md5 on.
constexpr uint64_t kLastProtocolWithoutUDP = 6;

}  // namespace

void PLMOutboundConnection::reloadServerIdentifierMap() {
  auto queue = connectionDelegateQueue();
  if (!queue) return;
  queue->async([] { serverIdentifierMap().clear(); });
}

void PLMOutboundConnection::bindSSRPlugin() {
  const bool tcp = transportType_ == kPLMTransportTypeTCP;
  if (!tcp && server_->ssrProtocolPlugin() <= kLastProtocolWithoutUDP) return;
  auto bind = [this, tcp] {
    const std::string protocolName = server_->ssrProtocolPluginName();
    const std::string obfsName = server_->ssrObfsPluginName();
    const std::string key = fmt::format("{}<{}|{}>", server_->tag().value_or(""), protocolName, obfsName);
    auto& identifier = serverIdentifierMap()[key];
    if (!identifier) identifier = SSRPlugin::serverIdentifierForProtocol(protocolName, obfsName);
    if (!identifier) {
      serverIdentifierMap().erase(key);
      return;
    }
    const PLMData encryptionKey = encryptKey().value_or(PLMData{});
    if (tcp) {
      const bool saltFirst = PLMEncryptor::isAEADMethod(methodCode()) || PLMEncryptor::is2022Method(methodCode());
      const PLMData iv = saltFirst ? localSalt().value_or(PLMData{}) : localInitVector_;
      const PLMData header = protocolHeaderData().value_or(PLMData{});
      ssrPlugin_ = SSRPlugin::initTCPPluginWithServer(*server_, identifier, iv, header, encryptionKey);
    } else {
      ssrPlugin_ = SSRPlugin::initUDPPluginWithServer(*server_, identifier, encryptionKey);
    }
  };
  // The cache lives on the delegate queue; binding may already run there.
  if (auto queue = connectionDelegateQueue()) {
    queue->sync(bind);
  } else {
    bind();
  }
}

bool PLMOutboundConnection::ssrPluginMissing() const {
  if (!server_ || !server_->needSSRPlugin() || ssrPlugin_) return false;
  if (transportType_ == kPLMTransportTypeUDP) {
    return !UDPOverTCP_ && server_->ssrProtocolPlugin() > kLastProtocolWithoutUDP;
  }
  // A server that needs a plugin is never spoken to without one.
  return true;
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::ssrPluginUnavailable() const {
  PLMLogError("[PLMOutboundConnection] SSR plugin({}) of {} unavailable {}", server_->ssrProtocolPluginName(),
              serverName(), logTail());
  return std::nullopt;
}

std::optional<PLMData> PLMOutboundConnection::ssrProtocolDecrypt(PLMData plain) {
  auto deframed = ssrPlugin_->protocolDecryptData(plain);
  if (!deframed) {
    PLMLogError("[PLMOutboundConnection] SSR protocol decrypt({}) data failed {}", serverName(), logTail());
  }
  return deframed;
}

std::optional<PLMData> PLMOutboundConnection::ssrProtocolEncrypt(std::optional<PLMData> plain) {
  if (!plain || !ssrPlugin_) return plain;
  return ssrPlugin_->protocolEncryptData(*plain);
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::ssrProtocolDecrypt(std::optional<Pieces> pieces) {
  if (!pieces || pieces->empty() || !ssrPlugin_ || !ssrPlugin_->hasProtocolPlugin() || isUDPOverTCPCarrier()) {
    return pieces;
  }
  PLMData joined;
  for (const auto& piece : *pieces) joined.insert(joined.end(), piece.begin(), piece.end());
  auto deframed = ssrProtocolDecrypt(std::move(joined));
  if (!deframed) return std::nullopt;
  if (deframed->empty()) return Pieces{};
  return Pieces{std::move(*deframed)};
}
