// Writing: write requests, plain and TLS write passes, the fast-open check of the
// first write, and write time-outs.
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "socket/PLMStreamSocketInternal.h"

using namespace plm::socket;

void PLMStreamSocket::writeData(PLMData data, double timeout, int64_t tag, bool sslPassthroughEnabled,
                                std::vector<uint32_t> preferredTLSChunkSizes) {
  if (data.empty()) return;
  WritePacket packet;
  packet.buffer = std::move(data);
  packet.tag = tag;
  packet.timeout = timeout;
  packet.sslPassthroughEnabled = sslPassthroughEnabled;
  packet.tlsChunkSizes.assign(preferredTLSChunkSizes.begin(), preferredTLSChunkSizes.end());
  auto weak = weak_from_this();
  impl_->socketQueue->async([weak, packet = std::move(packet)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    auto* impl = self->impl_.get();
    if (!impl->takesRequests() || !impl->writeQueue) return;
    impl->writeQueue->push_back(std::move(packet));
    impl->maybeDequeueWrite();
  });
}

double PLMStreamSocket::progressOfWrite(int64_t* tag, uint64_t* bytesDone, uint64_t* total) const {
  return impl_->socketQueue->syncValue([&] {
    const auto& write = impl_->currentWrite;
    if (!write || write->special) {
      if (tag) *tag = 0;
      if (bytesDone) *bytesDone = 0;
      if (total) *total = 0;
      return std::nan("");
    }
    if (tag) *tag = write->tag;
    if (bytesDone) *bytesDone = write->bytesDone;
    if (total) *total = write->buffer.size();
    return double(write->bytesDone) / double(write->buffer.size());
  });
}

ssize_t PLMStreamSocket::Impl::sendNoSignal(int fd, const uint8_t* bytes, size_t length) {
  // MSG_NOSIGNAL stands in for a per-socket no-SIGPIPE option; local-domain sockets
  // take it too.
  return ::send(fd, bytes, length, MSG_NOSIGNAL);
}

ssize_t PLMStreamSocket::Impl::sendStep(int fd, const uint8_t* bytes, size_t length, int* code) {
  ssize_t result = sendNoSignal(fd, bytes, length);
  *code = errno;
  if (result > 0) {
    uint64_t n = static_cast<uint64_t>(result);
    notify([n](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
      d.socketDidWriteRawDataOfLengthToSocket(s, n);
    });
  }
  fastOpenCheckAfterWrite(fd);
  return result;
}

void PLMStreamSocket::Impl::maybeDequeueWrite() {
  if (currentWrite || !connected() || !writeQueue) return;
  if (!writeQueue->empty()) {
    currentWrite = std::move(writeQueue->front());
    writeQueue->pop_front();
    writeSerial++;
    if (currentWrite->special) {
      reachTLSStart(false);
      maybeStartTLS();
    } else {
      setupWriteTimerWithTimeout(currentWrite->timeout);
      doWriteData();
    }
  } else if (closesAfterWrites()) {
    if (closesAfterReads()) {
      if (reader->idle()) closeWithError(std::nullopt);
    } else {
      closeWithError(std::nullopt);
    }
  }
}

void PLMStreamSocket::Impl::doWriteData() {
  if (!writePassMayRun()) return;
  WritePacket& write = *currentWrite;
  WriteStep step = secure() ? tls->send(write) : writePlainStep(write, currentFD());
  finishWriteStep(write, step);
}

bool PLMStreamSocket::Impl::writePassMayRun() {
  if (!currentWrite || writesPaused) {
    // A writable descriptor with nothing to write would wake us over and over.
    if (canAcceptBytes) owner->suspendWriteSource();
    return false;
  }
  if (!canAcceptBytes) {
    owner->resumeWriteSource();
    return false;
  }
  if (writesAtTLSStart()) {
    if (handshaking() && tls->handshakeWouldBlock()) {
      continueSSLHandshake();
      // Still waiting for the peer, not for buffer space: stop the writability events.
      if (writeSource && writesAtTLSStart() && canAcceptBytes) owner->suspendWriteSource();
    } else {
      owner->suspendWriteSource();
    }
    return false;
  }
  return true;
}

PLMStreamSocket::Impl::WriteStep PLMStreamSocket::Impl::writePlainStep(WritePacket& write, int fd) {
  WriteStep step;
  const uint8_t* buffer = write.buffer.data() + write.bytesDone;
  size_t bytesToWrite = write.buffer.size() - write.bytesDone;
  int code = 0;
  ssize_t result = sendStep(fd, buffer, bytesToWrite, &code);
  if (result >= 0) {
    step.bytesWritten = static_cast<size_t>(result);
    return step;
  }
  // With fast open the first write may find the handshake still under way.
  bool tfoPending = tfo && (code == EINPROGRESS || code == ENOTCONN);
  if (code == EWOULDBLOCK || code == EAGAIN || code == EINTR || tfoPending) {
    step.waiting = true;
  } else {
    errno = code;
    step.error = errnoErrorWithReason("Error in write() function");
  }
  return step;
}

// The accounting after either kind of pass: a finished write completes and the next
// one is dequeued; an unfinished one waits for writability and reports its progress.
void PLMStreamSocket::Impl::finishWriteStep(WritePacket& write, const WriteStep& step) {
  bool done = false;
  if (step.bytesWritten > 0) {
    write.bytesDone += step.bytesWritten;
    done = write.bytesDone == write.buffer.size();
  }
  if (done) {
    completeCurrentWrite();
    if (!step.error) {
      auto weak = owner->weak_from_this();
      socketQueue->async([weak] {
        if (auto self = weak.lock()) self->impl_->maybeDequeueWrite();
      });
    }
  } else {
    if (step.waiting || !step.error) {
      canAcceptBytes = false;
      owner->resumeWriteSource();
    }
    if (step.bytesWritten > 0) {
      uint64_t n = step.bytesWritten;
      int64_t tag = write.tag;
      notify([n, tag](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
        d.socketDidWritePartialDataOfLength(s, n, tag);
      });
    }
  }
  if (step.error) closeWithError(*step.error);
}

void PLMStreamSocket::Impl::completeCurrentWrite() {
  int64_t tag = currentWrite->tag;
  bool all = !writeQueue || writeQueue->empty();
  notify([tag, all](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
    d.socketDidWriteDataWithTag(s, tag);
    if (all) d.socketDidCompleteWriteAllData(s);
  });
  endCurrentWrite();
}

void PLMStreamSocket::Impl::endCurrentWrite() {
  if (writeTimer) {
    writeTimer->cancel();
    writeTimer.reset();
  }
  currentWrite.reset();
}

void PLMStreamSocket::Impl::setupWriteTimerWithTimeout(double timeout) {
  if (timeout < 0) return;
  auto weak = owner->weak_from_this();
  uint64_t serial = writeSerial;
  writeTimer = oneShotTimer(timeout, [weak, serial] {
    auto self = weak.lock();
    if (self && self->impl_->writeSerial == serial && self->impl_->currentWrite) self->impl_->doWriteTimeout();
  });
}

void PLMStreamSocket::Impl::doWriteTimeout() {
  writesPaused = true;
  auto d = delegate.lock();
  if (!delegateQueue || !d) {
    doWriteTimeoutWithExtension(0);
    return;
  }
  auto self = owner->weak_from_this().lock();
  int64_t tag = currentWrite->tag;
  double elapsed = currentWrite->timeout;
  uint64_t done = currentWrite->bytesDone;
  uint64_t serial = writeSerial;
  auto queue = socketQueue;
  delegateQueue->async([d, self, tag, elapsed, done, serial, queue] {
    double extension = d->socketShouldTimeoutWriteWithTag(self, tag, elapsed, done);
    std::weak_ptr<PLMStreamSocket> weak = self;
    queue->async([weak, extension, serial] {
      auto s = weak.lock();
      if (s && s->impl_->writeSerial == serial) s->impl_->doWriteTimeoutWithExtension(extension);
    });
  });
}

void PLMStreamSocket::Impl::doWriteTimeoutWithExtension(double extension) {
  if (!currentWrite) return;
  if (extension > 0) {
    currentWrite->timeout += extension;
    if (writeTimer) writeTimer->schedule(seconds(extension), PLMDuration::zero());
    writesPaused = false;
    doWriteData();
  } else {
    closeWithError(writeTimeoutError());
  }
}

// Fast open on Linux: TCP_FASTOPEN_CONNECT defers the SYN to the first write. Once the
// descriptor turns writable the handshake is over, and TCP_INFO tells whether the
// SYN's data was acknowledged (TCPI_OPT_SYN_DATA).
void PLMStreamSocket::Impl::fastOpenCheckAfterWrite(int fd) {
  if (!tfo || tfoStatus != 1) return;
  tfoStatus = 2;
  tfoFirstWriteTime = nowSeconds();
  auto weak = owner->weak_from_this();
  tfoSynSource = PLMDispatchSource::create(PLMDispatchSource::Kind::Write, fd, socketQueue, [weak, fd] {
    auto self = weak.lock();
    if (!self) return;
    auto* impl = self->impl_.get();
    if (!impl->tfoSynSource || impl->synSourceSuspended || impl->tfoStatus == 3 || impl->tfoStatus == 4) return;
    impl->tfoSynSource->suspend();
    impl->synSourceSuspended = true;
    struct tcp_info info {};
    socklen_t length = sizeof info;
    bool ok = ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0;
    impl->tfoStatus = (ok && (info.tcpi_options & TCPI_OPT_SYN_DATA)) ? 3 : 4;
    bool worked = impl->tfoStatus == 3;
    double duration = nowSeconds() - impl->tfoFirstWriteTime;
    impl->notify([worked, duration](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
      d.socketDidCheckedFastOpen(s, worked, duration);
    });
  });
  synSourceSuspended = false;
  tfoSynSource->resume();
}
