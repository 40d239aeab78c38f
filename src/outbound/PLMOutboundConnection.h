#pragma once
// The protocol codec of one outbound connection.
//
// The owner (the tunnel's TCP and UDP paths, the latency checker, the app's server
// checks) makes one codec per connection, gives it the destination, binds it once
// to the server that carries the traffic (never for a direct connection) and then
// asks it, in this order, for the bytes to write and to decode the bytes read:
//   1. initWithTargetAddress(...), setServer(...)
//   2. connect; start TLS when isOverTLS()
//   3. when isNegotiableObfs(): write obfsPureNegotiation(), feed every answer to
//      deobfsPureNegotiation() until it answers 0 (2: write the next request, 1: read
//      more, -1: close with "Server plugin negotiation failed"); then deliver
//      takeNegotiationPayloadData() when it holds bytes
//   4. write the handshake: after a negotiation obfsData(encryptProtocolHandshake()),
//      else obfsFirstData(encryptProtocolHandshake(), length of the queued payloads);
//      then obfsData() of every queued payload
//   5. every later payload: encryptData(), each piece through obfsData(), in order
//   6. the server's first bytes go to unwrapHandshakeWithTCPData(), later bytes to
//      unwrapTCPData(); nullopt closes with "Server unwrap data failed", an empty list
//      means "read more". When the close flag comes back set, write sendbackCloseData()
//      (when there is any) and disconnect after writing.
// The codec owns no socket. It is used from the connection-delegate queue only and
// keeps no lock.
//
// Results: nullopt is a failure (already logged); an empty list means that more
// bytes must be read. Incomplete input waits in the codec's trailing buffers; no
// decoder reads outside the bytes it is given.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/PLMCipherContext.h"
#include "crypto/PLMUDPPayload.h"
#include "entries/PLMServer.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMTLSOptions.h"
#include "platform/PLMValue.h"

class PLMObfsLayer;
class PLMProxyNegotiation;
class PLMProtocolCodec;
class PLMShadowsocksCodec;
class PLMVMessCodec;
class PLMVLESSCodec;
class PLMTrojanCodec;
class PLMAnyTLSSession;
class SSRPlugin;
struct PLMOutboundProtocol;

// Who owns a connection (`localSource`).
enum PLMLocalSource : uint64_t {
  kPLMLocalSourcePacketStack = 0,
  kPLMLocalSourceHTTPProxy = 1,
  kPLMLocalSourceSOCKS5Proxy = 2,
  kPLMLocalSourceHTTPClient = 3,
  kPLMLocalSourceUDPOverTCP = 4,
  kPLMLocalSourceShadowsocksProxy = 5,
};

enum PLMTransportType : uint64_t {
  kPLMTransportTypeTCP = 0,
  kPLMTransportTypeUDP = 1,
};

// Advanced by the owner only.
enum PLMTransportState : uint64_t {
  kPLMTransportStateCreated = 0,
  kPLMTransportStateNegotiationSent = 1,
  kPLMTransportStateHandshakeSent = 2,
  kPLMTransportStatePayloadFlowing = 3,
};

enum PLMSOCKS5State : uint64_t {
  kPLMSOCKS5StateNothingSent = 0,
  kPLMSOCKS5StateMethodSelectionSent = 1,
  kPLMSOCKS5StateMethodAccepted = 2,
  kPLMSOCKS5StateSubNegotiationSent = 3,
  kPLMSOCKS5StateAuthenticated = 4,
  kPLMSOCKS5StateConnectSent = 5,
  kPLMSOCKS5StateConnectRefused = 6,
  kPLMSOCKS5StateEstablished = 7,
};

// Answers of deobfsPureNegotiation().
enum PLMNegotiationResult : int8_t {
  kPLMNegotiationComplete = 0,
  kPLMNegotiationNeedMoreData = 1,
  kPLMNegotiationSendNext = 2,
  kPLMNegotiationFailed = -1,
};

// Reasons the owners of connections record when one ends early.
inline constexpr const char* PLMOutboundConnectionErrorNoServer = "No server";
inline constexpr const char* PLMOutboundConnectionErrorFallbackToReject = "Fallback to reject";
inline constexpr const char* PLMOutboundConnectionErrorDNSFail = "DNS error";
inline constexpr const char* PLMOutboundConnectionErrorForceTimeout = "Force timeout";
inline constexpr const char* PLMOutboundConnectionErrorProtocolFailed = "Protocol fail";
// The engine stopped with the connection still open.
inline constexpr const char* PLMOutboundConnectionErrorTunnelStopped = "Tunnel stopped";

class PLMOutboundConnection {
 public:
  using Bytes = std::span<const uint8_t>;
  using Pieces = std::vector<PLMData>;
  using Text = std::optional<std::string>;

  // ---- process-wide values ----
  static PLMDispatchQueuePtr connectionDelegateQueue();
  static PLMDispatchQueuePtr TCPConnectionQueue();
  static PLMDispatchQueuePtr UDPSessionQueue();
  // Seconds since 2001-01-01 UTC.
  static double currentTimestamp();
  // Empties the ShadowsocksR server-identifier cache (asynchronously, on the
  // connection-delegate queue).
  static void reloadServerIdentifierMap();
  // The "curl/7.<minor>.<patch>" digits, drawn once per process.
  static int curlMinorVersion();
  static int curlPatchVersion();
  // Unix seconds used by the 2022 headers and their time check; tests pin it.
  using UnixTimeSource = int64_t (*)();
  static void setUnixTimeSourceForTesting(UnixTimeSource source);
  static int64_t currentUnixTime();

  // ---- close reasons ----
  static bool isSevereErrorForCloseReason(const Text& reason);
  static bool isDNSErrorForCloseReason(const Text& reason);
  static std::string checkerErrorDescriptionWithClosedReason(const Text& reason);

  // ---- creation and binding ----
  static std::shared_ptr<PLMOutboundConnection> initWithTargetAddress(std::string targetAddress, uint16_t targetPort,
                                                                      std::string connectionInfo,
                                                                      PLMTransportType transportType);
  PLMOutboundConnection(std::string targetAddress, uint16_t targetPort, std::string connectionInfo,
                        PLMTransportType transportType);
  ~PLMOutboundConnection();
  PLMOutboundConnection(const PLMOutboundConnection&) = delete;
  PLMOutboundConnection& operator=(const PLMOutboundConnection&) = delete;

  void setServer(std::shared_ptr<const PLMServer> server);
  const std::shared_ptr<const PLMServer>& server() const { return server_; }

  // ---- derived flags (NO without server) ----
  bool isOverTLS() const;
  bool isTLS13() const;
  bool isNoTLSSessionTicket() const;
  bool isNoTLSSessionReuse() const;
  bool isTrustAllCertificates() const;
  bool isLoadBalanceDNSResults() const;
  bool isNegotiableObfs() const;

  // ---- lazily derived values (nullopt when they cannot be made) ----
  const std::optional<PLMData>& protocolHeaderData();
  const std::optional<PLMData>& encryptKey();
  const std::vector<PLMData>& identityPeSharedKeys();
  const std::optional<PLMData>& localSalt();
  const std::optional<PLMData>& localSubKey();
  const std::optional<PLMData>& passwordUUIDData();
  void setProtocolHeaderData(std::optional<PLMData> v) { protocolHeaderData_ = std::move(v); }
  void setEncryptKey(std::optional<PLMData> v) { encryptKey_ = std::move(v); }
  // Tests fix the salt to compare with known answers; the subkey follows it.
  void setLocalSalt(std::optional<PLMData> v) {
    localSalt_ = std::move(v);
    localSubKey_.reset();
  }

  // ---- codec operations ----
  // HTTP CONNECT and SOCKS5: the next request, nullopt when none is due.
  std::optional<PLMData> obfsPureNegotiation();
  PLMNegotiationResult deobfsPureNegotiation(Bytes data);
  // Bytes the server sent behind its negotiation answer (a target that speaks
  // first); unwrap puts them in front of the next read when the owner leaves them.
  PLMData takeNegotiationPayloadData();

  // The obfuscation layer of what we write (by the server's plugin): the first write
  // with `extraLength` payload bytes that the owner sends right behind it, and every
  // later write. nullopt is a failure; an empty input gives no bytes; without server
  // the bytes pass unchanged.
  std::optional<PLMData> obfsFirstData(Bytes data, uint64_t extraLength);
  std::optional<PLMData> obfsFirstData(Bytes data) { return obfsFirstData(data, 0); }
  std::optional<PLMData> obfsData(Bytes data);
  // The same for bytes the caller gives away: where the layer leaves them unchanged
  // they are passed on without a copy.
  std::optional<PLMData> obfsData(PLMData&& data);
  // ws and wss: a masked close frame (status 1000); nullopt for every other layer.
  std::optional<PLMData> sendbackCloseData() const;
  // The host the simple HTTP and TLS obfuscations name when the server sets none.
  static std::string_view simpleObfsDefaultHost();

  std::optional<PLMData> encryptProtocolHandshake();
  // The handshake with the first payload sealed into it, where the protocol takes it
  // (plain AEAD Shadowsocks): then it stands for encryptProtocolHandshake() followed by
  // encryptData(payload). nullopt: failed (logged).
  bool takesPayloadInProtocolHandshake() const;
  std::optional<PLMData> encryptProtocolHandshakeWithPayload(Bytes payload);
  std::optional<Pieces> encryptData(Bytes data, const Text& toDomain, const Text& toIP, uint16_t toPort);
  std::optional<Pieces> encryptData(Bytes data) { return encryptData(data, std::nullopt, std::nullopt, 0); }
  // A payload the caller gives away: moved through when the protocol sends it as it is
  // (direct, HTTP, SOCKS5, Trojan and AnyTLS streams), else encoded as above.
  std::optional<Pieces> encryptData(PLMData&& data);

  std::optional<Pieces> unwrapHandshakeWithTCPData(Bytes data, std::vector<std::string>* fromIPs,
                                                   std::vector<uint16_t>* fromPorts, bool* isSendBackData);
  std::optional<Pieces> unwrapHandshakeWithTCPData(Bytes data, bool* isSendBackData) {
    return unwrapHandshakeWithTCPData(data, nullptr, nullptr, isSendBackData);
  }
  std::optional<Pieces> unwrapTCPData(Bytes data, std::vector<std::string>* fromIPs, std::vector<uint16_t>* fromPorts,
                                      bool* needCloseConnection);
  // Bytes the caller gives away: moved through when no layer or protocol changes them.
  std::optional<Pieces> unwrapTCPData(PLMData&& data, bool* needCloseConnection);
  std::optional<Pieces> unwrapTCPData(Bytes data, bool* needCloseConnection) {
    return unwrapTCPData(data, nullptr, nullptr, needCloseConnection);
  }

  // ---- datagrams (Shadowsocks UDP relay and UDP-over-TCP frames) ----
  // One Shadowsocks UDP relay packet for the datagram, to the given destination (the IP
  // text when both are given) or, without one, to the connection's target. Without a
  // server the payload itself; nullopt for another protocol or a failed step (logged).
  std::optional<PLMData> wrapUDPData(Bytes payload, const Text& toDomain, const Text& toIP, uint16_t port);
  std::optional<PLMData> wrapUDPData(Bytes payload) { return wrapUDPData(payload, std::nullopt, std::nullopt, 0); }
  // The datagram inside a relay packet; the sender the server reports goes to
  // `fromIP` (appended, IPv4 text only) and `fromPort` when given. Without a server the
  // packet itself; an empty datagram for a replayed 2022 packet; nullopt on failure.
  std::optional<PLMData> unwrapUDPData(Bytes packet, std::string* fromIP, uint16_t* fromPort);
  std::optional<PLMData> unwrapUDPData(Bytes packet) { return unwrapUDPData(packet, nullptr, nullptr); }
  // The bytes after a SOCKS-style address (types 1, 3, 4); the sender for types 1 and
  // IPv4-mapped 4. nullopt when the address is malformed.
  static std::optional<PLMData> deconstructData(Bytes plain, std::string* fromIP, uint16_t* fromPort);
  // The 2022 replay window: word 0 the highest packet identifier accepted, word 1 the
  // bitmap of the 64 identifiers at and below it. True accepts (and records) the packet.
  using ReplayWindow = std::array<uint64_t, 2>;
  static bool checkAndUpdateSlidingWindow(ReplayWindow& window, uint64_t packetID);
  // UDP-over-TCP frames of one datagram, for the connection's target when no address
  // is given; nullopt for an address longer than 255 bytes.
  std::optional<PLMData> shadowsocksUDPOverTCPPackData(Bytes payload, const Text& address, uint16_t port);
  std::optional<PLMData> anytlsUDPOverTCPPackData(Bytes payload, const Text& address, uint16_t port);
  std::optional<PLMData> trojanUDPOverTCPPackData(Bytes payload, const Text& address, uint16_t port);
  // VLESS: length-prefixed frames (datagrams above 16300 bytes take several), or one
  // XUDP frame with the vision flow (`initialPacket` marks the first of the carrier).
  std::optional<Pieces> vlessUDPOverTCPPackData(Bytes payload, const Text& address, uint16_t port, bool initialPacket);
  // 2022 relay state, for tests and the session's log.
  const std::optional<PLMData>& shadowsocks2022LocalSessionID() const;
  uint64_t shadowsocks2022LocalPacketID() const;
  const std::optional<PLMData>& shadowsocks2022RemoteSessionID() const;
  const std::optional<ReplayWindow>& udpSlidingWindow() const;

  // ---- request heads (PLMDestinationHead) for this connection's flow and server
  // (nullopt for an address longer than 255 bytes) ----
  static std::optional<PLMData> constructHeaderWithTargetAddress(const std::string& address, uint16_t port);
  std::optional<PLMData> constructShadowsocks2022HeaderWithTargetAddress(const std::string& address, uint16_t port);
  std::optional<PLMData> shadowsocksUDPOverTCPConstructHeaderWithTargetAddress(const std::string& address,
                                                                               uint16_t port);
  std::optional<PLMData> constructUDPOverTCPSagernetV2HeaderWithTargetAddress(const Text& address, uint16_t port);
  std::optional<PLMData> trojanConstructHeaderWithTargetAddress(const std::string& address, uint16_t port);
  std::optional<PLMData> anytlsConstructHeaderWithTargetAddress(const std::string& address, uint16_t port);

  // ---- destination and binding ----
  const std::string& targetAddress() const { return targetAddress_; }
  void setTargetAddress(std::string v) { targetAddress_ = std::move(v); }
  uint16_t targetPort() const { return targetPort_; }
  void setTargetPort(uint16_t v) { targetPort_ = v; }
  const std::string& connectionInfo() const { return connectionInfo_; }
  void setConnectionInfo(std::string v) { connectionInfo_ = std::move(v); }
  PLMTransportType transportType() const { return transportType_; }
  void setTransportType(PLMTransportType v) { transportType_ = v; }
  bool isUDPOverTCP() const { return UDPOverTCP_; }
  void setUDPOverTCP(bool v) { UDPOverTCP_ = v; }
  PLMLocalSource localSource() const { return localSource_; }
  void setLocalSource(PLMLocalSource v) { localSource_ = v; }
  const Text& fromSourceAddress() const { return fromSourceAddress_; }
  void setFromSourceAddress(Text v) { fromSourceAddress_ = std::move(v); }

  // ---- keys and cipher state ----
  const std::optional<PLMData>& remoteSalt() const;
  const std::optional<PLMData>& remoteSubKey() const { return remoteSubKey_; }
  const PLMData& localInitVector() const { return localInitVector_; }
  const PLMData& remoteInitVector() const { return remoteInitVector_; }
  uint64_t localCounter() const { return localCounter_; }
  uint64_t remoteCounter() const { return remoteCounter_; }
  PLMCipherContext& localCryptor() { return localCryptor_; }
  PLMCipherContext& remoteCryptor() { return remoteCryptor_; }
  const std::optional<PLMData>& responseVerifyData() const { return responseVerifyData_; }
  void setResponseVerifyData(std::optional<PLMData> v) { responseVerifyData_ = std::move(v); }
  // VMess: the head's form and the AEAD body's nonces and keys.
  bool isVmessAead() const;
  const PLMData& vmessLocalInitVector() const;
  const PLMData& vmessRemoteInitVector() const;
  const PLMData& vmessLocalSubKey() const;
  const PLMData& vmessRemoteSubKey() const;
  // VLESS vision state; the outbound socket reads it to know when its own TLS is
  // bypassed.
  PLMVisionState vlessXRVWriteState() const { return vlessXRVWriteState_; }
  void setVlessXRVWriteState(PLMVisionState v) { vlessXRVWriteState_ = v; }
  PLMVisionState vlessXRVReadState() const { return vlessXRVReadState_; }
  void setVlessXRVReadState(PLMVisionState v) { vlessXRVReadState_ = v; }
  PLMVisionState vlessXRVNextWriteState() const { return vlessXRVNextWriteState_; }
  void setVlessXRVNextWriteState(PLMVisionState v) { vlessXRVNextWriteState_ = v; }
  uint64_t vlessXRVNumberOfPaddings() const;
  bool vlessContentIsTLS() const;
  uint16_t shadowsocks2022ExpectedResponseInitialPayloadLength() const;

  // ---- progress ----
  PLMTransportState transportState() const { return transportState_; }
  void setTransportState(PLMTransportState v) { transportState_ = v; }
  PLMSOCKS5State socks5HandshakeState() const;
  void setSocks5HandshakeState(PLMSOCKS5State v);
  bool isFirstDeobfsFinished() const;
  bool isProtocolMarkReceived() const;
  const PLMData& deobfsTrailingData() const;
  const PLMData& decryptionTrailingData() const { return decryptionTrailingData_; }
  const PLMData& udpOverTcpTrailingData() const { return udpOverTcpTrailingData_; }
  // Bytes of an unfinished unit wait (a cipher chunk, an obfuscation frame, a framed
  // datagram): a server stream that ends here was cut.
  bool holdsUnfinishedInput() const {
    return !decryptionTrailingData_.empty() || !deobfsTrailingData().empty() || !udpOverTcpTrailingData_.empty();
  }
  const PLMData& delayObfsProtocolHandshakeData() const;
  void setDelayObfsProtocolHandshakeData(PLMData v);
  // The ShadowsocksR plugin pair bound with the server (src/outbound/ssr).
  SSRPlugin* ssrPlugin() const { return ssrPlugin_.get(); }
  const std::shared_ptr<PLMAnyTLSSession>& anytlsSession() const { return anytlsSession_; }
  void setAnytlsSession(std::shared_ptr<PLMAnyTLSSession> v) { anytlsSession_ = std::move(v); }

  // ---- TLS options of the server (empty unless it runs over TLS), as the TLS start
  // takes them ----
  const PLMTLSOptions& TLSOptions() const { return TLSOptions_; }
  const PLMData& TLSSHA256CertificateFingerprintData() const { return TLSOptions_.certificateSHA256; }
  const PLMData& TLSSHA256PubKeyFingerprintData() const { return TLSOptions_.publicKeySHA256; }
  const PLMData& TLSALPNData() const { return TLSOptions_.alpn; }
  const PLMData& realityTLSPublicKeyData() const { return TLSOptions_.realityPublicKey; }
  const PLMData& realityTLSShortIDData() const { return TLSOptions_.realityShortID; }
  const Text& TLSNegotiatedVersion() const { return TLSNegotiatedVersion_; }
  void setTLSNegotiatedVersion(Text v) { TLSNegotiatedVersion_ = std::move(v); }
  const Text& TLSNegotiatedCipher() const { return TLSNegotiatedCipher_; }
  void setTLSNegotiatedCipher(Text v) { TLSNegotiatedCipher_ = std::move(v); }

  // The server's tag, or "direct" without a server: the name in log lines and the
  // name its traffic counts under (never the server's line, which holds secrets). It
  // holds while the codec keeps its server.
  const std::string& serverName() const;

  // ---- the owner's number for the connection ----
  // The number in the codec's log lines; the owner sets it.
  uint64_t connectionIndex() const { return connectionIndex_; }
  void setConnectionIndex(uint64_t v) { connectionIndex_ = v; }

  // ---- what the codec's parts read of the connection ----
  // The bound server's row of the protocol table; nullptr without a server or for an
  // unknown protocol.
  const PLMOutboundProtocol* protocolRow() const;
  // The bound protocol's row for reading the server's bytes; without one, `answer`
  // holds the result: the bytes as they are for a direct connection, else the failure.
  const PLMOutboundProtocol* rowForRead(Bytes data, std::optional<Pieces>& answer);
  PLMServerProtocol protocolCode() const;
  PLMCipherMethod methodCode() const;
  PLMServerPlugin pluginCode() const;
  // "for connection-<index>(<address>:<port>)", the tail of every codec message.
  std::string logTail() const;
  // Logs that the server's ShadowsocksR plugin could not be made; always nullopt.
  std::optional<Pieces> ssrPluginUnavailable() const;

 private:
  // The table of protocols names the private steps below.
  friend struct PLMOutboundProtocol;
  // The protocols' steps share the cipher state kept here.
  friend class PLMProtocolCodec;
  friend class PLMShadowsocksCodec;
  friend class PLMVMessCodec;
  friend class PLMVLESSCodec;
  friend class PLMTrojanCodec;

  // The bound protocol's object, when it is of that protocol.
  const PLMShadowsocksCodec* shadowsocks() const;
  PLMShadowsocksCodec* shadowsocks();
  const PLMVMessCodec* vmess() const;
  const PLMVLESSCodec* vless() const;

  bool isUDPOverTCPCarrier() const { return UDPOverTCP_ && localSource_ == kPLMLocalSourceUDPOverTCP; }
  bool ssrPluginMissing() const;
  void bindSSRPlugin();
  // What passes this codec unchanged, so that it can be moved instead of copied.
  bool sendsPayloadUnchanged() const;
  bool receivesPayloadUnchanged() const;
  void deriveKeys();

  // Steps several protocols share.
  // The payload as it is.
  std::optional<Pieces> unchangedPayload(Bytes data, const Text& toDomain, const Text& toIP, uint16_t toPort);
  // A first answer that is read like every later one.
  std::optional<Pieces> laterReadUnwrap(Bytes data, std::vector<std::string>* fromIPs, std::vector<uint16_t>* fromPorts,
                                        bool* isSendBackData);
  // HTTP CONNECT and SOCKS5: what came behind the negotiation answer, then the bytes.
  std::optional<Pieces> negotiatedUnwrap(Bytes data, std::vector<std::string>* fromIPs,
                                         std::vector<uint16_t>* fromPorts, bool* needCloseConnection);
  // A stream under the obfuscation layer, decoded by the protocol.
  std::optional<Pieces> streamUnwrap(Bytes data, std::vector<std::string>* fromIPs, std::vector<uint16_t>* fromPorts,
                                     bool* needCloseConnection);
  // VMess and VLESS: the simple-HTTP answer head and the simple-obfs server hello come
  // once, before the protocol's own answer.
  std::optional<Pieces> answerHeadUnwrapFirst(Bytes data, std::vector<std::string>* fromIPs,
                                              std::vector<uint16_t>* fromPorts, bool* isSendBackData);
  // The protocol's decoding of bytes the obfuscation layer let through, inside the
  // ShadowsocksR protocol framing when the protocol takes it.
  std::optional<Pieces> decrypted(Bytes data, std::vector<std::string>* fromIPs, std::vector<uint16_t>* fromPorts);

  // Shadowsocks: the obfuscation layer's first answer (ShadowsocksR obfs plugins may
  // ask to write back), then the protocol's decoding.
  std::optional<Pieces> shadowsocksUnwrapFirst(Bytes data, std::vector<std::string>* fromIPs,
                                               std::vector<uint16_t>* fromPorts, bool* isSendBackData);

  // The datagrams of a UDP-over-TCP carrier's stream; senders go to the lists.
  using DatagramDecoder = std::optional<std::vector<PLMUDPPayload>> (*)(Bytes, PLMData&, PLMError*);
  std::optional<Pieces> unpackDatagrams(Bytes data, DatagramDecoder decoder, std::vector<std::string>* fromIPs,
                                        std::vector<uint16_t>* fromPorts);
  std::optional<Pieces> unsupportedProtocol() const;
  // Whether the server's protocol has a UDP relay of its own (Shadowsocks).
  bool hasUDPRelay() const;

  // The ShadowsocksR protocol plugin's deframing of decrypted bytes; nullopt logged.
  std::optional<PLMData> ssrProtocolDecrypt(PLMData plain);
  // VMess and VLESS: the protocol plugin around their own encoding.
  std::optional<PLMData> ssrProtocolEncrypt(std::optional<PLMData> plain);
  std::optional<Pieces> ssrProtocolDecrypt(std::optional<Pieces> pieces);

  std::string targetAddress_;
  uint16_t targetPort_ = 0;
  std::string connectionInfo_;
  PLMTransportType transportType_ = kPLMTransportTypeTCP;
  std::shared_ptr<const PLMServer> server_;
  bool UDPOverTCP_ = false;
  PLMLocalSource localSource_ = kPLMLocalSourcePacketStack;
  Text fromSourceAddress_;

  std::optional<PLMData> encryptKey_;
  std::vector<PLMData> identityPeSharedKeys_;
  bool keysDerived_ = false;
  std::optional<PLMData> passwordUUIDData_;
  bool passwordUUIDDerived_ = false;
  std::optional<PLMData> protocolHeaderData_;
  std::optional<PLMData> localSalt_;
  std::optional<PLMData> localSubKey_, remoteSubKey_;
  PLMData localInitVector_, remoteInitVector_;
  uint64_t localCounter_ = 0, remoteCounter_ = 0;
  PLMCipherContext localCryptor_, remoteCryptor_;
  std::optional<PLMData> responseVerifyData_;
  PLMVisionState vlessXRVWriteState_ = kPLMVisionStatePadding, vlessXRVReadState_ = kPLMVisionStatePadding,
                 vlessXRVNextWriteState_ = kPLMVisionStatePadding;

  PLMTransportState transportState_ = kPLMTransportStateCreated;
  PLMData decryptionTrailingData_;
  PLMData udpOverTcpTrailingData_;
  std::unique_ptr<PLMObfsLayer> obfs_;
  std::unique_ptr<PLMProxyNegotiation> negotiation_;
  // The bound server's protocol, made by its row of the protocol table.
  std::unique_ptr<PLMProtocolCodec> protocol_;
  std::shared_ptr<PLMAnyTLSSession> anytlsSession_;
  std::unique_ptr<SSRPlugin> ssrPlugin_;

  PLMTLSOptions TLSOptions_;
  Text TLSNegotiatedVersion_, TLSNegotiatedCipher_;

  uint64_t connectionIndex_ = 0;
};
