// TLS on the stream socket: the TLS start that travels through both queues, the
// handshake steps under their time-out, and the I/O callbacks through which the TLS
// session moves ciphertext directly on the descriptor.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "socket/PLMStreamSocketInternal.h"

using namespace plm::socket;

namespace {

std::mutex gFactoryLock;
PLMStreamSocket::TLSClientFactory& factorySlot() {
  static auto* slot = new PLMStreamSocket::TLSClientFactory();
  return *slot;
}

}  // namespace

void PLMStreamSocket::setTLSClientFactory(TLSClientFactory factory) {
  std::lock_guard<std::mutex> l(gFactoryLock);
  factorySlot() = std::move(factory);
}

void PLMStreamSocket::startTLS(PLMTLSOptions options) {
  auto shared = std::make_shared<const PLMTLSOptions>(std::move(options));
  auto weak = weak_from_this();
  impl_->socketQueue->async([weak, shared] {
    auto self = weak.lock();
    if (!self) return;
    auto* impl = self->impl_.get();
    if (!impl->takesRequests() || impl->tlsPhase != TLSPhase::None || !impl->readQueue || !impl->writeQueue) {
      return;
    }
    ReadPacket read;
    read.special = true;
    read.tlsOptions = shared;
    WritePacket write;
    write.special = true;
    write.tlsOptions = shared;
    impl->readQueue->push_back(std::move(read));
    impl->writeQueue->push_back(std::move(write));
    impl->tlsPhase = TLSPhase::Queued;
    impl->maybeDequeueRead();
    impl->maybeDequeueWrite();
  });
}

void PLMStreamSocket::sslPreBufferEnabled(bool enabled) {
  auto weak = weak_from_this();
  impl_->runOnSocketQueueAsync([weak, enabled] {
    if (auto self = weak.lock()) self->impl_->sslPreBufferEnabled = enabled;
  });
}

void PLMStreamSocket::sslReadsOneRecordAtATime(bool enabled) {
  auto weak = weak_from_this();
  impl_->runOnSocketQueueAsync([weak, enabled] {
    if (auto self = weak.lock()) self->impl_->sslReadsOneRecordAtATime = enabled;
  });
}

std::string PLMStreamSocket::negotiatedALPN() const {
  return impl_->socketQueue->syncValue(
      [&] { return impl_->secure() && impl_->sslClient ? impl_->sslClient->negotiatedALPN() : std::string(); });
}

void PLMStreamSocket::Impl::maybeStartTLS() {
  if (!handshaking()) return;
  startTLSWithClient();
}

void PLMStreamSocket::Impl::startTLSWithClient() {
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
  p.transport = this;
  TLSClientFactory factory;
  {
    std::lock_guard<std::mutex> l(gFactoryLock);
    factory = factorySlot();
  }
  if (factory) sslClient = factory(p);
  if (!sslClient) {
    closeWithError(otherError("Error in PLMSSLCreateClient"));
    return;
  }
  sslErrCode = 0;
  lastSSLHandshakeError = 0;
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
  if (!sslClient) return;
  int32_t status = sslClient->handshake();
  lastSSLHandshakeError = status;
  if (status == PLMSSLWouldBlock) return;
  if (status != PLMSSLSuccess) {
    PLMLogDebug(PLM_SOCKET_TAG "TLS handshake failed with {}", index, status);
    closeWithError(sslError(status));
    return;
  }
  endTLSHandshakeTimeout();
  tlsPhase = TLSPhase::Secure;
  std::string version = sslClient->versionString();
  std::string cipher = sslClient->negotiatedCipher();
  bool reused = sslClient->sessionReused();
  PLMLogDebug(PLM_SOCKET_TAG "TLS secured: {} {}{}", index, version, cipher, reused ? " (session reused)" : "");
  notify([version, cipher, reused](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
    d.socketDidSecure(s);
    d.socketDidNegotiated(s, version, cipher, reused);
  });
  endCurrentRead();
  endCurrentWrite();
  maybeDequeueRead();
  maybeDequeueWrite();
}

void PLMStreamSocket::Impl::endTLSHandshakeTimeout() {
  if (tlsHandshakeTimer) {
    tlsHandshakeTimer->cancel();
    tlsHandshakeTimer.reset();
  }
}

int32_t PLMStreamSocket::Impl::tlsRead(uint8_t* buffer, size_t* length) {
  if (socketFDBytesAvailable == 0) {
    owner->resumeReadSource();
    *length = 0;
    return PLMSSLWouldBlock;
  }
  ssize_t result = ::read(currentFD(), buffer, *length);
  if (result > 0) {
    uint64_t n = static_cast<uint64_t>(result);
    notify([n](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
      d.socketDidReadRawDataOfLengthFromSocket(s, n);
    });
    socketFDBytesAvailable = socketFDBytesAvailable > n ? socketFDBytesAvailable - n : 0;
    bool filled = static_cast<size_t>(result) == *length;
    *length = static_cast<size_t>(result);
    return filled ? PLMSSLSuccess : PLMSSLWouldBlock;
  }
  int code = errno;
  socketFDBytesAvailable = 0;
  *length = 0;
  if (result == 0) return PLMSSLClosedAbort;
  return (code == EWOULDBLOCK || code == EAGAIN || code == EINTR) ? PLMSSLWouldBlock : PLMSSLClosedAbort;
}

int32_t PLMStreamSocket::Impl::tlsWrite(const uint8_t* buffer, size_t* length) {
  if (!canAcceptBytes) {
    owner->resumeWriteSource();
    *length = 0;
    return PLMSSLWouldBlock;
  }
  int code = 0;
  ssize_t result = sendStep(currentFD(), buffer, *length, &code);
  if (result > 0 && static_cast<size_t>(result) == *length) return PLMSSLSuccess;
  // Anything short of the whole offer waits for writability, so the rest (kept by the
  // TLS session) is sent as soon as the kernel has room.
  canAcceptBytes = false;
  owner->resumeWriteSource();
  if (result > 0) {
    *length = static_cast<size_t>(result);
    return PLMSSLWouldBlock;
  }
  *length = 0;
  if (result == 0) return PLMSSLWouldBlock;
  bool tfoPending = tfo && (code == EINPROGRESS || code == ENOTCONN);
  return (code == EWOULDBLOCK || code == EAGAIN || code == EINTR || tfoPending) ? PLMSSLWouldBlock : PLMSSLClosedAbort;
}
