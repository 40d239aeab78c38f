// Where the outbound codec meets the ShadowsocksR plugins: binding the plugin pair
// with the server (and the per-server identifiers it shares), the obfs layer of
// what we write and of the server's answer, and the protocol plugin's deframing.
#include <algorithm>
#include <map>
#include <string_view>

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

// A simple-HTTP answer head longer than this is refused.
constexpr size_t kMaxObfsAnswerHead = 4097;
// The server's TLS hello flight is never shorter.
constexpr size_t kMinTLSHelloAnswer = 76;

constexpr std::string_view kHeadEnd = "\r\n\r\n";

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

std::optional<PLMData> PLMOutboundConnection::ssrObfsEncodeData(Bytes data) {
  if (!ssrPlugin_) {
    ssrPluginUnavailable();
    return std::nullopt;
  }
  auto encoded = ssrPlugin_->obfsEncodeData(data);
  if (!encoded) PLMLogError("[PLMOutboundConnection] SSR obfs({}) encode failed {}", serverName(), logTail());
  return encoded;
}

std::optional<PLMData> PLMOutboundConnection::ssrDeobfsFirstAnswer(Bytes data, bool& wait,
                                                                   std::optional<PLMData>& sendBack) {
  if (!ssrPlugin_) {
    ssrPluginUnavailable();
    return std::nullopt;
  }
  PLMData buffer = std::exchange(deobfsTrailingData_, {});
  buffer.insert(buffer.end(), data.begin(), data.end());
  auto keep = [&] {
    deobfsTrailingData_ = std::move(buffer);
    wait = true;
    return PLMData{};
  };
  auto failed = [&]() -> std::optional<PLMData> {
    PLMLogError("[PLMOutboundConnection] SSR deobfs({}) error {}", serverName(), logTail());
    return std::nullopt;
  };
  const PLMServerPlugin plugin = pluginCode();
  if (plugin == kPLMServerPluginHTTPSimple || plugin == kPLMServerPluginHTTPPost) {
    // The whole answer head, and at least one byte behind it.
    auto end = std::search(buffer.begin(), buffer.end(), kHeadEnd.begin(), kHeadEnd.end());
    if (end == buffer.end() || size_t(buffer.end() - end) <= kHeadEnd.size()) {
      if (buffer.size() >= kMaxObfsAnswerHead) {
        PLMLogError("[PLMOutboundConnection] SSR deobfs({}) error reached max obfs response header length {}",
                    serverName(), logTail());
        return std::nullopt;
      }
      return keep();
    }
  }
  if (plugin == kPLMServerPluginTLS12TicketAuth && buffer.size() < kMinTLSHelloAnswer) return keep();
  bool asked = false;
  auto decoded = ssrPlugin_->obfsDecodeData(buffer, &asked);
  if (!decoded) return failed();
  if (plugin == kPLMServerPluginTLS12TicketAuth && asked) {
    auto finished = ssrPlugin_->obfsEncodeData(std::nullopt);
    if (!finished) return failed();
    // The server's hello flight is consumed; what follows are its records.
    firstDeobfsFinished_ = true;
    if (decoded->empty()) {
      sendBack = std::move(*finished);
      wait = true;
      return PLMData{};
    }
    sendBack = std::move(*finished);
  }
  if (decoded->empty()) {
    wait = true;
    return decoded;
  }
  firstDeobfsFinished_ = true;
  return decoded;
}

std::optional<PLMData> PLMOutboundConnection::ssrDeobfsLaterRead(Bytes data, bool& wait) {
  if (!ssrPlugin_) {
    ssrPluginUnavailable();
    return std::nullopt;
  }
  auto decoded = ssrPlugin_->obfsDecodeData(data, nullptr);
  if (!decoded) {
    PLMLogError("[PLMOutboundConnection] SSR deobfs({}) error {}", serverName(), logTail());
    return std::nullopt;
  }
  if (decoded->empty()) wait = true;
  return decoded;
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
