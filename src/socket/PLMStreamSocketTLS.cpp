// TLS on the stream socket: the TLS start that travels through both queues, the
// handshake steps under their time-out, and what follows a secure session. The
// session itself and the bytes it moves are the TLS pump's (PLMStreamSocketTLSPump).
#include "socket/PLMStreamSocketInternal.h"

using namespace plm::socket;

void PLMStreamSocket::startTLS(PLMTLSOptions options) {
  auto shared = std::make_shared<const PLMTLSOptions>(std::move(options));
  auto weak = weak_from_this();
  impl_->socketQueue->async([weak, shared] {
    auto self = weak.lock();
    if (!self) return;
    auto* impl = self->impl_.get();
    if (!impl->takesRequests() || impl->tlsPhase != TLSPhase::None || !impl->reader->hasQueue() ||
        !impl->writer->hasQueue()) {
      return;
    }
    impl->reader->enqueueTLSStart(shared);
    impl->writer->enqueueTLSStart(shared);
    impl->tlsPhase = TLSPhase::Queued;
    impl->reader->maybeDequeue();
    impl->writer->maybeDequeue();
  });
}

void PLMStreamSocket::sslPreBufferEnabled(bool enabled) {
  auto weak = weak_from_this();
  impl_->runOnSocketQueueAsync([weak, enabled] {
    if (auto self = weak.lock()) self->impl_->tls->preBufferEnabled = enabled;
  });
}

void PLMStreamSocket::sslReadsOneRecordAtATime(bool enabled) {
  auto weak = weak_from_this();
  impl_->runOnSocketQueueAsync([weak, enabled] {
    if (auto self = weak.lock()) self->impl_->tls->readsOneRecordAtATime = enabled;
  });
}

std::string PLMStreamSocket::negotiatedALPN() const {
  return impl_->socketQueue->syncValue([&] { return impl_->secure() ? impl_->tls->negotiatedALPN() : std::string(); });
}

void PLMStreamSocket::Impl::maybeStartTLS() {
  if (!handshaking()) return;
  startTLSWithClient();
}

void PLMStreamSocket::Impl::startTLSWithClient() {
  const auto& currentRead = reader->current();
  if (!currentRead || !currentRead->special) {
    closeWithError(otherError("Logic error"));
    return;
  }
  PLMStreamSocketTLSParameters p;
  if (currentRead->tlsOptions) p.options = *currentRead->tlsOptions;
  if (!p.options.noSessionReuse) {
    if (!originalTargetAddressString.empty() && originalTargetPort != 0) {
      p.targetAddress = originalTargetAddressString;
      p.targetPort = originalTargetPort;
    } else {
      std::string host = owner->connectedHost();
      uint16_t port = owner->connectedPort();
      if (!host.empty() && port != 0) {
        p.targetAddress = host;
        p.targetPort = port;
      }
    }
  }
  if (!tls->start(std::move(p))) {
    closeWithError(otherError("Error in PLMSSLCreateClient"));
    return;
  }
  auto weak = owner->weak_from_this();
  tlsHandshakeTimer = oneShotTimer(kTLSHandshakeTimeout, [weak] {
    auto self = weak.lock();
    if (!self || !self->impl_->tlsHandshakeTimer) return;
    self->impl_->endTLSHandshakeTimeout();
    self->impl_->closeWithError(tlsHandshakeTimeoutError());
  });
  continueSSLHandshake();
}

void PLMStreamSocket::Impl::continueSSLHandshake() {
  if (!tls->hasSession()) return;
  int32_t status = tls->handshake();
  if (status == PLMSSLWouldBlock) return;
  if (status != PLMSSLSuccess) {
    PLMLogDebug(PLM_SOCKET_TAG "TLS handshake failed with {}", index, status);
    closeWithError(sslError(status));
    return;
  }
  endTLSHandshakeTimeout();
  tlsPhase = TLSPhase::Secure;
  std::string version, cipher;
  bool reused = false;
  tls->describe(&version, &cipher, &reused);
  PLMLogDebug(PLM_SOCKET_TAG "TLS secured: {} {}{}", index, version, cipher, reused ? " (session reused)" : "");
  notify([version, cipher, reused](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
    d.socketDidSecure(s);
    d.socketDidNegotiated(s, version, cipher, reused);
  });
  reader->endCurrent();
  writer->endCurrent();
  reader->maybeDequeue();
  writer->maybeDequeue();
}

void PLMStreamSocket::Impl::endTLSHandshakeTimeout() {
  if (tlsHandshakeTimer) {
    tlsHandshakeTimer->cancel();
    tlsHandshakeTimer.reset();
  }
}
