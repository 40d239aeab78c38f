// The protocol codec of one outbound connection: binding a server, the codec
// operations that take each step from the protocol table, datagrams and the
// ShadowsocksR plugins' framing.
#include "outbound/PLMOutboundConnection.h"

#include <atomic>
#include <chrono>
#include <map>
#include <random>

#include "crypto/PLMEncryptor.h"
#include "foundation/PLMRequestInfo.h"
#include "outbound/PLMAnyTLSSession.h"
#include "outbound/PLMDatagramFrame.h"
#include "outbound/PLMDestinationHead.h"
#include "outbound/PLMObfsLayer.h"
#include "outbound/PLMOutboundProtocol.h"
#include "outbound/PLMProtocolCodec.h"
#include "outbound/PLMProxyNegotiation.h"
#include "outbound/PLMShadowsocksCodec.h"
#include "outbound/PLMVLESSCodec.h"
#include "outbound/PLMVMessCodec.h"
#include "outbound/ssr/PLMSSRServerIdentifier.h"
#include "outbound/ssr/SSRPlugin.h"
#include "platform/PLMByteOrder.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"

namespace {

// Seconds between 1970-01-01 and the platform reference date 2001-01-01.
constexpr double kReferenceDateOffset = 978307200.0;

struct GlobalQueues {
  PLMDispatchQueuePtr delegateQueue;
  PLMDispatchQueuePtr tcpQueue;
  PLMDispatchQueuePtr udpQueue;
};

const GlobalQueues& globalQueues() {
  static const GlobalQueues& queues = *new GlobalQueues([] {
    GlobalQueues q;
    q.delegateQueue =
        PLMDispatchQueue::serial("com.ambrelio.pellumo.global.connection-delegate-queue", PLMQos::UserInitiated);
    q.tcpQueue = PLMDispatchQueue::serial("com.ambrelio.pellumo.global.tcp-connection-queue", PLMQos::UserInitiated);
    q.udpQueue = PLMDispatchQueue::serial("com.ambrelio.pellumo.global.udp-session-queue", PLMQos::UserInitiated);
    return q;
  }());
  return queues;
}

struct CurlDigits {
  int minor;
  int patch;
};

const CurlDigits& curlDigits() {
  static const CurlDigits& digits = *new CurlDigits([] {
    std::random_device device;
    std::mt19937 generator(device());
    return CurlDigits{std::uniform_int_distribution<int>(1, 51)(generator),
                      std::uniform_int_distribution<int>(0, 1)(generator)};
  }());
  return digits;
}

int64_t systemUnixTime() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
std::atomic<PLMOutboundConnection::UnixTimeSource> gUnixTimeSource{systemUnixTime};

bool beginsWith(const std::optional<std::string>& text, std::string_view prefix) {
  return text && text->compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// ---- process-wide values ----

PLMDispatchQueuePtr PLMOutboundConnection::connectionDelegateQueue() {
  const auto& queue = globalQueues().delegateQueue;
  if (!queue) PLMLogWarning("[PLMOutboundConnection] Get global connection delegate queue failed.");
  return queue;
}

PLMDispatchQueuePtr PLMOutboundConnection::TCPConnectionQueue() {
  const auto& queue = globalQueues().tcpQueue;
  if (!queue) PLMLogWarning("[PLMOutboundConnection] Get global TCP connection queue failed.");
  return queue;
}

PLMDispatchQueuePtr PLMOutboundConnection::UDPSessionQueue() {
  const auto& queue = globalQueues().udpQueue;
  if (!queue) PLMLogWarning("[PLMOutboundConnection] Get global UDP session queue failed.");
  return queue;
}

double PLMOutboundConnection::currentTimestamp() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count() - kReferenceDateOffset;
}

int PLMOutboundConnection::curlMinorVersion() {
  return curlDigits().minor;
}
int PLMOutboundConnection::curlPatchVersion() {
  return curlDigits().patch;
}

void PLMOutboundConnection::setUnixTimeSourceForTesting(UnixTimeSource source) {
  gUnixTimeSource.store(source ? source : systemUnixTime);
}

int64_t PLMOutboundConnection::currentUnixTime() {
  return gUnixTimeSource.load()();
}

// ---- close reasons ----

bool PLMOutboundConnection::isSevereErrorForCloseReason(const Text& reason) {
  return beginsWith(reason, "CHECKER:");
}

bool PLMOutboundConnection::isDNSErrorForCloseReason(const Text& reason) {
  return PLMRequestInfo::isDNSErrorCloseReason(reason);
}

std::string PLMOutboundConnection::checkerErrorDescriptionWithClosedReason(const Text& reason) {
  if (!reason || reason->empty()) return "";
  return "CHECKER: " + *reason;
}

// ---- creation and binding ----

std::shared_ptr<PLMOutboundConnection> PLMOutboundConnection::initWithTargetAddress(std::string targetAddress,
                                                                                    uint16_t targetPort,
                                                                                    std::string connectionInfo,
                                                                                    PLMTransportType transportType) {
  return std::make_shared<PLMOutboundConnection>(std::move(targetAddress), targetPort, std::move(connectionInfo),
                                                 transportType);
}

PLMOutboundConnection::PLMOutboundConnection(std::string targetAddress, uint16_t targetPort, std::string connectionInfo,
                                             PLMTransportType transportType)
    : targetAddress_(std::move(targetAddress)),
      targetPort_(targetPort),
      connectionInfo_(std::move(connectionInfo)),
      transportType_(transportType),
      obfs_(std::make_unique<PLMObfsLayer>(*this)),
      negotiation_(std::make_unique<PLMProxyNegotiation>(*this)) {}

PLMOutboundConnection::~PLMOutboundConnection() = default;

void PLMOutboundConnection::setServer(std::shared_ptr<const PLMServer> server) {
  server_ = std::move(server);
  TLSOptions_ = PLMTLSOptions{};
  protocol_.reset();
  if (!server_) return;
  const PLMOutboundProtocol* row = protocolRow();
  if (row && row->make) protocol_ = row->make(*this);
  // A UDP flow that rides a separate UDP-over-TCP carrier only hands its datagrams on.
  if (transportType_ == kPLMTransportTypeUDP && UDPOverTCP_) return;

  if (server_->isOverTLS()) TLSOptions_ = server_->TLSOptions();

  if (protocol_) protocol_->bind(transportType_ == kPLMTransportTypeTCP);
  if (server_->needSSRPlugin()) bindSSRPlugin();
}

// ---- request heads ----

std::optional<PLMData> PLMOutboundConnection::constructHeaderWithTargetAddress(const std::string& address,
                                                                               uint16_t port) {
  return PLMDestinationHead::address(address, port);
}

std::optional<PLMData> PLMOutboundConnection::constructShadowsocks2022HeaderWithTargetAddress(
    const std::string& address, uint16_t port) {
  return PLMDestinationHead::shadowsocks2022(address, port, transportType_ == kPLMTransportTypeUDP);
}

std::optional<PLMData> PLMOutboundConnection::shadowsocksUDPOverTCPConstructHeaderWithTargetAddress(
    const std::string& address, uint16_t port) {
  const PLMUOTVersion version = server_ ? server_->UOTVersion() : kPLMUOTVersionUnspecified;
  return PLMDestinationHead::shadowsocksUDPOverTCP(address, port, version, PLMEncryptor::is2022Method(methodCode()),
                                                   transportType_ == kPLMTransportTypeUDP);
}

std::optional<PLMData> PLMOutboundConnection::constructUDPOverTCPSagernetV2HeaderWithTargetAddress(const Text& address,
                                                                                                   uint16_t port) {
  return PLMDestinationHead::udpOverTCPV2Request(address.value_or(targetAddress_), port);
}

std::optional<PLMData> PLMOutboundConnection::trojanConstructHeaderWithTargetAddress(const std::string& address,
                                                                                     uint16_t port) {
  return PLMDestinationHead::trojan(address, port, UDPOverTCP_);
}

std::optional<PLMData> PLMOutboundConnection::anytlsConstructHeaderWithTargetAddress(const std::string& address,
                                                                                     uint16_t port) {
  return PLMDestinationHead::anytls(address, port, UDPOverTCP_);
}

// ---- derived flags ----

bool PLMOutboundConnection::isOverTLS() const {
  return server_ && server_->isOverTLS();
}
bool PLMOutboundConnection::isTLS13() const {
  return server_ && server_->isTLS13();
}
bool PLMOutboundConnection::isNoTLSSessionTicket() const {
  return server_ && server_->TLSNoSessionTicket();
}
bool PLMOutboundConnection::isNoTLSSessionReuse() const {
  return server_ && server_->TLSNoSessionReuse();
}
bool PLMOutboundConnection::isTrustAllCertificates() const {
  return server_ && !server_->isTLSVerificationEnabled();
}
bool PLMOutboundConnection::isLoadBalanceDNSResults() const {
  return server_ && server_->isLoadBalanceDNSResults();
}

bool PLMOutboundConnection::isNegotiableObfs() const {
  const PLMOutboundProtocol* row = protocolRow();
  if (!row) return false;
  return row->negotiation || server_->plugin() == kPLMServerPluginWS || server_->plugin() == kPLMServerPluginWSS;
}

// ---- lazily derived values ----

const PLMOutboundProtocol* PLMOutboundConnection::protocolRow() const {
  return server_ ? PLMOutboundProtocol::of(server_->protocol()) : nullptr;
}
PLMServerProtocol PLMOutboundConnection::protocolCode() const {
  return server_ ? server_->protocol() : kPLMServerProtocolUnknown;
}
PLMCipherMethod PLMOutboundConnection::methodCode() const {
  return server_ ? server_->method() : PLMCipherMethod::kUnsupported;
}
PLMServerPlugin PLMOutboundConnection::pluginCode() const {
  return server_ ? server_->plugin() : kPLMServerPluginInvalid;
}

const std::string& PLMOutboundConnection::serverName() const {
  // The server's tag names it in the log; its line would carry the password. Lent, not
  // copied: the relay names its server at every read and write it counts.
  static const std::string direct = "direct", untagged;
  if (!server_) return direct;
  const auto& tag = server_->tag();
  return tag ? *tag : untagged;
}

std::string PLMOutboundConnection::logTail() const {
  return fmt::format("for connection-{}({}:{})", connectionIndex_, targetAddress_, targetPort_);
}

const std::optional<PLMData>& PLMOutboundConnection::protocolHeaderData() {
  if (!protocolHeaderData_) {
    protocolHeaderData_ = PLMEncryptor::is2022Method(methodCode())
                              ? constructShadowsocks2022HeaderWithTargetAddress(targetAddress_, targetPort_)
                              : constructHeaderWithTargetAddress(targetAddress_, targetPort_);
  }
  return protocolHeaderData_;
}

void PLMOutboundConnection::deriveKeys() {
  if (keysDerived_) return;
  keysDerived_ = true;
  if (!server_ || !server_->password()) return;
  const std::string& password = *server_->password();
  const PLMCipherMethod method = server_->method();
  encryptKey_ = PLMEncryptor::generateEncryptKeyFromPassword(password, method);
  if (!PLMEncryptor::is2022Method(method)) return;
  // The identity keys of the relays come first, the user's key last.
  const auto parts = plm_split(password, ":");
  for (size_t i = 0; i + 1 < parts.size(); i++) {
    if (auto key = PLMEncryptor::dataWithBase64String(parts[i])) identityPeSharedKeys_.push_back(std::move(*key));
  }
}

const std::optional<PLMData>& PLMOutboundConnection::encryptKey() {
  if (!encryptKey_) deriveKeys();
  return encryptKey_;
}

const std::vector<PLMData>& PLMOutboundConnection::identityPeSharedKeys() {
  deriveKeys();
  return identityPeSharedKeys_;
}

const std::optional<PLMData>& PLMOutboundConnection::localSalt() {
  if (!localSalt_) localSalt_ = PLMEncryptor::randomDataOfLength(PLMEncryptor::saltLengthOfMethod(methodCode()));
  return localSalt_;
}

const std::optional<PLMData>& PLMOutboundConnection::localSubKey() {
  if (localSubKey_) return localSubKey_;
  const auto& key = encryptKey();
  const auto& salt = localSalt();
  if (!key || !salt) return localSubKey_;
  if (PLMEncryptor::is2022Method(methodCode())) {
    PLMData subkey = PLMEncryptor::blake3SessionSubkeyFromSharedKey(*key, *salt);
    if (methodCode() == PLMCipherMethod::k2022BLAKE3AES128GCM) subkey.resize(16);
    localSubKey_ = std::move(subkey);
  } else {
    localSubKey_ = PLMEncryptor::subKeyOfKey(*key, *salt);
  }
  return localSubKey_;
}

const std::optional<PLMData>& PLMOutboundConnection::passwordUUIDData() {
  if (!passwordUUIDDerived_) {
    passwordUUIDDerived_ = true;
    if (server_ && server_->password()) passwordUUIDData_ = PLMEncryptor::UUIDDataWithString(*server_->password());
  }
  return passwordUUIDData_;
}

// ---- the bound protocol's state ----

const PLMShadowsocksCodec* PLMOutboundConnection::shadowsocks() const {
  return dynamic_cast<const PLMShadowsocksCodec*>(protocol_.get());
}
PLMShadowsocksCodec* PLMOutboundConnection::shadowsocks() {
  return dynamic_cast<PLMShadowsocksCodec*>(protocol_.get());
}
const PLMVMessCodec* PLMOutboundConnection::vmess() const {
  return dynamic_cast<const PLMVMessCodec*>(protocol_.get());
}
const PLMVLESSCodec* PLMOutboundConnection::vless() const {
  return dynamic_cast<const PLMVLESSCodec*>(protocol_.get());
}

namespace {
// What a state accessor answers for a connection of another protocol.
const std::optional<PLMData>& noData() {
  static const std::optional<PLMData>& none = *new std::optional<PLMData>();
  return none;
}
const PLMData& emptyData() {
  static const PLMData& empty = *new PLMData();
  return empty;
}
}  // namespace

const std::optional<PLMData>& PLMOutboundConnection::remoteSalt() const {
  return shadowsocks() ? shadowsocks()->remoteSalt() : noData();
}
bool PLMOutboundConnection::isProtocolMarkReceived() const {
  return shadowsocks() && shadowsocks()->isProtocolMarkReceived();
}
uint16_t PLMOutboundConnection::shadowsocks2022ExpectedResponseInitialPayloadLength() const {
  return shadowsocks() ? shadowsocks()->expectedFirstChunkLength() : 0;
}
const std::optional<PLMData>& PLMOutboundConnection::shadowsocks2022LocalSessionID() const {
  return shadowsocks() ? shadowsocks()->localSessionID() : noData();
}
uint64_t PLMOutboundConnection::shadowsocks2022LocalPacketID() const {
  return shadowsocks() ? shadowsocks()->localPacketID() : 0;
}
const std::optional<PLMData>& PLMOutboundConnection::shadowsocks2022RemoteSessionID() const {
  return shadowsocks() ? shadowsocks()->remoteSessionID() : noData();
}
const std::optional<PLMOutboundConnection::ReplayWindow>& PLMOutboundConnection::udpSlidingWindow() const {
  static const std::optional<ReplayWindow>& none = *new std::optional<ReplayWindow>();
  return shadowsocks() ? shadowsocks()->slidingWindow() : none;
}
bool PLMOutboundConnection::isVmessAead() const {
  return vmess() && vmess()->isAead();
}
const PLMData& PLMOutboundConnection::vmessLocalInitVector() const {
  return vmess() ? vmess()->bodyLocalInitVector() : emptyData();
}
const PLMData& PLMOutboundConnection::vmessRemoteInitVector() const {
  return vmess() ? vmess()->bodyRemoteInitVector() : emptyData();
}
const PLMData& PLMOutboundConnection::vmessLocalSubKey() const {
  return vmess() ? vmess()->bodyLocalSubKey() : emptyData();
}
const PLMData& PLMOutboundConnection::vmessRemoteSubKey() const {
  return vmess() ? vmess()->bodyRemoteSubKey() : emptyData();
}
uint64_t PLMOutboundConnection::vlessXRVNumberOfPaddings() const {
  return vless() ? vless()->numberOfPaddings() : 0;
}
bool PLMOutboundConnection::vlessContentIsTLS() const {
  return vless() && vless()->contentIsTLS();
}

// ---- the obfuscation layer ----

std::string_view PLMOutboundConnection::simpleObfsDefaultHost() {
  return PLMObfsLayer::simpleObfsDefaultHost();
}

std::optional<PLMData> PLMOutboundConnection::obfsFirstData(Bytes data, uint64_t extraLength) {
  return obfs_->firstData(data, extraLength);
}

std::optional<PLMData> PLMOutboundConnection::obfsData(Bytes data) {
  return obfs_->data(data);
}

std::optional<PLMData> PLMOutboundConnection::sendbackCloseData() const {
  return obfs_->closeData();
}

bool PLMOutboundConnection::isFirstDeobfsFinished() const {
  // A proxy's accepted answer counts as the first answer: it has no layer of its own.
  return obfs_->isFirstAnswerDone() || negotiation_->isComplete();
}

const PLMData& PLMOutboundConnection::deobfsTrailingData() const {
  return obfs_->trailingData();
}

const PLMData& PLMOutboundConnection::delayObfsProtocolHandshakeData() const {
  return obfs_->delayedHandshakeData();
}

void PLMOutboundConnection::setDelayObfsProtocolHandshakeData(PLMData v) {
  obfs_->setDelayedHandshakeData(std::move(v));
}

// ---- HTTP CONNECT and SOCKS5 ----

std::optional<PLMData> PLMOutboundConnection::obfsPureNegotiation() {
  const PLMOutboundProtocol* row = protocolRow();
  if (row && row->negotiation) return ((*negotiation_).*row->negotiation)();
  return isNegotiableObfs() ? obfs_->websocketUpgradeRequest() : std::nullopt;
}

PLMNegotiationResult PLMOutboundConnection::deobfsPureNegotiation(Bytes data) {
  const PLMOutboundProtocol* row = protocolRow();
  if (row && row->deobfsNegotiation) return ((*negotiation_).*row->deobfsNegotiation)(data);
  if (!isNegotiableObfs()) return kPLMNegotiationFailed;
  return obfs_->websocketUpgradeAnswer(data);
}

PLMData PLMOutboundConnection::takeNegotiationPayloadData() {
  return negotiation_->takePayloadData();
}

PLMSOCKS5State PLMOutboundConnection::socks5HandshakeState() const {
  return negotiation_->socks5State();
}

void PLMOutboundConnection::setSocks5HandshakeState(PLMSOCKS5State v) {
  negotiation_->setSocks5State(v);
}

// ---- codec operations ----
// Each one takes the protocol's step from the bound server's row of the protocol table.

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::unsupportedProtocol() const {
  PLMLogError("[PLMOutboundConnection] Protocol({}) of {} unsupported {}", protocolCode(), serverName(), logTail());
  return std::nullopt;
}

std::optional<PLMData> PLMOutboundConnection::encryptProtocolHandshake() {
  if (!server_) return std::nullopt;
  const PLMOutboundProtocol* row = protocolRow();
  if (!row) {
    unsupportedProtocol();
    return std::nullopt;
  }
  if (row->ssrPlugin && ssrPluginMissing()) {
    ssrPluginUnavailable();
    return std::nullopt;
  }
  if (!protocol_) return std::nullopt;
  auto head = protocol_->handshake();
  if (!row->ssrFramesPayload) return head;
  return ssrProtocolEncrypt(std::move(head));
}

bool PLMOutboundConnection::takesPayloadInProtocolHandshake() const {
  return server_ && protocolRow() && protocol_ && protocol_->takesPayloadInHandshake();
}

std::optional<PLMData> PLMOutboundConnection::encryptProtocolHandshakeWithPayload(Bytes payload) {
  if (!takesPayloadInProtocolHandshake()) return std::nullopt;
  return protocol_->handshakeWith(payload);
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::encryptData(Bytes data, const Text& toDomain,
                                                                                const Text& toIP, uint16_t toPort) {
  if (data.empty()) return std::nullopt;
  if (!server_) return Pieces{PLMData(data.begin(), data.end())};
  const PLMOutboundProtocol* row = protocolRow();
  if (!row) return unsupportedProtocol();
  if (row->ssrPlugin && ssrPluginMissing()) return ssrPluginUnavailable();
  if (!protocol_) return unchangedPayload(data, toDomain, toIP, toPort);
  // Without a plugin the framing would hand back the same bytes: no copy of them.
  if (!row->ssrFramesPayload || !ssrPlugin_) return protocol_->encrypt(data, toDomain, toIP, toPort);
  auto framed = ssrProtocolEncrypt(PLMData(data.begin(), data.end()));
  if (!framed) return std::nullopt;
  return protocol_->encrypt(*framed, toDomain, toIP, toPort);
}

const PLMOutboundProtocol* PLMOutboundConnection::rowForRead(Bytes data, std::optional<Pieces>& answer) {
  if (!server_) {
    if (!data.empty()) answer = Pieces{PLMData(data.begin(), data.end())};
    return nullptr;
  }
  const PLMOutboundProtocol* row = protocolRow();
  if (!row) {
    answer = unsupportedProtocol();
    return nullptr;
  }
  if (row->ssrPlugin && ssrPluginMissing()) {
    answer = ssrPluginUnavailable();
    return nullptr;
  }
  return row;
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::unwrapHandshakeWithTCPData(
    Bytes data, std::vector<std::string>* fromIPs, std::vector<uint16_t>* fromPorts, bool* isSendBackData) {
  if (isSendBackData) *isSendBackData = false;
  std::optional<Pieces> answer;
  const PLMOutboundProtocol* row = rowForRead(data, answer);
  if (!row) return answer;
  return (this->*row->unwrapFirst)(data, fromIPs, fromPorts, isSendBackData);
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::unwrapTCPData(Bytes data,
                                                                                  std::vector<std::string>* fromIPs,
                                                                                  std::vector<uint16_t>* fromPorts,
                                                                                  bool* needCloseConnection) {
  if (needCloseConnection) *needCloseConnection = false;
  std::optional<Pieces> answer;
  const PLMOutboundProtocol* row = rowForRead(data, answer);
  if (!row) return answer;
  return (this->*row->unwrap)(data, fromIPs, fromPorts, needCloseConnection);
}

// ---- steps several protocols share

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::unchangedPayload(Bytes data, const Text&,
                                                                                     const Text&, uint16_t) {
  return Pieces{PLMData(data.begin(), data.end())};
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::laterReadUnwrap(Bytes data,
                                                                                    std::vector<std::string>* fromIPs,
                                                                                    std::vector<uint16_t>* fromPorts,
                                                                                    bool*) {
  return unwrapTCPData(data, fromIPs, fromPorts, nullptr);
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::negotiatedUnwrap(Bytes data,
                                                                                     std::vector<std::string>*,
                                                                                     std::vector<uint16_t>*, bool*) {
  // Bytes that came behind the negotiation answer and were not taken yet.
  PLMData bytes = takeNegotiationPayloadData();
  bytes.insert(bytes.end(), data.begin(), data.end());
  if (bytes.empty()) return Pieces{};
  return PLMProtocolCodec::onePiece(std::move(bytes));
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::streamUnwrap(Bytes data,
                                                                                 std::vector<std::string>* fromIPs,
                                                                                 std::vector<uint16_t>* fromPorts,
                                                                                 bool* needCloseConnection) {
  if (obfs_->readsUnchanged()) {
    // No layer on reads: the codec reads the socket's bytes where they are.
    if (data.empty()) return Pieces{};
    return decrypted(data, fromIPs, fromPorts);
  }
  bool wait = false;
  auto payload = obfs_->laterRead(data, needCloseConnection, wait);
  if (!payload) return std::nullopt;
  if (wait || payload->empty()) return Pieces{};
  return decrypted(*payload, fromIPs, fromPorts);
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::answerHeadUnwrapFirst(
    Bytes data, std::vector<std::string>* fromIPs, std::vector<uint16_t>* fromPorts, bool*) {
  const PLMServerPlugin plugin = pluginCode();
  const bool answerHead = plugin == kPLMServerPluginHTTP || plugin == kPLMServerPluginShadowsocksHTTP ||
                          plugin == kPLMServerPluginVMessHTTP || plugin == kPLMServerPluginTLS;
  if (!answerHead || obfs_->isFirstAnswerDone()) return unwrapTCPData(data, fromIPs, fromPorts, nullptr);
  bool wait = false;
  auto payload = obfs_->firstAnswer(data, wait);
  if (!payload) return std::nullopt;
  if (wait || payload->empty()) return Pieces{};
  return decrypted(*payload, fromIPs, fromPorts);
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::decrypted(Bytes data,
                                                                              std::vector<std::string>* fromIPs,
                                                                              std::vector<uint16_t>* fromPorts) {
  const PLMOutboundProtocol& row = *protocolRow();
  auto pieces = protocol_->decrypt(data, fromIPs, fromPorts);
  if (!row.ssrFramesPayload) return pieces;
  return ssrProtocolDecrypt(std::move(pieces));
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::shadowsocksUnwrapFirst(
    Bytes data, std::vector<std::string>* fromIPs, std::vector<uint16_t>* fromPorts, bool* isSendBackData) {
  if (obfs_->isFirstAnswerDone()) return unwrapTCPData(data, fromIPs, fromPorts, nullptr);
  bool wait = false;
  std::optional<PLMData> sendBack;
  bool unchanged = false;
  auto payload = obfs_->firstAnswer(data, wait, &sendBack, &unchanged);
  if (!payload) return std::nullopt;
  if (unchanged) {
    // No layer answer to take first: the codec reads the socket's bytes where they are.
    if (data.empty()) return Pieces{};
    return protocol_->decrypt(data, fromIPs, fromPorts);
  }
  if (sendBack) {
    // The obfs layer's own answer, which the owner writes back to the server.
    if (isSendBackData) *isSendBackData = true;
    return PLMProtocolCodec::onePiece(std::move(*sendBack));
  }
  if (wait || payload->empty()) return Pieces{};
  return protocol_->decrypt(*payload, fromIPs, fromPorts);
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::unpackDatagrams(Bytes data, DatagramDecoder decoder,
                                                                                    std::vector<std::string>* fromIPs,
                                                                                    std::vector<uint16_t>* fromPorts) {
  PLMData trailing = std::exchange(udpOverTcpTrailingData_, {});
  PLMError error;
  auto datagrams = decoder(data, trailing, &error);
  if (!datagrams) {
    PLMLogError("[PLMOutboundConnection] UDP over TCP({}) frame failed({}) {}", serverName(), error.message, logTail());
    return std::nullopt;
  }
  udpOverTcpTrailingData_ = std::move(trailing);
  Pieces out;
  for (auto& datagram : *datagrams) {
    if (fromIPs) fromIPs->push_back(datagram.fromIP.value_or(""));
    if (fromPorts) fromPorts->push_back(datagram.fromPort);
    out.push_back(std::move(datagram.payload));
  }
  return out;
}

// ---- the payload that passes unchanged

bool PLMOutboundConnection::sendsPayloadUnchanged() const {
  if (!server_) return true;
  const PLMOutboundProtocol* row = protocolRow();
  if (!row) return false;
  return row->payload == PLMOutboundProtocol::Payload::kPlain ||
         (row->payload == PLMOutboundProtocol::Payload::kPlainAfterHead && !UDPOverTCP_);
}

bool PLMOutboundConnection::receivesPayloadUnchanged() const {
  if (!server_) return true;
  const PLMOutboundProtocol* row = protocolRow();
  if (!row) return false;
  switch (row->payload) {
    case PLMOutboundProtocol::Payload::kPlain:
      return negotiation_->payloadData().empty();
    case PLMOutboundProtocol::Payload::kPlainAfterHead:
      return !UDPOverTCP_ && pluginCode() != kPLMServerPluginWS && pluginCode() != kPLMServerPluginWSS;
    case PLMOutboundProtocol::Payload::kEncoded:
      return false;
  }
  return false;
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::encryptData(PLMData&& data) {
  if (data.empty() || !sendsPayloadUnchanged()) return encryptData(Bytes(data));
  Pieces pieces;
  pieces.push_back(std::move(data));
  return pieces;
}

std::optional<PLMData> PLMOutboundConnection::obfsData(PLMData&& data) {
  if (data.empty() || obfs_->hasWriteLayer()) return obfsData(Bytes(data));
  return std::move(data);
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::unwrapTCPData(PLMData&& data,
                                                                                  bool* needCloseConnection) {
  if (data.empty() || !receivesPayloadUnchanged())
    return unwrapTCPData(Bytes(data), nullptr, nullptr, needCloseConnection);
  if (needCloseConnection) *needCloseConnection = false;
  Pieces pieces;
  pieces.push_back(std::move(data));
  return pieces;
}

// ---- datagrams ----
// The front doors of the Shadowsocks UDP relay packet (PLMShadowsocksCodec seals and
// opens it), the SOCKS-style sender of an answer, the 2022 replay window, and the
// frames that carry datagrams inside one TCP stream (UDP over TCP) for Shadowsocks,
// AnyTLS, Trojan and VLESS. Byte tables: src/outbound/README.md.

// ---- the Shadowsocks UDP relay packet

bool PLMOutboundConnection::hasUDPRelay() const {
  const PLMOutboundProtocol* row = protocolRow();
  return row && row->datagrams == PLMOutboundProtocol::Datagrams::kRelayOrTCP;
}

std::optional<PLMData> PLMOutboundConnection::wrapUDPData(Bytes payload, const Text& toDomain, const Text& toIP,
                                                          uint16_t port) {
  if (!server_) return PLMData(payload.begin(), payload.end());
  if (!hasUDPRelay()) return std::nullopt;
  return shadowsocks()->wrapDatagram(payload, toDomain, toIP, port);
}

std::optional<PLMData> PLMOutboundConnection::unwrapUDPData(Bytes packet, std::string* fromIP, uint16_t* fromPort) {
  if (!server_) return PLMData(packet.begin(), packet.end());
  if (!hasUDPRelay()) return std::nullopt;
  return shadowsocks()->unwrapDatagram(packet, fromIP, fromPort);
}

bool PLMOutboundConnection::checkAndUpdateSlidingWindow(ReplayWindow& window, uint64_t packetID) {
  return PLMDatagramFrame::checkAndUpdateSlidingWindow(window, packetID);
}

std::optional<PLMData> PLMOutboundConnection::deconstructData(Bytes plain, std::string* fromIP, uint16_t* fromPort) {
  return PLMDatagramFrame::deconstructData(plain, fromIP, fromPort);
}

// ---- UDP-over-TCP frames, for the connection's target when no address is given

std::optional<PLMData> PLMOutboundConnection::shadowsocksUDPOverTCPPackData(Bytes payload, const Text& address,
                                                                            uint16_t port) {
  const std::string& name = address ? *address : targetAddress_;
  const uint16_t to = address ? port : targetPort_;
  if (server_ && server_->UOTVersion() != 0) return PLMDatagramFrame::sagernet(payload, name, to);
  return PLMDatagramFrame::shadowsocksV0(payload, name, to);
}

std::optional<PLMData> PLMOutboundConnection::anytlsUDPOverTCPPackData(Bytes payload, const Text& address,
                                                                       uint16_t port) {
  return PLMDatagramFrame::sagernet(payload, address ? *address : targetAddress_, address ? port : targetPort_);
}

std::optional<PLMData> PLMOutboundConnection::trojanUDPOverTCPPackData(Bytes payload, const Text& address,
                                                                       uint16_t port) {
  return PLMDatagramFrame::trojan(payload, address ? *address : targetAddress_, address ? port : targetPort_);
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::vlessUDPOverTCPPackData(Bytes payload,
                                                                                            const Text& address,
                                                                                            uint16_t port,
                                                                                            bool initialPacket) {
  const bool vision = server_ && server_->vlessFlow() == kPLMVLESSFlowVision;
  return PLMDatagramFrame::vless(payload, address ? *address : targetAddress_, address ? port : targetPort_, vision,
                                 initialPacket, connectionInfo_);
}

// ---- ShadowsocksR plugins ----
// Binding the plugin pair with the server (and the per-server identifiers it shares)
// and the protocol plugin's framing; the obfs plugin is the obfuscation layer's
// (PLMObfsLayer).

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
  return PLMProtocolCodec::onePiece(std::move(*deframed));
}
