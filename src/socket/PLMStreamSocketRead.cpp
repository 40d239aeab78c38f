// Reading: read requests, the pre-buffer, plain and TLS read passes, end of stream and
// read time-outs.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "socket/PLMStreamSocketInternal.h"

using namespace plm::socket;

// ---- read packets

size_t ReadPacket::freeRoom() const {
  size_t used = startOffset + bytesDone;
  return buffer->size() > used ? buffer->size() - used : 0;
}

void ReadPacket::ensureCapacityForAdditionalDataOfLength(size_t length) {
  size_t needed = startOffset + bytesDone + length;
  if (buffer->size() < needed) buffer->resize(needed);
}

size_t ReadPacket::missing() const {
  if (readLength > 0) return readLength - bytesDone;
  if (maxLength > 0) return maxLength > bytesDone ? maxLength - bytesDone : 0;
  return SIZE_MAX;
}

size_t ReadPacket::readLengthForTermWithPreBuffer(const PLMStreamSocketPreBuffer& preBuffer, bool* found) const {
  *found = false;
  size_t termLength = term.size();
  size_t preBufferLength = preBuffer.availableBytes();
  if (bytesDone + preBufferLength < termLength) return preBufferLength;
  size_t maxPreBufferLength = maxLength > 0 ? std::min(preBufferLength, maxLength - bytesDone) : preBufferLength;
  // Candidates start inside the last termLength-1 bytes already taken and run on
  // into the pre-buffer, so a terminator split across arrivals is found.
  size_t bufLen = std::min(bytesDone, termLength - 1);
  const uint8_t* buf = buffer->data() + startOffset + bytesDone - bufLen;
  size_t preLen = termLength - bufLen;
  const uint8_t* pre = preBuffer.readBuffer();
  if (bufLen + maxPreBufferLength < termLength) return maxPreBufferLength;
  size_t loopCount = bufLen + maxPreBufferLength - termLength + 1;
  uint8_t seq[256];
  std::vector<uint8_t> bigSeq;
  uint8_t* scratch = seq;
  if (termLength > sizeof seq) {
    bigSeq.resize(termLength);
    scratch = bigSeq.data();
  }
  for (size_t i = 0; i < loopCount; i++) {
    if (bufLen > 0) {
      std::memcpy(scratch, buf, bufLen);
      std::memcpy(scratch + bufLen, pre, preLen);
      if (std::memcmp(scratch, term.data(), termLength) == 0) {
        *found = true;
        return preLen;
      }
      buf++;
      bufLen--;
      preLen++;
    } else {
      if (std::memcmp(pre, term.data(), termLength) == 0) {
        *found = true;
        return static_cast<size_t>(pre - preBuffer.readBuffer()) + termLength;
      }
      pre++;
    }
  }
  return maxPreBufferLength;
}

long ReadPacket::searchForTermAfterPreBuffering(size_t bytes) const {
  const uint8_t* base = buffer->data() + startOffset;
  size_t bufferLength = bytesDone + bytes;
  size_t termLength = term.size();
  size_t i = (bufferLength - bytes >= termLength) ? bufferLength - bytes - termLength + 1 : 0;
  while (i + termLength <= bufferLength) {
    if (std::memcmp(base + i, term.data(), termLength) == 0) return static_cast<long>(bufferLength - (i + termLength));
    i++;
  }
  return -1;
}

// ---- requests

namespace {
ReadPacket makePacket(double timeout, std::shared_ptr<PLMData> buffer, size_t offset, size_t maxLength,
                      size_t readLength, PLMData term, int64_t tag, bool passthrough) {
  ReadPacket packet;
  if (buffer) {
    packet.bufferOwner = false;
    packet.originalBufferLength = buffer->size();
    packet.startOffset = offset;
    packet.buffer = std::move(buffer);
  } else {
    packet.buffer = std::make_shared<PLMData>();
    packet.buffer->resize(readLength);
  }
  packet.maxLength = maxLength;
  packet.timeout = timeout;
  packet.readLength = readLength;
  packet.term = std::move(term);
  packet.tag = tag;
  packet.sslPassthroughEnabled = passthrough;
  return packet;
}

bool offsetFits(const std::shared_ptr<PLMData>& buffer, size_t offset) {
  return offset <= (buffer ? buffer->size() : 0);
}
}  // namespace

void PLMStreamSocket::readDataWithTimeout(double timeout, int64_t tag) {
  readDataWithTimeout(timeout, nullptr, 0, 0, tag);
}

void PLMStreamSocket::readDataWithTimeout(double timeout, std::shared_ptr<PLMData> buffer, size_t offset, int64_t tag) {
  readDataWithTimeout(timeout, std::move(buffer), offset, 0, tag);
}

void PLMStreamSocket::readDataWithTimeout(double timeout, std::shared_ptr<PLMData> buffer, size_t offset,
                                          size_t maxLength, int64_t tag, bool sslPassthroughEnabled) {
  if (!offsetFits(buffer, offset)) return;
  impl_->enqueueRead(makePacket(timeout, std::move(buffer), offset, maxLength, 0, {}, tag, sslPassthroughEnabled));
}

void PLMStreamSocket::readDataToLength(size_t length, double timeout, int64_t tag) {
  readDataToLength(length, timeout, nullptr, 0, tag);
}

void PLMStreamSocket::readDataToLength(size_t length, double timeout, std::shared_ptr<PLMData> buffer, size_t offset,
                                       int64_t tag) {
  if (length == 0 || !offsetFits(buffer, offset)) return;
  impl_->enqueueRead(makePacket(timeout, std::move(buffer), offset, 0, length, {}, tag, false));
}

void PLMStreamSocket::readDataToData(const PLMData& term, double timeout, int64_t tag) {
  readDataToData(term, timeout, nullptr, 0, 0, tag);
}

void PLMStreamSocket::readDataToData(const PLMData& term, double timeout, std::shared_ptr<PLMData> buffer,
                                     size_t offset, int64_t tag) {
  readDataToData(term, timeout, std::move(buffer), offset, 0, tag);
}

void PLMStreamSocket::readDataToData(const PLMData& term, double timeout, size_t maxLength, int64_t tag) {
  readDataToData(term, timeout, nullptr, 0, maxLength, tag);
}

void PLMStreamSocket::readDataToData(const PLMData& term, double timeout, std::shared_ptr<PLMData> buffer,
                                     size_t offset, size_t maxLength, int64_t tag) {
  if (term.empty() || (maxLength > 0 && maxLength < term.size()) || !offsetFits(buffer, offset)) return;
  impl_->enqueueRead(makePacket(timeout, std::move(buffer), offset, maxLength, 0, term, tag, false));
}

void PLMStreamSocket::Impl::enqueueRead(ReadPacket packet) {
  auto weak = owner->weak_from_this();
  socketQueue->async([weak, packet = std::move(packet)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    auto* impl = self->impl_.get();
    if (!impl->takesRequests() || !impl->readQueue) return;
    impl->readQueue->push_back(std::move(packet));
    impl->maybeDequeueRead();
  });
}

double PLMStreamSocket::progressOfRead(int64_t* tag, uint64_t* bytesDone, uint64_t* total) const {
  return impl_->socketQueue->syncValue([&] {
    const auto& read = impl_->currentRead;
    if (!read || read->special) {
      if (tag) *tag = 0;
      if (bytesDone) *bytesDone = 0;
      if (total) *total = 0;
      return std::nan("");
    }
    if (tag) *tag = read->tag;
    if (bytesDone) *bytesDone = read->bytesDone;
    if (total) *total = read->readLength;
    return read->readLength > 0 ? double(read->bytesDone) / double(read->readLength) : 1.0;
  });
}

void PLMStreamSocket::cancelPendingReadsAsynchronously() {
  auto weak = weak_from_this();
  impl_->socketQueue->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    auto* impl = self->impl_.get();
    if (impl->currentRead && !impl->currentRead->special && impl->currentRead->bytesDone == 0) impl->endCurrentRead();
    if (impl->readQueue) impl->readQueue->clear();
  });
}

// ---- read dequeue and pass

void PLMStreamSocket::Impl::maybeDequeueRead() {
  if (currentRead || !connected() || !readQueue) return;
  if (!readQueue->empty()) {
    currentRead = std::move(readQueue->front());
    readQueue->pop_front();
    readSerial++;
    if (currentRead->special) {
      reachTLSStart(true);
      maybeStartTLS();
    } else {
      setupReadTimerWithTimeout(currentRead->timeout);
      doReadData();
      if (preBuffer) shrinkPreBuffer();
    }
  } else if (closesAfterReads()) {
    if (closesAfterWrites()) {
      if ((!writeQueue || writeQueue->empty()) && !currentWrite) closeWithError(std::nullopt);
    } else {
      closeWithError(std::nullopt);
    }
  } else if (secure() && tls->preBufferEnabled) {
    tls->fillPreBuffer();
    // Keep watching the descriptor so the peer's close is seen while no read waits.
    if (preBuffer && preBuffer->availableBytes() == 0) owner->resumeReadSource();
  }
}

void PLMStreamSocket::Impl::doReadData() {
  uint64_t estimatedBytesAvailable = 0;
  if (!readPassMayRun(estimatedBytesAvailable)) return;
  ReadPacket& read = *currentRead;
  ReadPass pass;
  pass.socketEOF = readEnd != ReadEnd::Open;
  if (preBuffer->availableBytes() > 0) readFromPreBuffer(read, pass);
  if (!pass.done && !pass.error && !pass.socketEOF && estimatedBytesAvailable > 0) {
    readFromConnection(read, estimatedBytesAvailable, pass);
  }
  // A read-all is done as soon as it took anything.
  if (!pass.done && read.readLength == 0 && read.term.empty() && pass.bytesTaken > 0) pass.done = true;
  finishReadPass(read, pass);
}

bool PLMStreamSocket::Impl::readPassMayRun(uint64_t& estimatedBytesAvailable) {
  if (!currentRead || readsPaused) {
    if (secure()) tls->fillPreBuffer();
    // Bytes nobody asked for stay in the kernel.
    if (socketFDBytesAvailable > 0) owner->suspendReadSource();
    return false;
  }
  estimatedBytesAvailable = socketFDBytesAvailable;
  if (secure()) estimatedBytesAvailable += tls->bufferedReadSize();
  if (estimatedBytesAvailable == 0 && preBuffer->availableBytes() == 0 && readEnd != ReadEnd::PeerEnded) {
    owner->resumeReadSource();
    return false;
  }
  if (readsAtTLSStart()) {
    if (handshaking() && tls->handshakeWouldBlock()) {
      continueSSLHandshake();
    } else {
      owner->suspendReadSource();
    }
    return false;
  }
  return true;
}

// Moves what a terminator read may take (up to and with the terminator), or what
// the other kinds miss, from the pre-buffer into the packet.
size_t PLMStreamSocket::Impl::takeFromPreBuffer(ReadPacket& read, bool* termFound) {
  size_t bytesToCopy = !read.term.empty() ? read.readLengthForTermWithPreBuffer(*preBuffer, termFound)
                                          : std::min(preBuffer->availableBytes(), read.missing());
  read.ensureCapacityForAdditionalDataOfLength(bytesToCopy);
  std::memcpy(read.writePointer(), preBuffer->readBuffer(), bytesToCopy);
  preBuffer->didRead(bytesToCopy);
  read.bytesDone += bytesToCopy;
  return bytesToCopy;
}

void PLMStreamSocket::Impl::readFromPreBuffer(ReadPacket& read, ReadPass& pass) {
  pass.bytesTaken += takeFromPreBuffer(read, &pass.done);
  if (read.readLength > 0) {
    pass.done = read.bytesDone == read.readLength;
  } else if (!read.term.empty()) {
    if (!pass.done && read.maxLength > 0 && read.bytesDone >= read.maxLength) pass.error = readMaxedOutError();
  } else {
    pass.done = read.maxLength > 0 && read.bytesDone == read.maxLength;
  }
}

void PLMStreamSocket::Impl::readFromConnection(ReadPacket& read, uint64_t estimatedBytesAvailable, ReadPass& pass) {
  size_t bytesToRead = estimatedBytesAvailable;
  if (secure()) {
    // TLS asks for at least 2 KiB, or the estimate plus 1 KiB.
    bytesToRead = estimatedBytesAvailable > 2048 ? estimatedBytesAvailable + 1024 : 2048;
  }
  bytesToRead = std::min(bytesToRead, read.missing());
  // Terminator reads overshoot into the pre-buffer when the caller's buffer lacks
  // room; every other kind reads straight into the packet.
  bool readIntoPreBuffer = !read.term.empty() && read.freeRoom() < bytesToRead;
  uint8_t* buffer;
  if (readIntoPreBuffer) {
    preBuffer->ensureCapacityForWrite(bytesToRead);
    buffer = preBuffer->writeBuffer();
  } else {
    read.ensureCapacityForAdditionalDataOfLength(bytesToRead);
    buffer = read.writePointer();
  }
  size_t bytesRead = secure() ? tls->receive(read, buffer, bytesToRead, pass) : receivePlain(buffer, bytesToRead, pass);
  if (bytesRead > 0) acceptReceived(read, bytesRead, readIntoPreBuffer, pass);
}

size_t PLMStreamSocket::Impl::receivePlain(uint8_t* buffer, size_t bytesToRead, ReadPass& pass) {
  ssize_t result = ::read(currentFD(), buffer, bytesToRead);
  if (result < 0) {
    if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR) {
      pass.waiting = true;
    } else {
      pass.error = errnoErrorWithReason("Error in read() function");
    }
    socketFDBytesAvailable = 0;
    return 0;
  }
  if (result == 0) {
    pass.socketEOF = true;
    socketFDBytesAvailable = 0;
    return 0;
  }
  size_t bytesRead = static_cast<size_t>(result);
  uint64_t n = bytesRead;
  notify(
      [n](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) { d.socketDidReadRawDataOfLengthFromSocket(s, n); });
  if (bytesRead < bytesToRead || socketFDBytesAvailable <= bytesRead) {
    socketFDBytesAvailable = 0;
  } else {
    socketFDBytesAvailable -= bytesRead;
  }
  if (socketFDBytesAvailable == 0) pass.waiting = true;
  return bytesRead;
}

// Counts bytes received into the packet, or into the pre-buffer for a terminator
// read that lacked room, by the read's kind.
void PLMStreamSocket::Impl::acceptReceived(ReadPacket& read, size_t bytesRead, bool readIntoPreBuffer, ReadPass& pass) {
  if (read.readLength > 0) {
    read.bytesDone += bytesRead;
    pass.bytesTaken += bytesRead;
    pass.done = read.bytesDone == read.readLength;
    return;
  }
  if (read.term.empty()) {
    read.bytesDone += bytesRead;
    pass.bytesTaken += bytesRead;
    pass.done = true;
    return;
  }
  if (readIntoPreBuffer) {
    preBuffer->didWrite(bytesRead);
    pass.bytesTaken += takeFromPreBuffer(read, &pass.done);
  } else {
    long overflow = read.searchForTermAfterPreBuffering(bytesRead);
    size_t taken = bytesRead;
    if (overflow > 0) {
      // Bytes past the terminator belong to the next read.
      taken = bytesRead - static_cast<size_t>(overflow);
      preBuffer->ensureCapacityForWrite(static_cast<size_t>(overflow));
      std::memcpy(preBuffer->writeBuffer(), read.writePointer() + taken, static_cast<size_t>(overflow));
      preBuffer->didWrite(static_cast<size_t>(overflow));
    }
    if (overflow >= 0) pass.done = true;
    read.bytesDone += taken;
    pass.bytesTaken += taken;
  }
  if (!pass.done && read.maxLength > 0 && read.bytesDone >= read.maxLength) pass.error = readMaxedOutError();
}

// After a pass: the read completes (and the next one starts) or reports progress;
// then the socket closes, takes the end of the stream, or waits for more bytes.
void PLMStreamSocket::Impl::finishReadPass(ReadPacket& read, const ReadPass& pass) {
  if (pass.done) {
    completeCurrentRead();
    if (!pass.error && (!pass.socketEOF || (preBuffer && preBuffer->availableBytes() > 0))) maybeDequeueRead();
  } else if (pass.bytesTaken > 0) {
    uint64_t n = pass.bytesTaken;
    int64_t tag = read.tag;
    notify([n, tag](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
      d.socketDidReadPartialDataOfLength(s, n, tag);
    });
  }

  if (!preBuffer) return;  // closed by a later read
  if (pass.error) {
    closeWithError(*pass.error);
  } else if (pass.socketEOF) {
    doReadEOF();
  } else if (pass.waiting) {
    owner->resumeReadSource();
  } else if (!pass.done) {
    if (secure() && tls->bufferedReadSize() > 0) {
      // The pass filled its size while the TLS session still holds bytes that no
      // readiness event will announce: take them in another pass.
      auto weak = owner->weak_from_this();
      socketQueue->async([weak] {
        if (auto self = weak.lock()) self->impl_->doReadData();
      });
    } else {
      owner->resumeReadSource();
    }
  }
}

void PLMStreamSocket::Impl::doReadEOF() {
  if (!preBuffer) return;
  if (readEnd == ReadEnd::Open) readEnd = ReadEnd::PeerEnded;
  if (secure()) tls->fillPreBuffer();
  bool shouldDisconnect = false;
  std::optional<PLMError> error;
  if (readsAtTLSStart() || writesAtTLSStart()) {
    // The handshake cannot finish without the peer.
    shouldDisconnect = true;
    error = sslError(PLMSSLClosedAbort);
  } else if (readEnd == ReadEnd::HalfClosed) {
    shouldDisconnect = false;
  } else if (preBuffer->availableBytes() > 0) {
    shouldDisconnect = false;
  } else if (config & kAllowHalfDuplexConnection) {
    pollfd pfd{currentFD(), POLLOUT, 0};
    ::poll(&pfd, 1, 0);
    if ((pfd.revents & POLLOUT) && !(pfd.revents & (POLLERR | POLLHUP))) {
      readEnd = ReadEnd::HalfClosed;
      notify([](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) { d.socketDidCloseReadStream(s); });
    } else {
      shouldDisconnect = true;
    }
  } else {
    shouldDisconnect = true;
  }
  if (shouldDisconnect) {
    if (!error) {
      int32_t status = tls->closeStatus();
      error = (status != 0 && status != PLMSSLClosedGraceful) ? sslError(status) : connectionClosedError();
    }
    closeWithError(error);
  } else {
    owner->suspendReadSource();
  }
}

void PLMStreamSocket::Impl::completeCurrentRead() {
  ReadPacket& read = *currentRead;
  std::shared_ptr<PLMData> result;
  if (read.bufferOwner) {
    read.buffer->resize(read.bytesDone);
    result = read.buffer;
  } else {
    if (read.buffer->size() > read.originalBufferLength) {
      read.buffer->resize(std::max(read.startOffset + read.bytesDone, read.originalBufferLength));
    }
    if (read.startOffset > 0) {
      auto begin = read.buffer->begin() + static_cast<long>(read.startOffset);
      result = std::make_shared<PLMData>(begin, begin + static_cast<long>(read.bytesDone));
    } else {
      if (read.buffer->size() > read.bytesDone) read.buffer->resize(read.bytesDone);
      result = read.buffer;
    }
  }
  double timeout = read.timeout;
  int64_t tag = read.tag;
  notify([result, timeout, tag](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
    d.socketDidReadData(s, *result, timeout, tag);
  });
  endCurrentRead();
}

void PLMStreamSocket::Impl::endCurrentRead() {
  if (readTimer) {
    readTimer->cancel();
    readTimer.reset();
  }
  currentRead.reset();
}

void PLMStreamSocket::Impl::setupReadTimerWithTimeout(double timeout) {
  if (timeout < 0) return;
  auto weak = owner->weak_from_this();
  uint64_t serial = readSerial;
  readTimer = oneShotTimer(timeout, [weak, serial] {
    auto self = weak.lock();
    if (self && self->impl_->readSerial == serial && self->impl_->currentRead) self->impl_->doReadTimeout();
  });
}

void PLMStreamSocket::Impl::doReadTimeout() {
  readsPaused = true;
  auto d = delegate.lock();
  if (!delegateQueue || !d) {
    doReadTimeoutWithExtension(0);
    return;
  }
  auto self = owner->weak_from_this().lock();
  int64_t tag = currentRead->tag;
  double elapsed = currentRead->timeout;
  uint64_t done = currentRead->bytesDone;
  uint64_t serial = readSerial;
  auto queue = socketQueue;
  delegateQueue->async([d, self, tag, elapsed, done, serial, queue] {
    double extension = d->socketShouldTimeoutReadWithTag(self, tag, elapsed, done);
    std::weak_ptr<PLMStreamSocket> weak = self;
    queue->async([weak, extension, serial] {
      auto s = weak.lock();
      if (s && s->impl_->readSerial == serial) s->impl_->doReadTimeoutWithExtension(extension);
    });
  });
}

void PLMStreamSocket::Impl::doReadTimeoutWithExtension(double extension) {
  if (!currentRead) return;
  if (extension > 0) {
    currentRead->timeout += extension;
    if (readTimer) readTimer->schedule(seconds(extension), PLMDuration::zero());
    readsPaused = false;
    doReadData();
    if (preBuffer) shrinkPreBuffer();
  } else {
    closeWithError(readTimeoutError());
  }
}

// ---- TLS pre-buffering and the pre-buffer

void PLMStreamSocket::Impl::shrinkPreBuffer() {
  if (preBuffer->availableBytes() == 0 && preBuffer->size() > kPreBufferShrinkSize) {
    preBuffer = std::make_unique<PLMStreamSocketPreBuffer>(kPreBufferShrinkSize);
  }
}
