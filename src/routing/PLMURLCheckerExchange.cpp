// One check's exchange: the relay it connects to, TLS, the protocol's negotiation or
// handshake, the request and the answer. Every exit goes through
// removeConnectionFromPoolForMapInfo.
#include <algorithm>
#include <random>

#include "entries/PLMServer.h"
#include "foundation/PLMRequestLogManager.h"
#include "outbound/PLMAnyTLSSession.h"
#include "outbound/PLMOutboundConnection.h"
#include "outbound/PLMTCPConnection.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "routing/PLMDomainResolving.h"
#include "routing/PLMURLChecker.h"

namespace {

constexpr double kNoTimeout = -1;

std::vector<std::string> addressList(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  for (auto& address : plm_split(*text, " ")) {
    if (!address.empty()) out.push_back(std::move(address));
  }
  return out;
}

// The server's own TLS options, with two changes for a check: a server given as an
// IPv4 address without a TLS or obfuscation host must show a certificate for that
// address (the TLS object checks the address and sends no server name), and a pin is
// checked whatever the verification switch says (skipping it would accept any
// certificate, impostors of the pinned one included).
PLMTLSOptions checkTLSOptions(const PLMOutboundConnection& codec) {
  PLMTLSOptions options = codec.TLSOptions();
  const auto& address = codec.server()->address();
  if (options.serverName.empty() && address && PLMIPHelper::isIPv4Address(*address)) options.serverName = *address;
  if (!options.certificateSHA256.empty() || !options.publicKeySHA256.empty()) options.skipVerification = false;
  return options;
}

PLMData joined(const std::vector<PLMData>& pieces) {
  PLMData out;
  for (const auto& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

// Encodes the request for the server: each encrypted chunk through the obfuscation
// layer, empty results left out; nullopt when the codec refuses.
std::optional<std::vector<PLMData>> encodedRequest(PLMOutboundConnection& codec) {
  auto chunks = codec.encryptData(codec.bookkeeping().cachedWriteBytesM);
  if (!chunks) return std::nullopt;
  std::vector<PLMData> pieces;
  for (const auto& chunk : *chunks) {
    if (chunk.empty()) continue;
    auto wrapped = codec.obfsData(chunk);
    if (!wrapped) return std::nullopt;
    if (!wrapped->empty()) pieces.push_back(std::move(*wrapped));
  }
  return pieces;
}

}  // namespace

// ---- the relay

void PLMURLChecker::chooseRelay(const std::shared_ptr<PLMTCPConnection>& connection) {
  auto& codec = *connection->outboundConnection();
  auto& book = codec.bookkeeping();
  const auto& server = codec.server();
  const std::string relay = server ? server->address().value_or("") : codec.targetAddress();
  book.relayAddress = relay;
  book.relayPort = server ? server->port() : kCheckerPort;
  if (PLMIPHelper::isIPv4Address(relay)) {
    connection->setIPv6Enabled(false);
    book.concurrentConnectionType = 0;
    connect(connection, {relay}, relay);
    return;
  }
  if (PLMIPHelper::isIPv6Address(relay)) {
    connection->setIPv4Enabled(false);
    book.concurrentConnectionType = 0;
    connect(connection, {relay}, relay);
    return;
  }
  book.relayDomain = relay;
  auto self = shared_from_this();
  resolver().resolveIPAddressForDomain(relay, [self, connection](PLMDomainResolving::Answer answer) {
    self->checkerQueue_->async([self, connection, answer = std::move(answer)] {
      // The check may have ended meanwhile (time-out, shutdown).
      if (self->pooled(connection) != connection) return;
      self->relayResolved(connection, answer.ipv4Addresses, answer.ipv6Addresses);
    });
  });
}

void PLMURLChecker::relayResolved(const std::shared_ptr<PLMTCPConnection>& connection, std::optional<std::string> ipv4,
                                  std::optional<std::string> ipv6) {
  auto& codec = *connection->outboundConnection();
  auto& book = codec.bookkeeping();
  std::vector<std::string> candidates = addressList(ipv4);
  const std::vector<std::string> candidates6 = addressList(ipv6);
  candidates.insert(candidates.end(), candidates6.begin(), candidates6.end());
  const std::string relay = book.relayAddress.value_or("");
  if (candidates.empty()) {
    if (codec.server()) {
      PLMLogError("[{}] Resolve domain get 0 A and AAAA record for {} when connecting to ({}:{})", logTag(),
                  describe(*connection), relay, book.relayPort);
    } else {
      PLMLogError("[{}] Resolve domain get 0 A and AAAA record for {} to {}", logTag(), describe(*connection), relay);
    }
    recordClosedReason(*connection, std::string(PLMOutboundConnectionErrorDNSFail));
    removeConnectionFromPoolForMapInfo(codec.connectionInfo(), false);
    return;
  }
  std::string addressText;
  if (ipv4 && !ipv4->empty()) addressText = *ipv4;
  if (ipv6 && !ipv6->empty()) addressText += (addressText.empty() ? "" : " ") + *ipv6;

  const bool balancing = codec.isLoadBalanceDNSResults() && candidates.size() >= 2;
  if (balancing) {
    thread_local std::mt19937 random{std::random_device{}()};
    book.relayAddress = candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(random)];
  } else {
    book.relayAddress = candidates.front();
  }
  if (candidates.size() < 2 || balancing) {
    book.concurrentConnectionType = 0;
    connect(connection, {*book.relayAddress}, *book.relayAddress);
    return;
  }
  book.concurrentConnectionType = 3;
  PLMLogDebug("[{}] The {} start connecting to [{}]:{}", logTag(), describe(*connection), addressText, book.relayPort);
  connect(connection, candidates, addressText);
}

void PLMURLChecker::connect(const std::shared_ptr<PLMTCPConnection>& connection,
                            const std::vector<std::string>& candidates, const std::string& preConnectAddresses) {
  auto& codec = *connection->outboundConnection();
  auto& book = codec.bookkeeping();
  const bool loopback = std::all_of(candidates.begin(), candidates.end(),
                                    [](const std::string& a) { return PLMIPHelper::isLoopbackAddress(a); });
  if (options_.boundInterface && !loopback) {
    // Bound to the network's interface the check leaves by it, never by a tunnel
    // holding the default route; loopback addresses could not be reached so.
    if (auto name = options_.boundInterface(); name && !name->empty()) connection->containerAppBoundInterface(*name);
  }
  PLMError error;
  bool started;
  if (candidates.size() == 1) {
    PLMLogDebug("[{}] The {} start connecting to {}:{}", logTag(), describe(*connection), candidates.front(),
                book.relayPort);
    started = connection->connectToHost(candidates.front(), book.relayPort, kCheckerSocketTimeout, &error);
  } else {
    started = connection->concurrentConnectToIPAddresses(candidates, book.relayPort, kCheckerSocketTimeout, &error);
  }
  book.connectingTimestamp = PLMOutboundConnection::currentTimestamp();
  if (auto* log = requestLog()) {
    log->updateTCPRecordConnectingTime(codec.connectionIndex(), book.connectingTimestamp, book.relayAddress,
                                       preConnectAddresses, book.relayPort);
  }
  if (!started) {
    PLMLogError("[{}] socket error {} for {}", logTag(), error.message, describe(*connection));
    recordClosedReason(*connection, error.message);
    removeConnectionFromPoolForMapInfo(codec.connectionInfo(), false);
    return;
  }
  // Queued now; the socket sends and reads once it has connected.
  if (codec.server()) {
    startServerExchange(connection);
  } else {
    startDirectExchange(connection);
  }
}

// ---- writing

void PLMURLChecker::startDirectExchange(const std::shared_ptr<PLMTCPConnection>& connection) {
  auto& book = connection->outboundConnection()->bookkeeping();
  book.recentActiveDateInterval = PLMOutboundConnection::currentTimestamp();
  connection->writeDataEx({std::exchange(book.cachedWriteBytesM, {})}, kCheckerSocketTimeout, kTagRequest);
  readAnswer(connection, kTagRequest);
}

void PLMURLChecker::startServerExchange(const std::shared_ptr<PLMTCPConnection>& connection) {
  auto& codec = *connection->outboundConnection();
  auto& book = codec.bookkeeping();
  if (codec.isOverTLS()) connection->startTLS(checkTLSOptions(codec));
  book.recentActiveDateInterval = PLMOutboundConnection::currentTimestamp();
  if (codec.isNegotiableObfs()) {
    codec.setTransportState(kPLMTransportStateNegotiationSent);
    if (auto step = codec.obfsPureNegotiation()) {
      connection->writeDataEx({std::move(*step)}, kNoTimeout, kTagNegotiation);
    }
    readAnswer(connection, kTagNegotiationAnswer);
    return;
  }
  auto handshake = codec.encryptProtocolHandshake();
  auto pieces = handshake ? encodedRequest(codec) : std::nullopt;
  if (!pieces) {
    protocolFailed(connection, "Building the request failed");
    return;
  }
  uint64_t extra = 0;
  for (const auto& piece : *pieces) extra += piece.size();
  auto first = codec.obfsFirstData(*handshake, extra);
  if (!first) {
    protocolFailed(connection, "Building the request failed");
    return;
  }
  codec.setTransportState(kPLMTransportStateNegotiationSent);
  if (!first->empty()) pieces->insert(pieces->begin(), std::move(*first));
  codec.setTransportState(kPLMTransportStatePayloadFlowing);
  book.cachedWriteBytesM.clear();
  if (!connection->writeDataEx(std::move(*pieces), kCheckerSocketTimeout, kTagRequest)) {
    protocolFailed(connection, "The AnyTLS session refused the request");
    return;
  }
  readAnswer(connection, kTagHandshakeAnswer);
}

void PLMURLChecker::writeRequestAfterNegotiation(const std::shared_ptr<PLMTCPConnection>& connection) {
  auto& codec = *connection->outboundConnection();
  std::vector<PLMData> list;
  const uint64_t protocol = codec.server()->protocol();
  // A proxy's negotiation is its handshake; the other protocols' own head goes first.
  if (protocol != kPLMServerProtocolHTTP && protocol != kPLMServerProtocolSOCKS5) {
    auto handshake = codec.encryptProtocolHandshake();
    auto wrapped = handshake ? codec.obfsData(*handshake) : std::nullopt;
    if (!wrapped) {
      protocolFailed(connection, "Building the request failed");
      return;
    }
    if (!wrapped->empty()) list.push_back(std::move(*wrapped));
  }
  auto pieces = encodedRequest(codec);
  if (!pieces) {
    protocolFailed(connection, "Building the request failed");
    return;
  }
  list.insert(list.end(), std::make_move_iterator(pieces->begin()), std::make_move_iterator(pieces->end()));
  codec.setTransportState(kPLMTransportStatePayloadFlowing);
  codec.bookkeeping().cachedWriteBytesM.clear();
  if (!connection->writeDataEx(std::move(list), kCheckerSocketTimeout, kTagRequest)) {
    protocolFailed(connection, "The AnyTLS session refused the request");
    return;
  }
  readAnswer(connection, kTagRequest);
}

// ---- reading

void PLMURLChecker::readAnswer(const std::shared_ptr<PLMTCPConnection>& connection, int64_t tag) {
  connection->readDataWithTimeout(kCheckerSocketTimeout, nullptr, 0, kCheckerReadLength, tag);
}

void PLMURLChecker::socketDidReadData(const PLMStreamSocketPtr& sock, PLMData& data, double originalTimeout,
                                      int64_t tag) {
  auto connection = pooled(sock);
  if (!connection) return;
  auto& codec = *connection->outboundConnection();
  const std::string mapInfo = codec.connectionInfo();
  codec.bookkeeping().recentActiveDateInterval = PLMOutboundConnection::currentTimestamp();

  if (const auto& session = codec.anytlsSession()) {
    bool streamClosed = false, alert = false;
    auto payload = session->consumeInbound(data, [&](PLMAnyTLSSession::Event event, std::span<const uint8_t> bytes) {
      switch (event) {
        case PLMAnyTLSSession::kEventSendBack:
          connection->writeDataEx({PLMData(bytes.begin(), bytes.end())}, kNoTimeout, kTagAnyTLSFrames);
          break;
        case PLMAnyTLSSession::kEventStreamClosed:
          streamClosed = true;
          break;
        case PLMAnyTLSSession::kEventSessionFailed:
          alert = true;
          if (!bytes.empty()) {
            PLMLogWarning("[{}] AnyTLS alert from server for {}: {}", logTag(), describe(*connection),
                          std::string(bytes.begin(), bytes.end()));
          }
          break;
        default:
          break;
      }
    });
    if (!payload || alert) {
      removeConnectionFromPoolForMapInfo(mapInfo, true);
      return;
    }
    if (payload->empty()) {
      if (streamClosed) {
        removeConnectionFromPoolForMapInfo(mapInfo, true);
      } else {
        connection->readDataWithTimeout(originalTimeout, nullptr, 0, kCheckerReadLength, tag);
      }
      return;
    }
    if (streamClosed) {
      // The answer that came with the stream's end is recorded first.
      auto self = shared_from_this();
      checkerQueue_->async([self, mapInfo] { self->removeConnectionFromPoolForMapInfo(mapInfo, true); });
    }
    data = std::move(*payload);
  }

  switch (tag) {
    case kTagRequest:
      handleAnswer(connection, data);
      break;
    case kTagNegotiationAnswer:
      handleNegotiationAnswer(connection, data);
      break;
    case kTagHandshakeAnswer:
      handleHandshakeAnswer(connection, data);
      break;
    default:
      break;
  }
}

void PLMURLChecker::handleAnswer(const std::shared_ptr<PLMTCPConnection>& connection, PLMData& data) {
  auto& codec = *connection->outboundConnection();
  if (!codec.server()) {
    answered(connection, std::move(data), false);
    return;
  }
  bool needClose = false;
  auto chunks = codec.unwrapTCPData(data, &needClose);
  if (!chunks) {
    protocolFailed(connection, "Unwrap data failed");
    return;
  }
  if (chunks->empty() || chunks->front().empty()) {
    PLMLogDebug("[{}] Need receive more data for {}", logTag(), describe(*connection));
    readAnswer(connection, kTagRequest);
    return;
  }
  const uint64_t plugin = codec.server()->plugin();
  answered(connection, joined(*chunks), plugin == kPLMServerPluginWS || plugin == kPLMServerPluginWSS);
}

void PLMURLChecker::handleNegotiationAnswer(const std::shared_ptr<PLMTCPConnection>& connection, PLMData& data) {
  auto& codec = *connection->outboundConnection();
  switch (codec.deobfsPureNegotiation(data)) {
    case kPLMNegotiationComplete:
      writeRequestAfterNegotiation(connection);
      return;
    case kPLMNegotiationNeedMoreData:
      PLMLogDebug("[{}] Need receive more data for {}", logTag(), describe(*connection));
      readAnswer(connection, kTagNegotiationAnswer);
      return;
    case kPLMNegotiationSendNext:
      if (auto step = codec.obfsPureNegotiation()) {
        connection->writeDataEx({std::move(*step)}, kNoTimeout, kTagNegotiation);
      }
      readAnswer(connection, kTagNegotiationAnswer);
      return;
    case kPLMNegotiationFailed:
      protocolFailed(connection, "Plugin negotiation failed");
      return;
    default:
      // Left to the time-out or a disconnect.
      return;
  }
}

void PLMURLChecker::handleHandshakeAnswer(const std::shared_ptr<PLMTCPConnection>& connection, PLMData& data) {
  auto& codec = *connection->outboundConnection();
  bool sendBack = false;
  auto chunks = codec.unwrapHandshakeWithTCPData(data, &sendBack);
  if (!chunks) {
    protocolFailed(connection, "Unwrap data failed");
    return;
  }
  if (chunks->empty() || chunks->front().empty()) {
    PLMLogDebug("[{}] Need receive more data for {}", logTag(), describe(*connection));
    readAnswer(connection, kTagHandshakeAnswer);
    return;
  }
  if (sendBack) {
    // An obfuscation step the server expects back; the answer follows it.
    connection->writeDataEx({joined(*chunks)}, kNoTimeout, kTagRequest);
    readAnswer(connection, kTagRequest);
    return;
  }
  answered(connection, joined(*chunks), false);
}

void PLMURLChecker::answered(const std::shared_ptr<PLMTCPConnection>& connection, PLMData answer, bool closeWebSocket) {
  auto& codec = *connection->outboundConnection();
  auto& book = codec.bookkeeping();
  if (book.firstReceivedPayload.empty()) book.firstReceivedPayloadTimestamp = PLMOutboundConnection::currentTimestamp();
  book.firstReceivedPayload.insert(book.firstReceivedPayload.end(), answer.begin(), answer.end());
  if (options_.answerComplete && !options_.answerComplete(book.firstReceivedPayload) &&
      book.firstReceivedPayload.size() < kMaximumAnswerLength) {
    // The rest follows, or the connection's end tells the answer is whole.
    readAnswer(connection, kTagRequest);
    return;
  }
  PLMLogDebug("[{}] The {} finished test with HTTP latency {} seconds to get response of {} bytes.", logTag(),
              describe(*connection), book.firstReceivedPayloadTimestamp - book.firstSentPayloadTimestamp,
              book.firstReceivedPayload.size());
  if (closeWebSocket) {
    // The WebSocket server is told goodbye before the socket goes.
    if (auto frame = codec.sendbackCloseData())
      connection->writeDataEx({std::move(*frame)}, kNoTimeout, kTagCloseFrame);
    connection->disconnectAfterWriting();
    removeConnectionFromPoolForMapInfo(codec.connectionInfo(), false);
    return;
  }
  removeConnectionFromPoolForMapInfo(codec.connectionInfo(), true);
}

void PLMURLChecker::protocolFailed(const std::shared_ptr<PLMTCPConnection>& connection, const char* what) {
  auto& codec = *connection->outboundConnection();
  PLMLogError("[{}] {}, close {}", logTag(), what, describe(*connection));
  if (codec.server()) recordClosedReason(*connection, std::string(PLMOutboundConnectionErrorProtocolFailed));
  removeConnectionFromPoolForMapInfo(codec.connectionInfo(), true);
}
