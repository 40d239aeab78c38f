#include "outbound/PLMOutboundStream.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "crypto/PLMEncryptor.h"
#include "outbound/PLMAnyTLSSession.h"
#include "outbound/PLMOutboundConnection.h"
#include "platform/PLMLog.h"

namespace {

constexpr double kNoTimeout = -1;

// Words for the TLS status numbers a socket error carries.
std::string tlsStatusText(int64_t status) {
  switch (status) {
    case PLMSSLProtocolError:
      return "TLS handshake failed";
    case PLMSSLClosedGraceful:
      return "TLS closed by the server";
    case PLMSSLClosedAbort:
      return "TLS connection broken off";
    case PLMSSLXCertChainInvalid:
      return "the server's certificate is not trusted";
    case PLMSSLBadCert:
      return "the server's certificate is unusable";
    case PLMSSLPeerAuthFailed:
      return "the server's certificate does not match the pin";
    case PLMSSLRealityVersionError:
      return "the Reality server did not answer with TLS 1.3";
    default:
      return "TLS failure";
  }
}

std::string describe(const PLMError& error) {
  if (error.domain == kPLMStreamSocketSSLErrorDomain) return error.message + " (" + tlsStatusText(error.code) + ")";
  return error.message;
}

std::atomic<uint64_t> gStreamCounter{0};

}  // namespace

std::shared_ptr<PLMOutboundStream> PLMOutboundStream::create(std::shared_ptr<const PLMServer> server,
                                                             std::string targetHost, uint16_t targetPort,
                                                             std::weak_ptr<PLMOutboundStreamClient> client,
                                                             PLMDispatchQueuePtr clientQueue,
                                                             PLMOutboundStreamOptions options) {
  std::shared_ptr<PLMOutboundStream> stream(new PLMOutboundStream(std::move(server), std::move(targetHost), targetPort,
                                                                  std::move(client), std::move(clientQueue), options));
  PLMDispatchQueuePtr socketQueue;
  if (stream->options_.ownQueues) {
    socketQueue = PLMDispatchQueue::serial("com.ambrelio.pellumo.outbound-stream.socket-queue", PLMQos::UserInitiated);
  }
  const std::string info = "outbound-stream-" + std::to_string(++gStreamCounter);
  stream->socket_ = PLMTCPConnection::initWithDelegate(stream, stream->queue_, stream->targetHost_, stream->targetPort_,
                                                       info, std::move(socketQueue));
  if (stream->server_) {
    if (stream->options_.carriesDatagrams) {
      // Bound before the server: the request names the UDP-over-TCP form.
      stream->codec().setUDPOverTCP(true);
      stream->codec().setLocalSource(kPLMLocalSourceUDPOverTCP);
    }
    stream->codec().setServer(stream->server_);
  }
  return stream;
}

PLMOutboundStream::PLMOutboundStream(std::shared_ptr<const PLMServer> server, std::string targetHost,
                                     uint16_t targetPort, std::weak_ptr<PLMOutboundStreamClient> client,
                                     PLMDispatchQueuePtr clientQueue, PLMOutboundStreamOptions options)
    : server_(std::move(server)),
      targetHost_(std::move(targetHost)),
      targetPort_(targetPort),
      client_(std::move(client)),
      clientQueue_(std::move(clientQueue)),
      options_(options) {
  queue_ = options_.ownQueues
               ? PLMDispatchQueue::serial("com.ambrelio.pellumo.outbound-stream.delegate-queue", PLMQos::UserInitiated)
               : PLMOutboundConnection::connectionDelegateQueue();
}

PLMOutboundStream::~PLMOutboundStream() {
  if (socket_) {
    socket_->synchronouslySetDelegate({});
    socket_->disconnect();
  }
}

PLMOutboundConnection& PLMOutboundStream::codec() const {
  return *socket_->outboundConnection();
}

std::optional<std::string> PLMOutboundStream::unsupportedReason(const PLMServer& server) {
  const PLMCipherMethod method = server.method();
  switch (server.protocol()) {
    case kPLMServerProtocolShadowsocks:
      if (!PLMEncryptor::isKnownMethod(method)) return "Shadowsocks method unknown";
      break;
    case kPLMServerProtocolVMess:
      if (method != PLMCipherMethod::kNone && method != PLMCipherMethod::kAES128CFB &&
          method != PLMCipherMethod::kAES128GCM && method != PLMCipherMethod::kChaCha20IETFPoly1305) {
        return "VMess speaks the methods none, aes-128-cfb, aes-128-gcm and chacha20-ietf-poly1305 only";
      }
      break;
    case kPLMServerProtocolVLESS:
      if (!server.password() || !PLMEncryptor::UUIDDataWithString(*server.password()))
        return "VLESS needs a UUID as its password";
      break;
    case kPLMServerProtocolHTTP:
    case kPLMServerProtocolTrojan:
    case kPLMServerProtocolAnyTLS:
    case kPLMServerProtocolSOCKS5:
      break;
    default:
      return "protocol unknown";
  }
  return std::nullopt;
}

// ---- public calls

void PLMOutboundStream::start() {
  auto self = shared_from_this();
  queue_->async([self] {
    if (self->started_ || self->finished_) return;
    self->started_ = true;
    auto& codec = self->codec();
    if (self->server_) {
      if (auto reason = unsupportedReason(*self->server_)) {
        self->finish(*reason, false);
        return;
      }
      self->socket_->updateCustomizedSetting();
    }
    const std::string host = self->server_ ? self->server_->address().value_or("") : self->targetHost_;
    const uint16_t port = self->server_ ? self->server_->port() : self->targetPort_;
    auto& book = codec.bookkeeping();
    book.relayAddress = host;
    book.relayPort = port;
    PLMError error;
    const bool started = self->socket_->connectToHost(host, port, PLMTCPConnectionConnectTimeout, &error);
    book.connectingTimestamp = PLMOutboundConnection::currentTimestamp();
    if (!started) {
      self->finish(describe(error), false);
      return;
    }
    if (!self->server_) {
      // Nothing to negotiate: the socket sends what is written once it is connected.
      self->ready_ = true;
      self->answered_ = true;
      self->flushHeldWrites();
      return;
    }
    if (codec.isOverTLS()) self->socket_->startTLS(self->tlsOptions());
    self->writeOpening();
  });
}

void PLMOutboundStream::write(PLMData data) {
  auto self = shared_from_this();
  queue_->async([self, data = std::move(data)]() mutable {
    if (self->finished_ || self->shutdownRequested_) return;
    if (data.empty()) {
      self->notifyWrites(1);
      return;
    }
    auto& book = self->codec().bookkeeping();
    book.hasSentPayload = true;
    if (!self->ready_) {
      self->heldBytes_.insert(self->heldBytes_.end(), data.begin(), data.end());
      self->heldWrites_++;
      return;
    }
    book.recentActiveDateInterval = PLMOutboundConnection::currentTimestamp();
    std::vector<PLMData> pieces;
    if (self->encodePayload(std::move(data), pieces)) self->writePieces(std::move(pieces), kTagData, 1);
  });
}

void PLMOutboundStream::writeDatagram(PLMUDPPayload datagram) {
  auto self = shared_from_this();
  queue_->async([self, datagram = std::move(datagram)]() mutable {
    if (self->finished_ || self->shutdownRequested_) return;
    if (datagram.payload.empty()) {
      self->notifyWrites(1);
      return;
    }
    auto& book = self->codec().bookkeeping();
    book.hasSentPayload = true;
    if (!self->ready_) {
      self->heldDatagrams_.push_back(std::move(datagram));
      self->heldWrites_++;
      return;
    }
    book.recentActiveDateInterval = PLMOutboundConnection::currentTimestamp();
    std::vector<PLMData> pieces;
    if (self->encodeDatagram(datagram, pieces)) self->writePieces(std::move(pieces), kTagData, 1);
  });
}

void PLMOutboundStream::read() {
  auto self = shared_from_this();
  queue_->async([self] {
    if (self->finished_) return;
    self->readWanted_ = true;
    self->serveRead();
  });
}

void PLMOutboundStream::shutdownWrite() {
  auto self = shared_from_this();
  queue_->async([self] {
    if (self->finished_ || self->shutdownRequested_) return;
    self->shutdownRequested_ = true;
    if (self->ready_ && self->heldWrites_ == 0 && self->writesInFlight_.empty()) self->finishWriteSide();
  });
}

void PLMOutboundStream::close() {
  auto self = shared_from_this();
  queue_->async([self] { self->finish(std::nullopt, true); });
}

// ---- the opening

PLMTLSOptions PLMOutboundStream::tlsOptions() const {
  // The server entry's own form: pins, ALPN, Reality and the server name it chose.
  PLMTLSOptions options = codec().TLSOptions();
  if (options_.verifyCertificates) options.skipVerification = !*options_.verifyCertificates;
  // A pin is checked whatever the verification switch says: skipping the check would
  // accept any certificate, the pinned one's impostors included.
  if (!options.certificateSHA256.empty() || !options.publicKeySHA256.empty()) options.skipVerification = false;
  return options;
}

void PLMOutboundStream::writeOpening() {
  auto& codec = this->codec();
  codec.bookkeeping().recentActiveDateInterval = PLMOutboundConnection::currentTimestamp();
  if (codec.isNegotiableObfs()) {
    codec.setTransportState(kPLMTransportStateNegotiationSent);
    auto request = codec.obfsPureNegotiation();
    if (!request) {
      finish("Server plugin negotiation failed", true);
      return;
    }
    writePieces({std::move(*request)}, kTagNegotiation, 0);
    readBlock(kTagNegotiationAnswer, PLMTCPConnectionFirstReadTimeout);
    return;
  }
  auto handshake = codec.encryptProtocolHandshake();
  if (!handshake) {
    finish("Building the protocol request failed", true);
    return;
  }
  if (hasHeld()) {
    std::vector<PLMData> pieces;
    if (!encodeHeld(pieces)) return;
    uint64_t extra = 0;
    for (const auto& piece : pieces) extra += piece.size();
    auto first = codec.obfsFirstData(*handshake, extra);
    if (!first) {
      finish("Building the protocol request failed", true);
      return;
    }
    pieces.insert(pieces.begin(), std::move(*first));
    codec.setTransportState(kPLMTransportStateHandshakeSent);
    writePieces(std::move(pieces), kTagData, std::exchange(heldWrites_, 0));
    codec.setTransportState(kPLMTransportStatePayloadFlowing);
    ready_ = true;
  } else {
    auto first = codec.obfsFirstData(*handshake);
    if (!first) {
      finish("Building the protocol request failed", true);
      return;
    }
    codec.setTransportState(kPLMTransportStateHandshakeSent);
    writePieces({std::move(*first)}, kTagOpening, 0);
  }
  readBlock(kTagOpeningAnswer, PLMTCPConnectionFirstReadTimeout);
}

// ---- writing

bool PLMOutboundStream::encodePayload(PLMData data, std::vector<PLMData>& pieces) {
  return obfsEncrypted(codec().encryptData(std::move(data)), pieces);
}

bool PLMOutboundStream::encodeDatagram(const PLMUDPPayload& datagram, std::vector<PLMData>& pieces) {
  return obfsEncrypted(codec().encryptData(datagram.payload, datagram.toDomain, datagram.toIP, datagram.toPort),
                       pieces);
}

bool PLMOutboundStream::obfsEncrypted(std::optional<std::vector<PLMData>> encrypted, std::vector<PLMData>& pieces) {
  if (!encrypted) {
    finish("Encrypting data failed", true);
    return false;
  }
  auto& codec = this->codec();
  for (auto& piece : *encrypted) {
    if (piece.empty()) continue;
    auto wrapped = codec.obfsData(std::move(piece));
    if (!wrapped) {
      finish("Encrypting data failed", true);
      return false;
    }
    if (!wrapped->empty()) pieces.push_back(std::move(*wrapped));
  }
  return true;
}

bool PLMOutboundStream::encodeHeld(std::vector<PLMData>& pieces) {
  if (!heldBytes_.empty() && !encodePayload(std::exchange(heldBytes_, {}), pieces)) return false;
  for (const auto& datagram : std::exchange(heldDatagrams_, {})) {
    if (!encodeDatagram(datagram, pieces)) return false;
  }
  return true;
}

void PLMOutboundStream::writePieces(std::vector<PLMData> pieces, int64_t tag, uint64_t clientWrites) {
  const bool anything = std::any_of(pieces.begin(), pieces.end(), [](const PLMData& p) { return !p.empty(); });
  if (!anything && !codec().anytlsSession()) {
    // Nothing goes to the socket, so no completion will come: answer the writes now.
    if (tag == kTagData) notifyWrites(clientWrites);
    if (tag == kTagOpening) flushHeldWrites();
    return;
  }
  if (tag == kTagData) writesInFlight_.push_back(clientWrites);
  if (!socket_->writeDataEx(std::move(pieces), kNoTimeout, tag)) finish("AnyTLS session refused the write", true);
}

void PLMOutboundStream::flushHeldWrites() {
  if (finished_) return;
  codec().setTransportState(kPLMTransportStatePayloadFlowing);
  ready_ = true;
  if (hasHeld()) {
    std::vector<PLMData> pieces;
    if (!encodeHeld(pieces)) return;
    writePieces(std::move(pieces), kTagData, std::exchange(heldWrites_, 0));
  } else if (heldWrites_ > 0) {
    notifyWrites(std::exchange(heldWrites_, 0));
  }
  if (shutdownRequested_ && writesInFlight_.empty()) finishWriteSide();
  serveRead();
}

void PLMOutboundStream::finishWriteSide() {
  if (writeSideClosed_ || finished_) return;
  writeSideClosed_ = true;
  if (const auto& session = codec().anytlsSession()) {
    // The server ends its stream to the destination and keeps answering.
    if (auto frame = session->buildCloseStreamFrame()) writePieces({std::move(*frame)}, kTagAnyTLSFrames, 0);
    return;
  }
  // Below TLS as well: the server's TLS reader sees the end of the stream.
  auto sock = socket_;
  sock->performBlock([sock] {
    const int fd = sock->socketFD();
    if (fd >= 0) ::shutdown(fd, SHUT_WR);
  });
}

// ---- reading

void PLMOutboundStream::serveRead() {
  // The client's reads wait for the opening to finish: until then the stream reads
  // the server's answers itself.
  if (!finished_ && readWanted_ && ready_ && answered_ && !readPending_) readBlock(kTagData, kNoTimeout);
}

void PLMOutboundStream::readBlock(int64_t tag, double timeout) {
  readPending_ = true;
  socket_->readDataWithTimeout(timeout, nullptr, 0, kPLMOutboundStreamReadLength, tag);
}

void PLMOutboundStream::socketDidReadData(const PLMStreamSocketPtr& sock, PLMData& data, double originalTimeout,
                                          int64_t tag) {
  if (!isOwnSocket(sock) || finished_) return;
  readPending_ = false;
  auto& codec = this->codec();
  codec.bookkeeping().recentActiveDateInterval = PLMOutboundConnection::currentTimestamp();

  if (const auto& session = codec.anytlsSession()) {
    bool streamEnded = false, failed = false;
    std::string alert;
    auto payload = session->consumeInbound(data, [&](PLMAnyTLSSession::Event event, std::span<const uint8_t> bytes) {
      switch (event) {
        case PLMAnyTLSSession::kEventSendBack:
          writePieces({PLMData(bytes.begin(), bytes.end())}, kTagAnyTLSFrames, 0);
          break;
        case PLMAnyTLSSession::kEventStreamClosed:
          streamEnded = true;
          break;
        case PLMAnyTLSSession::kEventSessionFailed:
          failed = true;
          alert.assign(bytes.begin(), bytes.end());
          break;
        default:
          break;
      }
    });
    if (!payload) {
      finish("Invalid AnyTLS data", true);
      return;
    }
    if (failed) {
      if (!alert.empty()) PLMLogWarning("[PLMOutboundStream] AnyTLS alert from server: {}", alert);
      finish(alert.empty() ? "AnyTLS session closed" : "AnyTLS session closed: " + alert, true);
      return;
    }
    if (streamEnded) anytlsStreamEnded_ = true;
    if (payload->empty()) {
      if (streamEnded) {
        finish(answered_ ? std::nullopt : std::optional<std::string>("AnyTLS stream closed before any answer"), true);
      } else {
        readBlock(tag, originalTimeout);
      }
      return;
    }
    data = std::move(*payload);
  }

  if (tag == kTagNegotiationAnswer) {
    handleNegotiationAnswer(data);
  } else if (tag == kTagData || tag == kTagOpeningAnswer) {
    handleDataRead(data, tag);
  }
  // The server ended its AnyTLS stream with this data: deliver it, then end.
  if (anytlsStreamEnded_ && !finished_) finish(std::nullopt, true);
}

void PLMOutboundStream::handleNegotiationAnswer(PLMData& data) {
  auto& codec = this->codec();
  switch (codec.deobfsPureNegotiation(data)) {
    case kPLMNegotiationComplete: {
      const PLMServerProtocol protocol = server_->protocol();
      if (protocol == kPLMServerProtocolHTTP || protocol == kPLMServerProtocolSOCKS5) {
        // The proxy's answer is the handshake: payload flows now.
        codec.setTransportState(kPLMTransportStateHandshakeSent);
        answered_ = true;
        PLMData early = codec.takeNegotiationPayloadData();
        flushHeldWrites();
        if (!early.empty()) {
          // A destination that speaks first: its bytes came with the answer.
          std::vector<PLMData> pieces;
          pieces.push_back(std::move(early));
          deliver(std::move(pieces));
        }
        return;
      }
      auto handshake = codec.encryptProtocolHandshake();
      auto wrapped = handshake ? codec.obfsData(*handshake) : std::nullopt;
      if (!wrapped) {
        finish("Building the protocol request failed", true);
        return;
      }
      codec.setTransportState(kPLMTransportStateHandshakeSent);
      writePieces({std::move(*wrapped)}, kTagOpening, 0);
      if (!codec.deobfsTrailingData().empty()) {
        // Frames that came with the upgrade answer are decoded now, not when more arrives.
        PLMData none;
        handleDataRead(none, kTagData);
      } else {
        readBlock(kTagData, PLMTCPConnectionFirstReadTimeout);
      }
      return;
    }
    case kPLMNegotiationNeedMoreData:
      readBlock(kTagNegotiationAnswer, PLMTCPConnectionFirstReadTimeout);
      return;
    case kPLMNegotiationSendNext: {
      auto request = codec.obfsPureNegotiation();
      if (!request) {
        finish("Server plugin negotiation failed", true);
        return;
      }
      writePieces({std::move(*request)}, kTagNegotiation, 0);
      readBlock(kTagNegotiationAnswer, PLMTCPConnectionFirstReadTimeout);
      return;
    }
    default:
      finish("Server plugin negotiation failed", true);
      return;
  }
}

void PLMOutboundStream::handleDataRead(PLMData& data, int64_t tag) {
  auto& codec = this->codec();
  std::optional<PLMOutboundConnection::Pieces> pieces;
  bool sendBack = false, needClose = false;
  const bool datagrams = options_.carriesDatagrams && server_;
  std::vector<std::string> fromIPs;
  std::vector<uint16_t> fromPorts;
  if (!server_) {
    pieces = PLMOutboundConnection::Pieces{std::move(data)};
  } else if (datagrams) {
    pieces = tag == kTagOpeningAnswer ? codec.unwrapHandshakeWithTCPData(data, &fromIPs, &fromPorts, &sendBack)
                                      : codec.unwrapTCPData(data, &fromIPs, &fromPorts, &needClose);
  } else if (tag == kTagOpeningAnswer) {
    pieces = codec.unwrapHandshakeWithTCPData(data, &sendBack);
  } else {
    pieces = codec.unwrapTCPData(std::move(data), &needClose);
  }
  if (datagrams && pieces && !sendBack && !pieces->empty()) {
    if (needClose) {
      if (auto frame = codec.sendbackCloseData()) writePieces({std::move(*frame)}, kTagCloseFrame, 0);
      deliverDatagrams(std::move(*pieces), std::move(fromIPs), std::move(fromPorts));
      finish(std::nullopt, false);
      socket_->disconnectAfterWriting();
      return;
    }
    answered_ = true;
    deliverDatagrams(std::move(*pieces), std::move(fromIPs), std::move(fromPorts));
    return;
  }
  const bool hasPayload = pieces && !pieces->empty() && !pieces->front().empty();
  if (needClose) {
    // The server closed its WebSocket: answer with our close frame, then end.
    if (auto frame = codec.sendbackCloseData()) writePieces({std::move(*frame)}, kTagCloseFrame, 0);
    if (hasPayload) deliver(std::move(*pieces));
    finish(std::nullopt, false);
    socket_->disconnectAfterWriting();
    return;
  }
  if (!pieces) {
    finish("Server unwrap data failed", true);
    return;
  }
  if (!hasPayload) {
    readBlock(tag, answered_ ? kNoTimeout : PLMTCPConnectionFirstReadTimeout);
    return;
  }
  if (sendBack) {
    // A ShadowsocksR obfuscation step: its answer goes back to the server.
    writePieces({std::move(pieces->front())}, kTagData, 0);
    readBlock(kTagData, PLMTCPConnectionFirstReadTimeout);
    return;
  }
  answered_ = true;
  deliver(std::move(*pieces));
}

void PLMOutboundStream::deliverDatagrams(std::vector<PLMData> pieces, std::vector<std::string> fromIPs,
                                         std::vector<uint16_t> fromPorts) {
  readWanted_ = false;
  std::vector<PLMUDPPayload> datagrams;
  datagrams.reserve(pieces.size());
  for (size_t i = 0; i < pieces.size(); i++) {
    std::optional<std::string> ip;
    if (i < fromIPs.size() && !fromIPs[i].empty()) ip = std::move(fromIPs[i]);
    datagrams.push_back(
        PLMUDPPayload::initWithPayload(std::move(pieces[i]), std::move(ip), i < fromPorts.size() ? fromPorts[i] : 0));
  }
  auto self = shared_from_this();
  auto client = client_;
  clientQueue_->async([self, client, datagrams = std::move(datagrams)]() mutable {
    auto c = client.lock();
    if (!c) return;
    for (auto& datagram : datagrams) c->outboundStreamDidReadDatagram(*self, std::move(datagram));
  });
}

void PLMOutboundStream::deliver(std::vector<PLMData> pieces) {
  readWanted_ = false;
  auto self = shared_from_this();
  auto client = client_;
  clientQueue_->async([self, client, pieces = std::move(pieces)]() mutable {
    auto c = client.lock();
    if (!c) return;
    for (auto& piece : pieces) {
      if (!piece.empty()) c->outboundStreamDidReadData(*self, std::move(piece));
    }
  });
}

// ---- socket events

void PLMOutboundStream::socketDidConnectToHost(const PLMStreamSocketPtr& sock, const std::string& host, uint16_t port) {
  if (!isOwnSocket(sock) || finished_) return;
  connected_ = true;
  auto& book = codec().bookkeeping();
  book.connectedTimestamp = PLMOutboundConnection::currentTimestamp();
  book.boundAddress = sock->localHost();
  PLMLogDebug(
      "[PLMOutboundStream] The connection-{}({}:{}) through <{}> connected to {}:{}, handshake takes {} seconds",
      codec().connectionIndex(), targetHost_, targetPort_, codec().serverName(), host, port,
      book.connectedTimestamp - book.connectingTimestamp);
  auto self = shared_from_this();
  auto client = client_;
  clientQueue_->async([self, client] {
    if (auto c = client.lock()) c->outboundStreamDidConnect(*self);
  });
}

void PLMOutboundStream::socketDidNegotiated(const PLMStreamSocketPtr& sock, const std::string& version,
                                            const std::string& cipher, bool sessionReused) {
  if (!isOwnSocket(sock) || !server_) return;
  secured_ = true;
  codec().setTLSNegotiatedVersion(version);
  codec().setTLSNegotiatedCipher(cipher);
}

void PLMOutboundStream::socketDidReadRawDataOfLengthFromSocket(const PLMStreamSocketPtr& sock, uint64_t length) {
  if (!isOwnSocket(sock)) return;
  PLMTCPConnection::receiveDataWithLength(length, codec().serverName());
  codec().bookkeeping().receivedBytes += length;
}

void PLMOutboundStream::socketDidWriteRawDataOfLengthToSocket(const PLMStreamSocketPtr& sock, uint64_t length) {
  if (!isOwnSocket(sock)) return;
  PLMTCPConnection::writeDataWithLength(length, codec().serverName());
  codec().bookkeeping().sentBytes += length;
}

void PLMOutboundStream::socketDidWriteDataWithTag(const PLMStreamSocketPtr& sock, int64_t tag) {
  if (!isOwnSocket(sock) || finished_) return;
  if (tag == kTagOpening) {
    flushHeldWrites();
    return;
  }
  if (tag != kTagData || writesInFlight_.empty()) return;
  const uint64_t writes = writesInFlight_.front();
  writesInFlight_.pop_front();
  notifyWrites(writes);
  if (shutdownRequested_ && ready_ && heldWrites_ == 0 && writesInFlight_.empty()) finishWriteSide();
}

void PLMOutboundStream::socketDidCompleteWriteAllData(const PLMStreamSocketPtr& sock) {}

double PLMOutboundStream::socketShouldTimeoutReadWithTag(const PLMStreamSocketPtr& sock, int64_t tag, double elapsed,
                                                         uint64_t bytesDone) {
  if (!isOwnSocket(sock) || finished_) return -1;
  const auto& book = codec().bookkeeping();
  const double idle = PLMOutboundConnection::currentTimestamp() - book.recentActiveDateInterval;
  if (tag == kTagData && (idle < PLMTCPConnectionFirstReadTimeout || (!server_ && idle < 15))) {
    return PLMTCPConnectionFirstReadTimeout;
  }
  // Once the client has written, the answer must follow soon; a client that has not
  // written yet (a destination that speaks first) is waited for a minute.
  if (book.hasSentPayload) return idle < PLMTCPConnectionOnlySendTimeout ? PLMTCPConnectionFirstReadTimeout : -1;
  return elapsed <= 60 ? PLMTCPConnectionFirstReadTimeout : -1;
}

bool PLMOutboundStream::orderlyEnd(const std::optional<PLMError>& error) const {
  if (!error) return true;
  if (error->domain == kPLMStreamSocketErrorDomain && error->code == PLMStreamSocketClosedError) return true;
  if (error->domain == kPLMPOSIXErrorDomain && error->code == EPIPE) return true;
  // Many servers end TLS without a closing alert: once the handshake is done that is
  // the end of the stream, not a TLS failure.
  if (error->domain == kPLMStreamSocketSSLErrorDomain &&
      (error->code == PLMSSLClosedGraceful || (secured_ && error->code == PLMSSLClosedAbort))) {
    return true;
  }
  return false;
}

void PLMOutboundStream::socketDidDisconnect(const PLMStreamSocketPtr& sock, const std::optional<PLMError>& error) {
  if (sock && !isOwnSocket(sock)) return;
  if (const auto& session = codec().anytlsSession()) session->setState(PLMAnyTLSSession::kStateFailed);
  if (finished_) return;
  if (orderlyEnd(error)) {
    // A server that hangs up without a word, on the client's first bytes or on its
    // request while the client is still to write, refused it.
    if (server_ && !answered_ && (codec().bookkeeping().hasSentPayload || !shutdownRequested_)) {
      finish("The server closed the connection without answering", false);
    } else {
      finish(std::nullopt, false);
    }
    return;
  }
  std::string reason = describe(*error);
  if (server_ && !answered_ && error->domain == kPLMStreamSocketErrorDomain &&
      error->code == PLMStreamSocketReadTimeoutError) {
    reason = "No answer from the server (" + reason + ")";
  }
  finish(reason, false);
}

// ---- ending

void PLMOutboundStream::notifyWrites(uint64_t count) {
  if (count == 0) return;
  auto self = shared_from_this();
  auto client = client_;
  clientQueue_->async([self, client, count] {
    auto c = client.lock();
    if (!c) return;
    for (uint64_t i = 0; i < count; i++) c->outboundStreamDidWriteData(*self);
  });
}

void PLMOutboundStream::finish(std::optional<std::string> reason, bool disconnect) {
  if (finished_) return;
  finished_ = true;
  if (reason) {
    PLMLogDebug("[PLMOutboundStream] The connection-{}({}:{}) through <{}> closed: {}", codec().connectionIndex(),
                targetHost_, targetPort_, codec().serverName(), *reason);
  }
  if (disconnect) {
    if (auto frame = codec().sendbackCloseData(); frame && connected_) {
      socket_->writeDataEx({std::move(*frame)}, kNoTimeout, kTagCloseFrame);
      socket_->disconnectAfterWriting();
    } else {
      socket_->disconnectAsync();
    }
  }
  auto self = shared_from_this();
  auto client = client_;
  clientQueue_->async([self, client, reason = std::move(reason)] {
    if (auto c = client.lock()) c->outboundStreamDidClose(*self, reason);
  });
}
