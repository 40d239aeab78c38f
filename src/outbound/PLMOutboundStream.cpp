#include "outbound/PLMOutboundStream.h"

#include <atomic>

#include "outbound/PLMOutboundConnection.h"
#include "outbound/PLMOutboundProtocol.h"
#include "platform/PLMLog.h"

namespace {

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
  if (stream->options_.queue) {
    socketQueue = stream->options_.queue;
  } else if (stream->options_.ownQueues) {
    socketQueue = PLMDispatchQueue::serial("com.ambrelio.pellumo.outbound-stream.socket-queue", PLMQos::UserInitiated);
  }
  const std::string info = "outbound-stream-" + std::to_string(++gStreamCounter);
  stream->relay_ = PLMOutboundRelay::create(stream, stream->queue_, stream->targetHost_, stream->targetPort_, info,
                                            std::move(socketQueue));
  stream->relay_->logTag = "PLMOutboundStream";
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
  if (options_.queue) {
    queue_ = options_.queue;
  } else if (options_.ownQueues) {
    queue_ = PLMDispatchQueue::serial("com.ambrelio.pellumo.outbound-stream.delegate-queue", PLMQos::UserInitiated);
  } else {
    queue_ = PLMOutboundConnection::connectionDelegateQueue();
  }
}

PLMOutboundStream::~PLMOutboundStream() {
  if (relay_) relay_->close(false);
}

std::optional<std::string> PLMOutboundStream::unsupportedReason(const PLMServer& server) {
  const PLMOutboundProtocol* row = PLMOutboundProtocol::of(server.protocol());
  if (!row) return "protocol unknown";
  return row->unsupportedReason ? row->unsupportedReason(server) : std::nullopt;
}

// ---- public calls

void PLMOutboundStream::start() {
  auto self = shared_from_this();
  queue_->async([self] {
    if (self->started_ || self->finished_) return;
    self->started_ = true;
    const auto& socket = self->relay_->socket();
    if (self->server_) {
      if (auto reason = unsupportedReason(*self->server_)) {
        self->finish(*reason, false);
        return;
      }
      socket->updateCustomizedSetting();
    }
    const std::string host = self->server_ ? self->server_->address().value_or("") : self->targetHost_;
    const uint16_t port = self->server_ ? self->server_->port() : self->targetPort_;
    auto& book = self->book();
    book.relayAddress = host;
    book.relayPort = port;
    PLMError error;
    const bool started = socket->connectToHost(host, port, PLMTCPConnectionConnectTimeout, &error);
    book.connectingTimestamp = PLMOutboundConnection::currentTimestamp();
    if (!started) {
      self->finish(describe(error), false);
      return;
    }
    if (!self->server_) {
      self->relay_->startDirect();
    } else {
      self->relay_->startThroughServer(self->tlsOptions());
    }
  });
}

void PLMOutboundStream::write(PLMData data) {
  auto self = shared_from_this();
  queue_->async([self, data = std::move(data)]() mutable {
    if (!self->finished_ && !self->shutdownRequested_) self->relay_->write(std::move(data));
  });
}

void PLMOutboundStream::writeDatagram(PLMUDPPayload datagram) {
  auto self = shared_from_this();
  queue_->async([self, datagram = std::move(datagram)]() mutable {
    if (!self->finished_ && !self->shutdownRequested_) self->relay_->writeDatagram(std::move(datagram));
  });
}

void PLMOutboundStream::read() {
  auto self = shared_from_this();
  queue_->async([self] {
    if (!self->finished_) self->relay_->read();
  });
}

void PLMOutboundStream::shutdownWrite() {
  auto self = shared_from_this();
  queue_->async([self] {
    if (self->finished_ || self->shutdownRequested_) return;
    self->shutdownRequested_ = true;
    self->relay_->shutdownWrite();
  });
}

void PLMOutboundStream::close() {
  auto self = shared_from_this();
  queue_->async([self] { self->finish(std::nullopt, true); });
}

PLMTLSOptions PLMOutboundStream::tlsOptions() const {
  // The server entry's own form: pins, ALPN, Reality and the server name it chose.
  PLMTLSOptions options = codec().TLSOptions();
  if (options_.verifyCertificates) options.skipVerification = !*options_.verifyCertificates;
  options.keepPinsChecked();
  return options;
}

// ---- the relay's news

void PLMOutboundStream::tell(std::function<void(PLMOutboundStreamClient&, PLMOutboundStream&)> call) {
  auto self = shared_from_this();
  clientQueue_->async([self, client = client_, call = std::move(call)] {
    if (auto c = client.lock()) call(*c, *self);
  });
}

void PLMOutboundStream::relayDidConnect(PLMOutboundRelay& relay, const std::string& host, uint16_t port) {
  if (finished_) return;
  const auto& book = relay_->book();
  PLMLogDebug(
      "[PLMOutboundStream] The connection-{}({}:{}) through <{}> connected to {}:{}, handshake takes {} seconds",
      codec().connectionIndex(), targetHost_, targetPort_, codec().serverName(), host, port,
      book.connectedTimestamp - book.connectingTimestamp);
  tell([](PLMOutboundStreamClient& c, PLMOutboundStream& s) { c.outboundStreamDidConnect(s); });
}

void PLMOutboundStream::relayDidReadData(PLMOutboundRelay&, PLMOutboundConnection::Pieces pieces,
                                         std::vector<std::string> fromIPs, std::vector<uint16_t> fromPorts) {
  if (finished_) return;
  answered_ = true;
  if (!options_.carriesDatagrams || !server_) {
    tell([pieces = std::move(pieces)](PLMOutboundStreamClient& c, PLMOutboundStream& s) mutable {
      for (auto& piece : pieces) {
        if (!piece.empty()) c.outboundStreamDidReadData(s, std::move(piece));
      }
    });
    return;
  }
  std::vector<PLMUDPPayload> datagrams;
  datagrams.reserve(pieces.size());
  for (size_t i = 0; i < pieces.size(); i++) {
    std::optional<std::string> ip;
    if (i < fromIPs.size() && !fromIPs[i].empty()) ip = std::move(fromIPs[i]);
    datagrams.push_back(
        PLMUDPPayload::initWithPayload(std::move(pieces[i]), std::move(ip), i < fromPorts.size() ? fromPorts[i] : 0));
  }
  tell([datagrams = std::move(datagrams)](PLMOutboundStreamClient& c, PLMOutboundStream& s) mutable {
    for (auto& datagram : datagrams) c.outboundStreamDidReadDatagram(s, std::move(datagram));
  });
}

void PLMOutboundStream::relayDidWrite(PLMOutboundRelay&, uint64_t writes) {
  if (finished_ || writes == 0) return;
  tell([writes](PLMOutboundStreamClient& c, PLMOutboundStream& s) {
    for (uint64_t i = 0; i < writes; i++) c.outboundStreamDidWriteData(s);
  });
}

void PLMOutboundStream::relayDidCloseReadStream(PLMOutboundRelay&) {
  finish(std::nullopt, true);
}

void PLMOutboundStream::relayDidFail(PLMOutboundRelay& relay, PLMRelayFailure failure, const std::string& reason) {
  if (failure == PLMRelayFailure::kStreamEnded) {
    // The server ended its AnyTLS stream: the end of an answered stream.
    finish(answered_ ? std::nullopt : std::optional<std::string>("AnyTLS stream closed before any answer"), true);
    return;
  }
  finish(reason, true);
}

void PLMOutboundStream::relayDidDisconnect(PLMOutboundRelay& relay, const std::optional<PLMError>& error) {
  if (finished_) return;
  if (!error || PLMOutboundRelay::isOrderlyEnd(*error, relay.isSecured())) {
    // A server that hangs up without a word, on the client's first bytes or on its
    // request while the client is still to write, refused it.
    if (server_ && !answered_ && (book().hasSentPayload || !shutdownRequested_)) {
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

void PLMOutboundStream::finish(std::optional<std::string> reason, bool disconnect) {
  if (finished_) return;
  finished_ = true;
  if (reason) {
    PLMLogDebug("[PLMOutboundStream] The connection-{}({}:{}) through <{}> closed: {}", codec().connectionIndex(),
                targetHost_, targetPort_, codec().serverName(), *reason);
  }
  if (disconnect) relay_->close(false);
  tell([reason = std::move(reason)](PLMOutboundStreamClient& c, PLMOutboundStream& s) {
    c.outboundStreamDidClose(s, reason);
  });
}
