// One check's exchange: the relay address it connects to, then the request handed to
// the check's PLMOutboundRelay (TLS, the protocol's negotiation or opening, the
// request, the answer). Every exit goes through removeConnectionFromPoolForMapInfo.
#include <netinet/tcp.h>

#include <algorithm>
#include <random>

#include "entries/PLMServer.h"
#include "foundation/PLMInterfaceManager.h"
#include "foundation/PLMRequestLogManager.h"
#include "outbound/PLMOutboundConnection.h"
#include "outbound/PLMTCPConnection.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "routing/PLMDomainResolving.h"
#include "routing/PLMURLChecker.h"

namespace {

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
  options.keepPinsChecked();
  return options;
}

double now() {
  return PLMOutboundConnection::currentTimestamp();
}

}  // namespace

// ---- the relay address

void PLMURLChecker::chooseRelay(const std::shared_ptr<PLMOutboundRelay>& relay) {
  auto& codec = relay->codec();
  auto& book = relay->book();
  const auto& server = codec.server();
  const std::string address = server ? server->address().value_or("") : codec.targetAddress();
  book.relayAddress = address;
  book.relayPort = server ? server->port() : codec.targetPort();
  if (PLMIPHelper::isIPv4Address(address)) {
    relay->socket()->setIPv6Enabled(false);
    book.concurrentConnectionType = 0;
    connect(relay, {address}, address);
    return;
  }
  if (PLMIPHelper::isIPv6Address(address)) {
    relay->socket()->setIPv4Enabled(false);
    book.concurrentConnectionType = 0;
    connect(relay, {address}, address);
    return;
  }
  book.relayDomain = address;
  auto self = shared_from_this();
  resolver().resolveIPAddressForDomain(address, [self, relay](PLMDomainResolving::Answer answer) {
    self->checkerQueue_->async([self, relay, answer = std::move(answer)] {
      // The check may have ended meanwhile (time-out, shutdown).
      if (self->pooled(*relay) != relay) return;
      self->relayResolved(relay, answer.ipv4Addresses, answer.ipv6Addresses);
    });
  });
}

void PLMURLChecker::relayResolved(const std::shared_ptr<PLMOutboundRelay>& relay, std::optional<std::string> ipv4,
                                  std::optional<std::string> ipv6) {
  auto& codec = relay->codec();
  auto& book = relay->book();
  std::vector<std::string> candidates = addressList(ipv4);
  const std::vector<std::string> candidates6 = addressList(ipv6);
  candidates.insert(candidates.end(), candidates6.begin(), candidates6.end());
  const std::string address = book.relayAddress.value_or("");
  if (candidates.empty()) {
    if (codec.server()) {
      PLMLogError("[{}] Resolve domain get 0 A and AAAA record for {} when connecting to ({}:{})", logTag(),
                  describe(codec), address, book.relayPort);
    } else {
      PLMLogError("[{}] Resolve domain get 0 A and AAAA record for {} to {}", logTag(), describe(codec), address);
    }
    recordClosedReason(codec, std::string(PLMOutboundConnectionErrorDNSFail));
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
    connect(relay, {*book.relayAddress}, *book.relayAddress);
    return;
  }
  book.concurrentConnectionType = 3;
  PLMLogDebug("[{}] The {} start connecting to [{}]:{}", logTag(), describe(codec), addressText, book.relayPort);
  connect(relay, candidates, addressText);
}

void PLMURLChecker::connect(const std::shared_ptr<PLMOutboundRelay>& relay, const std::vector<std::string>& candidates,
                            const std::string& preConnectAddresses) {
  auto& codec = relay->codec();
  auto& book = relay->book();
  const auto& socket = relay->socket();
  const bool loopback = std::all_of(candidates.begin(), candidates.end(),
                                    [](const std::string& a) { return PLMIPHelper::isLoopbackAddress(a); });
  if (options_.boundInterface && !loopback) {
    // Bound to the network's interface the check leaves by it, never by a tunnel
    // holding the default route; loopback addresses could not be reached so.
    if (auto name = options_.boundInterface(); name && !name->empty()) socket->containerAppBoundInterface(*name);
  }
  PLMError error;
  bool started;
  if (candidates.size() == 1) {
    PLMLogDebug("[{}] The {} start connecting to {}:{}", logTag(), describe(codec), candidates.front(), book.relayPort);
    started = socket->connectToHost(candidates.front(), book.relayPort, kCheckerSocketTimeout, &error);
  } else {
    started = socket->concurrentConnectToIPAddresses(candidates, book.relayPort, kCheckerSocketTimeout, &error);
  }
  book.connectingTimestamp = now();
  if (auto* log = requestLog()) {
    log->updateTCPRecordConnectingTime(codec.connectionIndex(), book.connectingTimestamp, book.relayAddress,
                                       preConnectAddresses, book.relayPort);
  }
  if (!started) {
    PLMLogError("[{}] socket error {} for {}", logTag(), error.message, describe(codec));
    recordClosedReason(codec, error.message);
    removeConnectionFromPoolForMapInfo(codec.connectionInfo(), false);
    return;
  }
  // Held now; the relay sends it behind the opening once the socket has connected.
  book.recentActiveDateInterval = now();
  relay->write(std::exchange(book.cachedWriteBytesM, {}));
  if (codec.server()) {
    relay->startThroughServer(checkTLSOptions(codec));
  } else {
    relay->startDirect();
  }
}

// ---- the relay's news

void PLMURLChecker::relayDidWrite(PLMOutboundRelay& relay, uint64_t) {
  if (pooled(relay)) relay.book().firstSentPayloadTimestamp = now();
}

void PLMURLChecker::relayDidReadData(PLMOutboundRelay& relay, PLMOutboundConnection::Pieces pieces,
                                     std::vector<std::string>, std::vector<uint16_t>) {
  if (!pooled(relay)) return;
  auto& codec = relay.codec();
  auto& book = relay.book();
  if (book.firstReceivedPayload.empty()) book.firstReceivedPayloadTimestamp = now();
  for (const auto& piece : pieces)
    book.firstReceivedPayload.insert(book.firstReceivedPayload.end(), piece.begin(), piece.end());
  if (options_.answerComplete && !options_.answerComplete(book.firstReceivedPayload) &&
      book.firstReceivedPayload.size() < kMaximumAnswerLength) {
    // The rest follows, or the connection's end tells the answer is whole.
    relay.read();
    return;
  }
  PLMLogDebug("[{}] The {} finished test with HTTP latency {} seconds to get response of {} bytes.", logTag(),
              describe(codec), book.firstReceivedPayloadTimestamp - book.firstSentPayloadTimestamp,
              book.firstReceivedPayload.size());
  // The relay's close tells a WebSocket server goodbye first.
  removeConnectionFromPoolForMapInfo(codec.connectionInfo(), true);
}

void PLMURLChecker::relayDidFail(PLMOutboundRelay& relay, PLMRelayFailure failure, const std::string&) {
  if (!pooled(relay)) return;
  auto& codec = relay.codec();
  if (codec.server() && failure != PLMRelayFailure::kSession && failure != PLMRelayFailure::kStreamEnded) {
    recordClosedReason(codec, std::string(PLMOutboundConnectionErrorProtocolFailed));
  }
  removeConnectionFromPoolForMapInfo(codec.connectionInfo(), true);
}

void PLMURLChecker::relayDidCloseReadStream(PLMOutboundRelay& relay) {
  if (pooled(relay)) removeConnectionFromPoolForMapInfo(relay.codec().connectionInfo(), true);
}

void PLMURLChecker::relayDidCheckFastOpen(PLMOutboundRelay& relay, bool fastOpenWorked, double) {
  if (!pooled(relay)) return;
  auto& book = relay.book();
  book.fastOpenSuccess = fastOpenWorked;
  book.connectedTimestamp = now();
  PLMLogDebug("[{}] The {} connected to {}:{}, handshake takes {} seconds, fast open {}", logTag(),
              describe(relay.codec()), book.relayAddress.value_or(""), book.relayPort,
              book.connectedTimestamp - book.connectingTimestamp, fastOpenWorked ? 1 : 0);
}

void PLMURLChecker::relayDidConnect(PLMOutboundRelay& relay, const std::string& host, uint16_t port) {
  if (!pooled(relay)) return;
  auto& codec = relay.codec();
  auto& book = relay.book();
  // A fast-open connect reports at once, before its SYN has left: the handshake's end
  // comes with the fast-open report (relayDidCheckFastOpen) after the first write.
  if (options_.fastOpen && relay.socket()->isFastOpenEnabled()) book.connectedTimestamp = 0;
  struct tcp_info info {};
  if (options_.handshakeFromRoundTrip && book.connectedTimestamp > 0 && relay.socket()->getTCPInfo(&info) &&
      info.tcpi_rtt != 0) {
    // The kernel's round trip (microseconds) is the handshake without queueing delays.
    book.connectingTimestamp = book.connectedTimestamp - info.tcpi_rtt / 1e6;
  }
  PLMLogDebug("[{}] The {} connected to {}:{}, handshake takes {} seconds", logTag(), describe(codec), host, port,
              book.connectedTimestamp - book.connectingTimestamp);
  const uint64_t index = codec.connectionIndex();
  auto* log = requestLog();
  if (!host.empty() && book.concurrentConnectionType != 0 && book.relayDomain) {
    // Of all the name's addresses this one answered first.
    book.relayAddress = host;
    if (log) log->modifyTCPRecordRelayAddress(index, host);
    resolver().updateFastestConnectedIP(host, *book.relayDomain);
  }
  book.boundInterface = PLMInterfaceManager::interfaceNameFromIPAddress(book.boundAddress.value_or(""));
  if (log) {
    log->updateTCPRecordForceInterface(index, book.boundInterface, book.boundAddress);
    log->updateTCPRecordConnectedTime(index, book.connectedTimestamp, false);
  }
}

void PLMURLChecker::relayDidNegotiateTLS(PLMOutboundRelay& relay, const std::string& version, const std::string& cipher,
                                         bool sessionReused) {
  if (!pooled(relay)) return;
  auto& codec = relay.codec();
  if (auto* log = requestLog()) log->updateTCPRecordTLSInfo(codec.connectionIndex(), version + " " + cipher);
  if (sessionReused) {
    PLMLogDebug("[{}] The {} ssl session reused <{} {}> completed.", logTag(), describe(codec), version, cipher);
  } else {
    PLMLogDebug("[{}] The {} negotiation <{} {}> completed.", logTag(), describe(codec), version, cipher);
  }
}

void PLMURLChecker::relayDidDisconnect(PLMOutboundRelay& relay, const std::optional<PLMError>& error) {
  if (!pooled(relay)) return;
  auto& codec = relay.codec();
  auto& book = relay.book();
  const std::string mapInfo = codec.connectionInfo();
  if (!error) {
    PLMLogDebug("[{}] The {} closed.", logTag(), describe(codec));
  } else {
    recordClosedReason(codec, error->message);
    const bool socketError = error->domain == kPLMStreamSocketErrorDomain;
    const int64_t code = error->code;
    const bool forgets = code == PLMStreamSocketConnectTimeoutError ||
                         (!options_.forgetsAddressOnTimeOutOnly &&
                          (code == PLMStreamSocketConnectionRefusedError || code == PLMStreamSocketNoRouteToHostError));
    if (socketError && forgets) {
      // The address this single connect used is not the name's fastest any more.
      if (book.concurrentConnectionType == 0 && book.relayAddress && book.relayDomain) {
        resolver().removeFailedFastestConnectedIP(*book.relayAddress, *book.relayDomain);
      }
      PLMLogDebug("[{}] The {} closed: {}", logTag(), describe(codec), error->message);
    } else if (socketError && code >= PLMStreamSocketTLSHandshakeTimeoutError && code <= PLMStreamSocketClosedError) {
      PLMLogDebug("[{}] The {} closed: {}", logTag(), describe(codec), error->message);
    } else {
      PLMLogError("[{}] The {} closed: {}", logTag(), describe(codec), error->message);
    }
  }
  removeConnectionFromPoolForMapInfo(mapInfo, false);
}
