// The TLS calls of the stream socket: the TLS start that travels through both queues,
// the pump's settings and the selected ALPN. The handshake under its time-out and what
// follows a secure session are the socket state's (PLMStreamSocketInternal.cpp); the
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
