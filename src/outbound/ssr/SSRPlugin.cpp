#include "outbound/ssr/SSRPlugin.h"

#include "entries/PLMServer.h"
#include "outbound/ssr/PLMSSRPluginRegistry.h"
#include "outbound/ssr/PLMSSRServerIdentifier.h"
#include "outbound/ssr/PLMSSRUtilities.h"
#include "platform/PLMLog.h"

namespace {

// Pieces handed to the protocol plugin: each call works on a bounded buffer.
constexpr size_t kEncryptPiece = 2048;
constexpr size_t kDecryptPiece = 1800;
// Obfs hosts this long are not passed on; the plugin then names the server.
constexpr size_t kMaxObfsParam = 1024;
// A send-back request starts from an empty buffer of this capacity.
constexpr size_t kSendBackCapacity = 1000;

const PLMSSRPluginClass* pluginOfKind(std::string_view name, PLMSSRPluginKind kind) {
  const PLMSSRPluginClass* plugin = PLMSSRPluginRegistry::newObfsClass(name);
  return plugin && plugin->kind == kind ? plugin : nullptr;
}

PLMSSRServerInfo baseInfo(const PLMServer& server) {
  PLMSSRServerInfo info;
  info.host = server.address().value_or("");
  // Addresses of 256 bytes or more are not supported.
  if (info.host.size() > 255) info.host.resize(255);
  info.port = server.port();
  return info;
}

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace

std::shared_ptr<PLMSSRServerIdentifier> SSRPlugin::serverIdentifierForProtocol(std::string_view protocolName,
                                                                               std::string_view obfsName) {
  auto identifier = std::make_shared<PLMSSRServerIdentifier>();
  if (const auto* protocol = pluginOfKind(protocolName, PLMSSRPluginKind::Protocol)) {
    auto record = protocol->initData();
    if (!record) return nullptr;
    identifier->setProtocolIdentifier(std::move(record));
  }
  if (const auto* obfs = pluginOfKind(obfsName, PLMSSRPluginKind::Obfs)) {
    auto record = obfs->initData();
    if (!record) return nullptr;
    identifier->setObfsIdentifier(std::move(record));
  }
  return identifier;
}

std::unique_ptr<SSRPlugin> SSRPlugin::initTCPPluginWithServer(const PLMServer& server,
                                                              std::shared_ptr<PLMSSRServerIdentifier> identifier,
                                                              Bytes iv, Bytes header, Bytes key) {
  if (!identifier) return nullptr;
  std::unique_ptr<SSRPlugin> plugin(new SSRPlugin());
  plugin->transportProtocol_ = kTransportTCP;
  plugin->obfsName_ = server.ssrObfsPluginName();
  plugin->serverIdentifier_ = identifier;
  const int32_t headLength = PLMSSRUtilities::getHeadSize(header, 30);

  PLMSSRServerInfo info = baseInfo(server);
  info.iv.assign(iv.begin(), iv.end());
  info.key.assign(key.begin(), key.end());
  info.headLength = headLength;

  plugin->obfsClass_ = pluginOfKind(plugin->obfsName_, PLMSSRPluginKind::Obfs);
  if (plugin->obfsClass_) {
    if (!identifier->obfsIdentifier()) return nullptr;
    PLMSSRServerInfo obfsInfo = info;
    const auto& host = server.obfsHost();
    if (host && !host->empty() && host->size() < kMaxObfsParam) obfsInfo.param = host;
    obfsInfo.shared = identifier->obfsIdentifier();
    obfsInfo.overhead = 0;
    plugin->obfs_ = plugin->obfsClass_->newObfs();
    plugin->obfs_->setServerInfo(obfsInfo);
    plugin->tlsObfs_ = plugin->obfsName_ == "tls1.2_ticket_auth" || plugin->obfsName_ == "tls1.2_ticket_fastauth";
  }
  plugin->protocolClass_ = pluginOfKind(server.ssrProtocolPluginName(), PLMSSRPluginKind::Protocol);
  if (plugin->protocolClass_) {
    if (!identifier->protocolIdentifier()) return nullptr;
    PLMSSRServerInfo protocolInfo = info;
    protocolInfo.param = nonEmpty(server.ssrProtocolParam());
    protocolInfo.shared = identifier->protocolIdentifier();
    protocolInfo.overhead =
        uint16_t(plugin->protocolClass_->overhead + (plugin->obfsClass_ ? plugin->obfsClass_->overhead : 0));
    plugin->protocol_ = plugin->protocolClass_->newObfs();
    plugin->protocol_->setServerInfo(protocolInfo);
  }
  return plugin;
}

std::unique_ptr<SSRPlugin> SSRPlugin::initUDPPluginWithServer(const PLMServer& server,
                                                              std::shared_ptr<PLMSSRServerIdentifier> identifier,
                                                              Bytes key) {
  if (!identifier) return nullptr;
  std::unique_ptr<SSRPlugin> plugin(new SSRPlugin());
  plugin->transportProtocol_ = kTransportUDP;
  plugin->obfsName_ = server.ssrObfsPluginName();
  plugin->serverIdentifier_ = identifier;
  plugin->protocolClass_ = pluginOfKind(server.ssrProtocolPluginName(), PLMSSRPluginKind::Protocol);
  if (plugin->protocolClass_) {
    if (!identifier->protocolIdentifier()) return nullptr;
    PLMSSRServerInfo info = baseInfo(server);
    info.param = nonEmpty(server.ssrProtocolParam());
    info.shared = identifier->protocolIdentifier();
    info.key.assign(key.begin(), key.end());
    info.tcpMss = 0;
    info.bufferSize = 0;
    plugin->protocol_ = plugin->protocolClass_->newObfs();
    plugin->protocol_->setServerInfo(info);
  }
  return plugin;
}

SSRPlugin::~SSRPlugin() {
  PLMLogDebug("[SSRPlugin] Dealloc.");
}

std::optional<PLMData> SSRPlugin::protocolEncryptData(Bytes data) {
  if (!protocol_) return PLMData(data.begin(), data.end());
  PLMData out;
  out.reserve(data.size() + data.size() / 4 + 64);
  PLMData piece;
  for (size_t at = 0; at < data.size(); at += kEncryptPiece) {
    const size_t n = std::min(kEncryptPiece, data.size() - at);
    piece.assign(data.begin() + long(at), data.begin() + long(at + n));
    if (protocol_->clientPreEncrypt(piece) <= 0) return std::nullopt;
    out.insert(out.end(), piece.begin(), piece.end());
  }
  return out;
}

std::optional<PLMData> SSRPlugin::protocolDecryptData(Bytes data) {
  if (!protocol_) return PLMData(data.begin(), data.end());
  PLMData out;
  PLMData piece;
  for (size_t at = 0; at < data.size(); at += kDecryptPiece) {
    const size_t n = std::min(kDecryptPiece, data.size() - at);
    piece.assign(data.begin() + long(at), data.begin() + long(at + n));
    const int length = protocol_->clientPostDecrypt(piece);
    if (length < 0) return std::nullopt;
    out.insert(out.end(), piece.begin(), piece.end());
  }
  return out;
}

std::optional<PLMData> SSRPlugin::obfsEncodeData(std::optional<Bytes> data) {
  if (!obfs_) return data ? PLMData(data->begin(), data->end()) : PLMData{};
  PLMData buffer;
  if (!data) {
    buffer.reserve(kSendBackCapacity);
  } else {
    if (data->empty()) return PLMData{};
    buffer.assign(data->begin(), data->end());
  }
  if (obfs_->clientEncode(buffer) < 0) return std::nullopt;
  return buffer;
}

std::optional<PLMData> SSRPlugin::obfsDecodeData(Bytes data, bool* sendBack) {
  if (sendBack) *sendBack = false;
  if (!obfs_) return PLMData(data.begin(), data.end());
  if (data.empty()) return PLMData{};
  if (!tlsObfs_ && firstObfsFinished_) return PLMData(data.begin(), data.end());
  PLMData buffer(data.begin(), data.end());
  bool asked = false;
  const int length = obfs_->clientDecode(buffer, asked);
  if (tlsObfs_) {
    if (sendBack && asked) *sendBack = true;
    if (length < 0) return std::nullopt;
    return buffer;
  }
  if (length <= 0) return std::nullopt;
  firstObfsFinished_ = true;
  return buffer;
}

std::optional<PLMData> SSRPlugin::protocolUDPEncryptData(Bytes datagram) {
  if (!protocol_) return PLMData(datagram.begin(), datagram.end());
  if (datagram.empty()) return PLMData{};
  if (!protocolClass_->hasUDP) return std::nullopt;
  PLMData buffer(datagram.begin(), datagram.end());
  if (protocol_->clientUDPPreEncrypt(buffer) <= 0) return std::nullopt;
  return buffer;
}

std::optional<PLMData> SSRPlugin::protocolUDPDecryptData(Bytes datagram) {
  if (!protocol_) return PLMData(datagram.begin(), datagram.end());
  if (datagram.empty()) return PLMData{};
  if (!protocolClass_->hasUDP) return std::nullopt;
  PLMData buffer(datagram.begin(), datagram.end());
  if (protocol_->clientUDPPostDecrypt(buffer) <= 0) return std::nullopt;
  return buffer;
}
