#include "outbound/PLMOutboundRelay.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "outbound/PLMAnyTLSSession.h"
#include "outbound/PLMOutboundProtocol.h"
#include "platform/PLMLog.h"

namespace {

constexpr double kNoTimeout = -1;
// How long a flow waits, idle, for its destination's first bytes.
constexpr double kFirstAnswerIdleLimit = 15;
// A socket closing after its writes gets this long before it is closed anyway.
constexpr auto kClosingGrace = std::chrono::seconds(30);

double now() {
  return PLMOutboundConnection::currentTimestamp();
}

bool hasPayload(const std::optional<PLMOutboundConnection::Pieces>& pieces) {
  return pieces && !pieces->empty() && !pieces->front().empty();
}

}  // namespace

std::shared_ptr<PLMOutboundRelay> PLMOutboundRelay::create(std::weak_ptr<PLMOutboundRelayOwner> owner,
                                                           PLMDispatchQueuePtr queue, std::string target, uint16_t port,
                                                           std::string info, PLMDispatchQueuePtr socketQueue) {
  auto relay = std::make_shared<PLMOutboundRelay>(Key(), std::move(owner), queue);
  relay->socket_ = PLMTCPConnection::initWithDelegate(relay, std::move(queue), std::move(target), port, std::move(info),
                                                      std::move(socketQueue));
  if (!relay->socket_) return nullptr;
  return relay;
}

PLMOutboundRelay::PLMOutboundRelay(Key, std::weak_ptr<PLMOutboundRelayOwner> owner, PLMDispatchQueuePtr queue)
    : owner_(std::move(owner)), queue_(std::move(queue)) {}

PLMOutboundRelay::~PLMOutboundRelay() {
  if (socket_ && !closed()) {
    socket_->setDelegate({});
    socket_->disconnectAsync();
  }
}

std::shared_ptr<PLMTCPConnection> PLMOutboundRelay::takeSocket() {
  state_ = State::kClosed;
  return std::exchange(socket_, nullptr);
}

std::string PLMOutboundRelay::describe() const {
  const auto& c = codec();
  return fmt::format("connection-{}({}:{}) through <{}>", c.connectionIndex(), c.targetAddress(), c.targetPort(),
                     c.serverName());
}

bool PLMOutboundRelay::isOrderlyEnd(const PLMError& error, bool secured) {
  if (error.domain == kPLMStreamSocketErrorDomain && error.code == PLMStreamSocketClosedError) return true;
  if (error.domain == kPLMPOSIXErrorDomain && error.code == EPIPE) return true;
  // Many servers end TLS without a closing alert: once the handshake is done that is
  // the end of the stream, not a TLS failure.
  return error.domain == kPLMStreamSocketSSLErrorDomain &&
         (error.code == PLMSSLClosedGraceful || (secured && error.code == PLMSSLClosedAbort));
}

const char* PLMOutboundRelay::cutStreamReason() const {
  if (!answered_) return nullptr;
  if (codec().holdsUnfinishedInput()) return kCutStreamReason;
  // An AnyTLS stream ends with the server's end frame, never with the session's socket.
  const auto& session = codec().anytlsSession();
  if (session && !parked_ && session->state() == PLMAnyTLSSession::kStateStreamOpen) return kCutAnyTLSStreamReason;
  return nullptr;
}

bool PLMOutboundRelay::endsOnlyWithTLSClose() const {
  const auto& server = codec().server();
  // A WebSocket ends with its close frame. After our own end a TLS front such as stunnel
  // may end without its alert too.
  if (!secured_ || !server || shutdownRequested_ || server->plugin() == kPLMServerPluginWS ||
      server->plugin() == kPLMServerPluginWSS)
    return false;
  // Once their tunnel is open these carry bare bytes: only TLS can say the stream is whole.
  switch (server->protocol()) {
    case kPLMServerProtocolTrojan:
    case kPLMServerProtocolVLESS:
    case kPLMServerProtocolHTTP:
    case kPLMServerProtocolSOCKS5:
      return true;
    default:
      return false;
  }
}

void PLMOutboundRelay::fail(PLMRelayFailure failure, const std::string& reason, const std::string& logLine) {
  if (closed()) return;
  if (!logLine.empty()) PLMLogError("[{}] {}, close {}", logTag, logLine, describe());
  dropHeldWrites();
  if (auto o = owner()) o->relayDidFail(*this, failure, reason);
}

// ---- the start

void PLMOutboundRelay::startDirect() {
  if (closed()) return;
  codec().setTransportState(kPLMTransportStatePayloadFlowing);
  state_ = State::kRelaying;
  heldDatagrams_.clear();
  const uint64_t writes = std::exchange(heldWrites_, 0);
  PLMData held = std::exchange(heldBytes_, {});
  if (!held.empty()) {
    std::vector<PLMData> pieces;
    pieces.push_back(std::move(held));
    writePieces(std::move(pieces), kTagData, writes);
  } else if (writes > 0) {
    if (auto o = owner()) o->relayDidWrite(*this, writes);
  }
  if (closed()) return;
  // The destination's first bytes are read unasked.
  readBlock(kTagData, PLMTCPConnectionFirstReadTimeout);
  maybeShutdownWrite();
}

void PLMOutboundRelay::startThroughServer(const PLMTLSOptions& tls) {
  if (closed()) return;
  if (codec().isOverTLS()) socket_->startTLS(tls);
  if (!connected_ && opensWithHeldWrites()) {
    // Built at the connect, the opening takes along what the client wrote meanwhile:
    // one chunk of bytes to the server instead of two. Nothing could leave earlier.
    openingAtConnect_ = true;
    return;
  }
  writeOpening();
}

bool PLMOutboundRelay::opensWithHeldWrites() const {
  // Plain Shadowsocks only: its opening and payload are one stream of chunks. Plugins,
  // obfuscation, TLS and negotiations shape their first packets themselves.
  const auto& codec = this->codec();
  const auto& server = codec.server();
  return server && server->protocol() == kPLMServerProtocolShadowsocks && server->plugin() == kPLMServerPluginNone &&
         !codec.ssrPlugin() && !codec.isNegotiableObfs() && !codec.isOverTLS() && !codec.anytlsSession() &&
         !codec.isUDPOverTCP();
}

void PLMOutboundRelay::startOnReusedSession(std::shared_ptr<PLMTCPConnection> idle) {
  if (closed() || !idle) return;
  socket_->setDelegate({});
  socket_->disconnectAsync();
  socket_ = std::move(idle);
  socket_->setDelegate(weak_from_this(), queue_, true);
  connected_ = socket_->isConnected();
  secured_ = socket_->isSecure();
  writeOpening();
}

void PLMOutboundRelay::writeOpening() {
  auto& codec = this->codec();
  book().recentActiveDateInterval = now();
  if (codec.isNegotiableObfs()) {
    state_ = State::kNegotiating;
    codec.setTransportState(kPLMTransportStateNegotiationSent);
    if (auto request = codec.obfsPureNegotiation(); request && !request->empty()) {
      writePieces({std::move(*request)}, kTagNegotiation, 0);
    }
    if (!closed()) readBlock(kTagNegotiationAnswer, PLMTCPConnectionFirstReadTimeout);
    return;
  }
  if (!heldBytes_.empty() && heldDatagrams_.empty() && opensWithHeldWrites() &&
      codec.takesPayloadInProtocolHandshake()) {
    // The held bytes sealed into the opening itself; no layer reshapes it (no plugin).
    auto first = codec.encryptProtocolHandshakeWithPayload(std::exchange(heldBytes_, {}));
    if (!first) {
      fail(PLMRelayFailure::kRefused, "Server protocol request failed", "Building the protocol request failed");
      return;
    }
    codec.setTransportState(kPLMTransportStateHandshakeSent);
    state_ = State::kRelaying;
    std::vector<PLMData> pieces;
    pieces.push_back(std::move(*first));
    writePieces(std::move(pieces), kTagData, std::exchange(heldWrites_, 0));
    codec.setTransportState(kPLMTransportStatePayloadFlowing);
    if (!closed()) readBlock(kTagOpeningAnswer, PLMTCPConnectionFirstReadTimeout);
    return;
  }
  auto handshake = codec.encryptProtocolHandshake();
  if (!handshake) {
    fail(PLMRelayFailure::kRefused, "Server protocol request failed", "Building the protocol request failed");
    return;
  }
  state_ = State::kOpening;
  if (hasHeld()) {
    // The opening and the held payload leave in one write. The obfs layer takes the
    // opening before the payload: a ShadowsocksR obfs plugin heads whatever it takes
    // first with its HTTP request or TLS hello.
    std::vector<PLMData> sealed;
    if (!encodeHeld(sealed, false)) return;
    uint64_t extra = 0;
    for (const auto& piece : sealed) extra += piece.size();
    auto first = codec.obfsFirstData(*handshake, extra);
    if (!first) {
      fail(PLMRelayFailure::kRefused, "Server protocol request failed", "Building the protocol request failed");
      return;
    }
    std::vector<PLMData> pieces;
    pieces.push_back(std::move(*first));
    if (!obfsEncrypted(std::move(sealed), pieces)) return;
    codec.setTransportState(kPLMTransportStateHandshakeSent);
    state_ = State::kRelaying;
    writePieces(std::move(pieces), kTagData, std::exchange(heldWrites_, 0));
    codec.setTransportState(kPLMTransportStatePayloadFlowing);
  } else {
    auto first = codec.obfsFirstData(*handshake);
    if (!first) {
      fail(PLMRelayFailure::kRefused, "Server protocol request failed", "Building the protocol request failed");
      return;
    }
    codec.setTransportState(kPLMTransportStateHandshakeSent);
    if (first->empty() && !codec.anytlsSession()) {
      // Nothing to send first: the client's bytes may go at once.
      flushHeldWrites();
    } else {
      writePieces({std::move(*first)}, kTagOpening, 0);
    }
  }
  if (!closed()) readBlock(kTagOpeningAnswer, PLMTCPConnectionFirstReadTimeout);
}

// ---- writing

void PLMOutboundRelay::write(PLMData data) {
  if (closed() || shutdownRequested_) return;
  auto& book = socket_->book();
  if (!data.empty()) book.hasSentPayload = true;
  if (state_ != State::kRelaying) {
    heldBytes_.insert(heldBytes_.end(), data.begin(), data.end());
    heldWrites_++;
    return;
  }
  book.recentActiveDateInterval = now();
  if (data.empty()) {
    if (auto o = owner()) o->relayDidWrite(*this, 1);
    return;
  }
  std::vector<PLMData> pieces;
  if (!codec().server()) {
    pieces.push_back(std::move(data));
  } else if (!encodePayload(std::move(data), pieces)) {
    return;
  }
  writePieces(std::move(pieces), kTagData, 1);
}

void PLMOutboundRelay::writeDatagram(PLMUDPPayload datagram) {
  if (closed() || shutdownRequested_) return;
  auto& book = socket_->book();
  if (!datagram.payload.empty()) book.hasSentPayload = true;
  if (state_ != State::kRelaying) {
    heldDatagrams_.push_back(std::move(datagram));
    heldWrites_++;
    return;
  }
  book.recentActiveDateInterval = now();
  // Datagrams need a server to frame them.
  if (!codec().server()) return;
  std::vector<PLMData> pieces;
  if (encodeDatagram(datagram, pieces)) writePieces(std::move(pieces), kTagData, 1);
}

bool PLMOutboundRelay::encodePayload(PLMData data, std::vector<PLMData>& pieces, bool wrap) {
  return obfsEncrypted(codec().encryptData(std::move(data)), pieces, wrap);
}

bool PLMOutboundRelay::encodeDatagram(const PLMUDPPayload& datagram, std::vector<PLMData>& pieces, bool wrap) {
  return obfsEncrypted(codec().encryptData(datagram.payload, datagram.toDomain, datagram.toIP, datagram.toPort), pieces,
                       wrap);
}

bool PLMOutboundRelay::obfsEncrypted(std::optional<std::vector<PLMData>> encrypted, std::vector<PLMData>& pieces,
                                     bool wrap) {
  if (!encrypted) {
    fail(PLMRelayFailure::kEncode, "Encrypt data failed", "Encrypt data failed");
    return false;
  }
  auto& codec = this->codec();
  for (auto& piece : *encrypted) {
    if (piece.empty()) continue;
    if (!wrap) {
      pieces.push_back(std::move(piece));
      continue;
    }
    auto wrapped = codec.obfsData(std::move(piece));
    if (!wrapped) {
      fail(PLMRelayFailure::kEncode, "Encrypt data failed", "Encrypt data failed");
      return false;
    }
    if (!wrapped->empty()) pieces.push_back(std::move(*wrapped));
  }
  return true;
}

bool PLMOutboundRelay::encodeHeld(std::vector<PLMData>& pieces, bool wrap) {
  if (codec().isUDPOverTCP()) {
    for (const auto& datagram : std::exchange(heldDatagrams_, {})) {
      if (!encodeDatagram(datagram, pieces, wrap)) return false;
    }
    heldBytes_.clear();
    return true;
  }
  heldDatagrams_.clear();
  return heldBytes_.empty() || encodePayload(std::exchange(heldBytes_, {}), pieces, wrap);
}

void PLMOutboundRelay::writePieces(std::vector<PLMData> pieces, int64_t tag, uint64_t clientWrites) {
  const bool anything = std::any_of(pieces.begin(), pieces.end(), [](const PLMData& p) { return !p.empty(); });
  if (!anything && !codec().anytlsSession()) {
    // Nothing goes to the socket, so no completion will come: answer the writes now.
    if (tag == kTagData && clientWrites > 0) {
      if (auto o = owner()) o->relayDidWrite(*this, clientWrites);
    }
    if (tag == kTagOpening) flushHeldWrites();
    return;
  }
  if (tag == kTagData) writesInFlight_.push_back(clientWrites);
  socketWritesPending_++;
  if (!socket_->writeDataEx(std::move(pieces), kNoTimeout, tag)) {
    // The AnyTLS session refused it (failed, or its stream is closed). The relay ends
    // in a later turn, so callers may go on using it now.
    std::weak_ptr<PLMOutboundRelay> weak = shared_from_this();
    queue_->async([weak] {
      if (auto self = weak.lock()) self->fail(PLMRelayFailure::kSession, "AnyTLS session closed", "");
    });
  }
}

void PLMOutboundRelay::flushHeldWrites() {
  if (closed()) return;
  codec().setTransportState(kPLMTransportStatePayloadFlowing);
  state_ = State::kRelaying;
  if (hasHeld()) {
    std::vector<PLMData> pieces;
    if (!encodeHeld(pieces)) return;
    writePieces(std::move(pieces), kTagData, std::exchange(heldWrites_, 0));
  } else if (heldWrites_ > 0) {
    if (auto o = owner()) o->relayDidWrite(*this, std::exchange(heldWrites_, 0));
  }
  maybeShutdownWrite();
  serveRead();
}

void PLMOutboundRelay::dropHeldWrites() {
  heldBytes_.clear();
  heldDatagrams_.clear();
  heldWrites_ = 0;
}

// ---- half-close

void PLMOutboundRelay::shutdownWrite() {
  if (closed()) return;
  shutdownRequested_ = true;
  maybeShutdownWrite();
}

void PLMOutboundRelay::maybeShutdownWrite() {
  if (!shutdownRequested_ || writeSideClosed_ || closed()) return;
  if (!connected_ || state_ != State::kRelaying || socketWritesPending_ > 0 || hasHeld() || heldWrites_ > 0) return;
  // tls1.2_ticket_auth keeps the client's bytes until it answers the server's hello
  // with its Finished: our end waits for that send-back, which carries them.
  if (codec().pluginCode() == kPLMServerPluginTLS12TicketAuth && !codec().isFirstDeobfsFinished()) return;
  writeSideClosed_ = true;
  if (const auto& session = codec().anytlsSession()) {
    // The server ends the stream towards the destination and goes on answering.
    if (auto frame = session->buildCloseStreamFrame()) writePieces({std::move(*frame)}, kTagAnyTLSFrames, 0);
    return;
  }
  if (codec().sendbackCloseData() || !socket_->canHalfClose()) {
    // A WebSocket, and TLS 1.2, have no half-close: at a TCP end below them the server
    // drops the whole connection, answer and all (a TLS 1.2 close_notify asks it to close
    // as well). The answer is read until the server ends or goes quiet.
    endWhenQuiet(kQuietAfterHalfClose);
    return;
  }
  // TLS 1.3 sends its close_notify, a bare TCP end ends our side.
  socket_->shutdownWrite();
}

void PLMOutboundRelay::endWhenQuiet(double wait) {
  std::weak_ptr<PLMOutboundRelay> weak = shared_from_this();
  queue_->after(std::chrono::duration_cast<PLMDuration>(std::chrono::duration<double>(wait)), [weak] {
    auto self = weak.lock();
    if (!self || self->closed() || self->readEnded_) return;
    const double quiet = now() - self->book().recentActiveDateInterval;
    if (quiet < kQuietAfterHalfClose) return self->endWhenQuiet(kQuietAfterHalfClose - quiet);
    // As if the server had ended: the owner closes the relay, which says goodbye.
    self->readEnded_ = true;
    self->readPending_ = false;
    if (auto o = self->owner()) o->relayDidCloseReadStream(*self);
  });
}

// ---- closing

void PLMOutboundRelay::close(bool afterWriting) {
  if (closed()) return;
  state_ = State::kClosed;
  dropHeldWrites();
  if (connected_) {
    // A WebSocket server is told goodbye (no other layer has a close frame).
    if (auto frame = codec().sendbackCloseData(); frame && !frame->empty()) {
      socket_->writeDataEx({std::move(*frame)}, kNoTimeout, kTagCloseFrame);
      afterWriting = true;
    }
  }
  if (!afterWriting || book().connectingTimestamp == 0) {
    socket_->setDelegate({});
    socket_->disconnectAsync();
    return;
  }
  // The socket holds its delegate weakly: the relay stays until the close is reported,
  // so the queued writes (a close frame, the client's last bytes) still go out.
  closingSelf_ = shared_from_this();
  socket_->disconnectAfterWriting();
  std::weak_ptr<PLMTCPConnection> weak = socket_;
  queue_->after(kClosingGrace, [weak] {
    if (auto socket = weak.lock()) socket->disconnectAsync();
  });
}

void PLMOutboundRelay::park() {
  parked_ = true;
  readWanted_ = false;
  readPending_ = false;
  socket_->cancelPendingReadsAsynchronously();
}

// ---- reading

void PLMOutboundRelay::read() {
  if (closed()) return;
  readWanted_ = true;
  serveRead();
}

void PLMOutboundRelay::serveRead() {
  // Until the opening is done the relay reads the server's answers itself.
  if (!closed() && !parked_ && readWanted_ && state_ == State::kRelaying && !readPending_ && !readEnded_)
    readBlock(kTagData, kNoTimeout);
}

void PLMOutboundRelay::readBlock(int64_t tag, double timeout) {
  readPending_ = true;
  socket_->readDataWithTimeout(timeout, nullptr, 0, PLMTCPConnectionRelayLengthPerRead, tag);
}

void PLMOutboundRelay::socketDidReadData(const PLMStreamSocketPtr& sock, PLMData& data, double originalTimeout,
                                         int64_t tag) {
  if (!isOwnSocket(sock) || closed()) return;
  readPending_ = false;
  auto keep = shared_from_this();
  auto& codec = this->codec();
  book().recentActiveDateInterval = now();

  if (const auto& session = codec.anytlsSession()) {
    bool streamEnded = false, streamOpened = false, failed = false;
    std::string alert;
    auto payload = session->consumeInbound(data, [&](PLMAnyTLSSession::Event event, std::span<const uint8_t> bytes) {
      switch (event) {
        case PLMAnyTLSSession::kEventSendBack:
          socketWritesPending_++;
          socket_->writeDataEx({PLMData(bytes.begin(), bytes.end())}, kNoTimeout, kTagAnyTLSFrames);
          break;
        case PLMAnyTLSSession::kEventStreamClosed:
          streamEnded = true;
          break;
        case PLMAnyTLSSession::kEventStreamOpen:
          streamOpened = true;
          break;
        case PLMAnyTLSSession::kEventSessionFailed:
          failed = true;
          alert.assign(bytes.begin(), bytes.end());
          break;
        default:
          break;
      }
    });
    if (failed && !alert.empty()) {
      PLMLogWarning("[{}] AnyTLS alert from server for {}: {}", logTag, describe(), alert);
    }
    if (!payload) {
      PLMLogWarning("[{}] Invalid AnyTLS data from server for {}", logTag, describe());
      fail(PLMRelayFailure::kSession, "Invalid AnyTLS data", "");
      return;
    }
    if (failed) {
      fail(PLMRelayFailure::kSession, alert.empty() ? "AnyTLS session closed" : "AnyTLS session closed: " + alert, "");
      return;
    }
    if (streamOpened) answered_ = true;
    if (streamEnded) {
      if (parked_) return;
      if (payload->empty()) {
        fail(PLMRelayFailure::kStreamEnded, "stream closed", "");
        return;
      }
      // The stream ended with this data: it is delivered first.
      anytlsStreamEnded_ = true;
    } else if (payload->empty()) {
      if (!parked_ && session->state() == PLMAnyTLSSession::kStateStreamOpen) readBlock(tag, originalTimeout);
      return;
    }
    data = std::move(*payload);
  }
  if (parked_ || book().noConnectionNeededForRewrite) return;

  if (tag == kTagNegotiationAnswer) {
    handleNegotiationAnswer(data);
  } else if (tag == kTagData || tag == kTagOpeningAnswer) {
    handleDataRead(data, tag);
  }
  if (anytlsStreamEnded_ && !closed()) fail(PLMRelayFailure::kStreamEnded, "AnyTLS stream closed", "");
}

void PLMOutboundRelay::handleNegotiationAnswer(PLMData& data) {
  auto& codec = this->codec();
  switch (codec.deobfsPureNegotiation(data)) {
    case kPLMNegotiationComplete: {
      const PLMOutboundProtocol* row = codec.protocolRow();
      if (row && row->negotiation) {
        // The proxy's answer is the whole handshake: the client's bytes flow now.
        codec.setTransportState(kPLMTransportStateHandshakeSent);
        PLMData early = codec.takeNegotiationPayloadData();
        if (auto o = owner()) o->relayDidGetAnswer(*this);
        flushHeldWrites();
        if (closed()) return;
        if (!early.empty()) {
          // A destination that speaks first: its bytes came with the answer.
          answered_ = true;
          PLMOutboundConnection::Pieces pieces;
          pieces.push_back(std::move(early));
          deliver(std::move(pieces), {}, {});
        } else {
          readBlock(kTagData, PLMTCPConnectionFirstReadTimeout);
        }
        return;
      }
      auto handshake = codec.encryptProtocolHandshake();
      auto wrapped = handshake ? codec.obfsData(*handshake) : std::nullopt;
      if (!wrapped) {
        fail(PLMRelayFailure::kRefused, "Server protocol request failed", "Building the protocol request failed");
        return;
      }
      codec.setTransportState(kPLMTransportStateHandshakeSent);
      state_ = State::kOpening;
      if (wrapped->empty()) {
        flushHeldWrites();
      } else {
        writePieces({std::move(*wrapped)}, kTagOpening, 0);
      }
      if (closed()) return;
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
      PLMLogDebug("[{}] Need receive more data for {}", logTag, describe());
      readBlock(kTagNegotiationAnswer, PLMTCPConnectionFirstReadTimeout);
      return;
    case kPLMNegotiationSendNext: {
      if (auto request = codec.obfsPureNegotiation(); request && !request->empty()) {
        writePieces({std::move(*request)}, kTagNegotiation, 0);
      }
      if (!closed()) readBlock(kTagNegotiationAnswer, PLMTCPConnectionFirstReadTimeout);
      return;
    }
    default:
      fail(PLMRelayFailure::kRefused, "Server plugin negotiation failed", "Plugin negotiation failed");
      return;
  }
}

void PLMOutboundRelay::handleDataRead(PLMData& data, int64_t tag) {
  auto& codec = this->codec();
  if (!codec.server()) {
    // Direct: the bytes are the destination's as they are.
    if (data.empty()) {
      readBlock(kTagData, kNoTimeout);
      return;
    }
    answered_ = true;
    PLMOutboundConnection::Pieces pieces;
    pieces.push_back(std::move(data));
    deliver(std::move(pieces), {}, {});
    return;
  }
  const bool opening = tag == kTagOpeningAnswer;
  const bool datagrams = codec.isUDPOverTCP();
  std::vector<std::string> fromIPs;
  std::vector<uint16_t> fromPorts;
  bool sendBack = false, needClose = false;
  std::optional<PLMOutboundConnection::Pieces> pieces;
  if (opening) {
    pieces = codec.unwrapHandshakeWithTCPData(data, datagrams ? &fromIPs : nullptr, datagrams ? &fromPorts : nullptr,
                                              &sendBack);
  } else if (datagrams) {
    pieces = codec.unwrapTCPData(data, &fromIPs, &fromPorts, &needClose);
  } else {
    pieces = codec.unwrapTCPData(std::move(data), &needClose);
  }
  if (needClose) {
    // The server closed its WebSocket: answer with our close frame, then end.
    if (auto frame = codec.sendbackCloseData(); frame && !frame->empty()) {
      socketWritesPending_++;
      socket_->writeDataEx({std::move(*frame)}, kNoTimeout, kTagCloseFrame);
    }
    socket_->disconnectAfterWriting();
    if (hasPayload(pieces)) deliver(std::move(*pieces), std::move(fromIPs), std::move(fromPorts));
    return;
  }
  if (!pieces) {
    fail(opening ? PLMRelayFailure::kRefused : PLMRelayFailure::kBadData, "Server unwrap data failed",
         "Unwrap data failed");
    return;
  }
  if (!hasPayload(pieces)) {
    if (opening) PLMLogDebug("[{}] Need receive more data for {}", logTag, describe());
    readBlock(tag, opening || !answered_ ? PLMTCPConnectionFirstReadTimeout : kNoTimeout);
    return;
  }
  if (sendBack) {
    // A step of the server's handshake that goes back to it, not to the client.
    writePieces({std::move(pieces->front())}, kTagData, 0);
    if (!closed()) readBlock(kTagData, PLMTCPConnectionFirstReadTimeout);
    return;
  }
  if (opening || !answered_) {
    answered_ = true;
    if (auto o = owner()) o->relayDidGetAnswer(*this);
    if (closed()) return;
  }
  deliver(std::move(*pieces), std::move(fromIPs), std::move(fromPorts));
}

void PLMOutboundRelay::deliver(PLMOutboundConnection::Pieces pieces, std::vector<std::string> fromIPs,
                               std::vector<uint16_t> fromPorts) {
  readWanted_ = false;
  if (auto o = owner()) o->relayDidReadData(*this, std::move(pieces), std::move(fromIPs), std::move(fromPorts));
}

// ---- socket events

void PLMOutboundRelay::socketDidConnectToHost(const PLMStreamSocketPtr& sock, const std::string& host, uint16_t port) {
  if (!isOwnSocket(sock) || closed()) return;
  connected_ = true;
  auto& book = socket_->book();
  book.connectedTimestamp = now();
  book.boundAddress = sock->localHost();
  auto keep = shared_from_this();
  if (auto o = owner()) o->relayDidConnect(*this, host, port);
  if (closed()) return;
  if (std::exchange(openingAtConnect_, false)) writeOpening();
  maybeShutdownWrite();
}

void PLMOutboundRelay::socketDidCheckedFastOpen(const PLMStreamSocketPtr& sock, bool fastOpenWorked,
                                                double handshakeDuration) {
  if (!isOwnSocket(sock) || closed()) return;
  if (auto o = owner()) o->relayDidCheckFastOpen(*this, fastOpenWorked, handshakeDuration);
}

void PLMOutboundRelay::socketDidNegotiated(const PLMStreamSocketPtr& sock, const std::string& version,
                                           const std::string& cipher, bool sessionReused) {
  if (!isOwnSocket(sock) || closed() || !codec().server()) return;
  secured_ = true;
  codec().setTLSNegotiatedVersion(version);
  codec().setTLSNegotiatedCipher(cipher);
  if (auto o = owner()) o->relayDidNegotiateTLS(*this, version, cipher, sessionReused);
}

double PLMOutboundRelay::socketShouldTimeoutReadWithTag(const PLMStreamSocketPtr& sock, int64_t tag, double elapsed,
                                                        uint64_t bytesDone) {
  if (!isOwnSocket(sock) || closed()) return -1;
  const auto& book = socket_->book();
  if (book.MitMSession && !book.hasSentPayload) {
    PLMLogDebug("[{}] The {} extend reading timeout", logTag, describe());
    return PLMTCPConnectionFirstReadTimeout;
  }
  const double idle = now() - book.recentActiveDateInterval;
  // The first bytes a server sends back (its answer comes with them) are the
  // destination's own: a destination slow to answer, or a server busy relaying many
  // flows, is waited for as long as a direct destination is.
  if ((tag == kTagData || tag == kTagOpeningAnswer) && idle < kFirstAnswerIdleLimit) {
    return PLMTCPConnectionFirstReadTimeout;
  }
  // Once we have written, the answer must follow soon; a client that has not written
  // yet (a destination that speaks first) is waited for a minute.
  if (book.sentBytes > 0) return idle < PLMTCPConnectionOnlySendTimeout ? PLMTCPConnectionFirstReadTimeout : -1;
  return elapsed <= 60 ? PLMTCPConnectionFirstReadTimeout : -1;
}

void PLMOutboundRelay::socketDidReadRawDataOfLengthFromSocket(const PLMStreamSocketPtr& sock, uint64_t length) {
  if (!isOwnSocket(sock) || book().noConnectionNeededForRewrite) return;
  PLMTCPConnection::receiveDataWithLength(length, codec().serverName());
  book().receivedBytes += length;
}

void PLMOutboundRelay::socketDidWriteRawDataOfLengthToSocket(const PLMStreamSocketPtr& sock, uint64_t length) {
  if (!isOwnSocket(sock)) return;
  PLMTCPConnection::writeDataWithLength(length, codec().serverName());
  book().sentBytes += length;
}

void PLMOutboundRelay::socketDidWriteDataWithTag(const PLMStreamSocketPtr& sock, int64_t tag) {
  if (!isOwnSocket(sock) || closed()) return;
  if (socketWritesPending_ > 0) socketWritesPending_--;
  auto keep = shared_from_this();
  if (tag == kTagOpening) {
    flushHeldWrites();
  } else if (tag == kTagData && !writesInFlight_.empty()) {
    const uint64_t writes = writesInFlight_.pop_front();
    if (writes > 0) {
      if (auto o = owner()) o->relayDidWrite(*this, writes);
    }
  }
  maybeShutdownWrite();
}

void PLMOutboundRelay::socketDidCompleteWriteAllData(const PLMStreamSocketPtr& sock) {
  if (!isOwnSocket(sock) || closed()) return;
  if (auto o = owner()) o->relayDidWriteAll(*this);
}

void PLMOutboundRelay::socketDidCloseReadStream(const PLMStreamSocketPtr& sock) {
  if (!isOwnSocket(sock) || closed()) return;
  readEnded_ = true;
  readPending_ = false;
  const char* cut = cutStreamReason();
  // The session's connection ended: it carries no later stream.
  if (const auto& session = codec().anytlsSession()) session->setState(PLMAnyTLSSession::kStateFailed);
  if (cut) {
    fail(PLMRelayFailure::kBadData, cut, std::string("Server stream ended inside a unit: ") + cut);
    return;
  }
  if (endsOnlyWithTLSClose() && socket_->peerEndedTLSWithoutClosing()) {
    fail(PLMRelayFailure::kBadData, kBareTLSEndReason, kBareTLSEndReason);
    return;
  }
  if (auto o = owner()) o->relayDidCloseReadStream(*this);
}

void PLMOutboundRelay::socketDidDisconnect(const PLMStreamSocketPtr& sock, const std::optional<PLMError>& error) {
  if (!sock || !socket_ || sock.get() != socket_.get()) return;
  // Read before the session is marked failed: an AnyTLS stream still open was cut.
  const char* cut = !error || isOrderlyEnd(*error, secured_) ? cutStreamReason() : nullptr;
  if (const auto& session = codec().anytlsSession()) session->setState(PLMAnyTLSSession::kStateFailed);
  if (closed()) {
    closingSelf_.reset();
    return;
  }
  auto keep = shared_from_this();
  auto o = owner();
  state_ = State::kClosed;
  if (!o) return;
  if (cut) {
    PLMLogError("[{}] Server stream ended inside a unit: {}, close {}", logTag, cut, describe());
    o->relayDidFail(*this, PLMRelayFailure::kBadData, cut);
    return;
  }
  if (error && error->domain == kPLMStreamSocketSSLErrorDomain && error->code == PLMSSLClosedAbort &&
      endsOnlyWithTLSClose()) {
    PLMLogError("[{}] {}, close {}", logTag, kBareTLSEndReason, describe());
    o->relayDidFail(*this, PLMRelayFailure::kBadData, kBareTLSEndReason);
    return;
  }
  o->relayDidDisconnect(*this, error);
}
