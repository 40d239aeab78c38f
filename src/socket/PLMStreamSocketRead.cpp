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
    if (!(impl->flags & kSocketStarted) || (impl->flags & kForbidReadsWrites) || !impl->readQueue) return;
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
  if (currentRead || !(flags & kConnected) || !readQueue) return;
  if (!readQueue->empty()) {
    currentRead = std::move(readQueue->front());
    readQueue->pop_front();
    readSerial++;
    if (currentRead->special) {
      flags |= kStartingReadTLS;
      maybeStartTLS();
    } else {
      setupReadTimerWithTimeout(currentRead->timeout);
      doReadData();
      if (preBuffer) shrinkPreBuffer();
    }
  } else if (flags & kDisconnectAfterReads) {
    if (flags & kDisconnectAfterWrites) {
      if ((!writeQueue || writeQueue->empty()) && !currentWrite) closeWithError(std::nullopt);
    } else {
      closeWithError(std::nullopt);
    }
  } else if ((flags & kSocketSecure) && sslPreBufferEnabled) {
    flushSSLBuffers();
    // Keep watching the descriptor so the peer's close is seen while no read waits.
    if (preBuffer && preBuffer->availableBytes() == 0) owner->resumeReadSource();
  }
}

void PLMStreamSocket::Impl::doReadData() {
  if (!currentRead || (flags & kReadsPaused)) {
    if (flags & kSocketSecure) flushSSLBuffers();
    // Bytes nobody asked for stay in the kernel.
    if (socketFDBytesAvailable > 0) owner->suspendReadSource();
    return;
  }
  uint64_t estimatedBytesAvailable = socketFDBytesAvailable;
  if ((flags & kSocketSecure) && sslClient) estimatedBytesAvailable += sslClient->bufferedReadSize();
  bool hasBytesAvailable = estimatedBytesAvailable > 0;
  if (!hasBytesAvailable && preBuffer->availableBytes() == 0) {
    owner->resumeReadSource();
    return;
  }
  if (flags & kStartingReadTLS) {
    if ((flags & kStartingWriteTLS) && lastSSLHandshakeError == PLMSSLWouldBlock) {
      continueSSLHandshake();
    } else {
      owner->suspendReadSource();
    }
    return;
  }

  ReadPacket& read = *currentRead;
  bool done = false;
  std::optional<PLMError> error;
  bool socketEOF = (flags & kSocketHasReadEOF) != 0;
  bool waiting = false;
  size_t totalBytesReadForCurrentRead = 0;

  // 1. From the pre-buffer.
  if (preBuffer->availableBytes() > 0) {
    size_t bytesToCopy;
    if (!read.term.empty()) {
      bytesToCopy = read.readLengthForTermWithPreBuffer(*preBuffer, &done);
    } else {
      bytesToCopy = std::min(preBuffer->availableBytes(), read.missing());
    }
    read.ensureCapacityForAdditionalDataOfLength(bytesToCopy);
    std::memcpy(read.writePointer(), preBuffer->readBuffer(), bytesToCopy);
    preBuffer->didRead(bytesToCopy);
    read.bytesDone += bytesToCopy;
    totalBytesReadForCurrentRead += bytesToCopy;
    if (read.readLength > 0) {
      done = read.bytesDone == read.readLength;
    } else if (!read.term.empty()) {
      if (!done && read.maxLength > 0 && read.bytesDone >= read.maxLength) error = readMaxedOutError();
    } else {
      done = read.maxLength > 0 && read.bytesDone == read.maxLength;
    }
  }

  // 2. From the connection.
  if (!done && !error && !socketEOF && hasBytesAvailable) {
    size_t bytesRead = 0;
    size_t bytesToRead = estimatedBytesAvailable;
    if (flags & kSocketSecure) {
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
    if (flags & kSocketSecure) {
      bool passthrough = !sslPreBufferEnabled && read.sslPassthroughEnabled;
      int32_t result = PLMSSLSuccess;
      do {
        size_t loopBytesRead = 0;
        result = sslClient->read(buffer + bytesRead, bytesToRead - bytesRead, &loopBytesRead, passthrough);
        bytesRead += loopBytesRead;
        if (sslReadsOneRecordAtATime) break;
      } while (result == PLMSSLSuccess && bytesRead < bytesToRead);
      if (result != PLMSSLSuccess) {
        if (result == PLMSSLWouldBlock) {
          waiting = true;
        } else if (result == PLMSSLClosedGraceful || result == PLMSSLClosedAbort) {
          socketEOF = true;
          sslErrCode = result;
        } else {
          error = sslError(result);
        }
      }
    } else {
      int fd = currentFD();
      ssize_t result = ::read(fd, buffer, bytesToRead);
      if (result < 0) {
        if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR) {
          waiting = true;
        } else {
          error = errnoErrorWithReason("Error in read() function");
        }
        socketFDBytesAvailable = 0;
      } else if (result == 0) {
        socketEOF = true;
        socketFDBytesAvailable = 0;
      } else {
        bytesRead = static_cast<size_t>(result);
        uint64_t n = bytesRead;
        notify([n](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
          d.socketDidReadRawDataOfLengthFromSocket(s, n);
        });
        if (bytesRead < bytesToRead || socketFDBytesAvailable <= bytesRead) {
          socketFDBytesAvailable = 0;
        } else {
          socketFDBytesAvailable -= bytesRead;
        }
        if (socketFDBytesAvailable == 0) waiting = true;
      }
    }

    if (bytesRead > 0) {
      if (read.readLength > 0) {
        read.bytesDone += bytesRead;
        totalBytesReadForCurrentRead += bytesRead;
        done = read.bytesDone == read.readLength;
      } else if (!read.term.empty()) {
        if (readIntoPreBuffer) {
          preBuffer->didWrite(bytesRead);
          size_t bytesToCopy = read.readLengthForTermWithPreBuffer(*preBuffer, &done);
          read.ensureCapacityForAdditionalDataOfLength(bytesToCopy);
          std::memcpy(read.writePointer(), preBuffer->readBuffer(), bytesToCopy);
          preBuffer->didRead(bytesToCopy);
          read.bytesDone += bytesToCopy;
          totalBytesReadForCurrentRead += bytesToCopy;
        } else {
          long overflow = read.searchForTermAfterPreBuffering(bytesRead);
          if (overflow == 0) {
            read.bytesDone += bytesRead;
            totalBytesReadForCurrentRead += bytesRead;
            done = true;
          } else if (overflow > 0) {
            // Bytes past the terminator belong to the next read.
            size_t underflow = bytesRead - static_cast<size_t>(overflow);
            preBuffer->ensureCapacityForWrite(static_cast<size_t>(overflow));
            std::memcpy(preBuffer->writeBuffer(), read.writePointer() + underflow, static_cast<size_t>(overflow));
            preBuffer->didWrite(static_cast<size_t>(overflow));
            read.bytesDone += underflow;
            totalBytesReadForCurrentRead += underflow;
            done = true;
          } else {
            read.bytesDone += bytesRead;
            totalBytesReadForCurrentRead += bytesRead;
          }
        }
        if (!done && read.maxLength > 0 && read.bytesDone >= read.maxLength) error = readMaxedOutError();
      } else {
        read.bytesDone += bytesRead;
        totalBytesReadForCurrentRead += bytesRead;
        done = true;
      }
    }
  }

  // 3. A read-all is done as soon as it took anything.
  if (!done && read.readLength == 0 && read.term.empty() && totalBytesReadForCurrentRead > 0) done = true;

  if (done) {
    completeCurrentRead();
    if (!error && (!socketEOF || (preBuffer && preBuffer->availableBytes() > 0))) maybeDequeueRead();
  } else if (totalBytesReadForCurrentRead > 0) {
    uint64_t n = totalBytesReadForCurrentRead;
    int64_t tag = read.tag;
    notify([n, tag](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
      d.socketDidReadPartialDataOfLength(s, n, tag);
    });
  }

  if (!preBuffer) return;  // closed by a later read
  if (error) {
    closeWithError(*error);
  } else if (socketEOF) {
    doReadEOF();
  } else if (waiting) {
    owner->resumeReadSource();
  } else if (!done) {
    if ((flags & kSocketSecure) && sslClient && sslClient->bufferedReadSize() > 0) {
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
  flags |= kSocketHasReadEOF;
  if (flags & kSocketSecure) flushSSLBuffers();
  bool shouldDisconnect = false;
  std::optional<PLMError> error;
  if ((flags & kStartingReadTLS) || (flags & kStartingWriteTLS)) {
    // The handshake cannot finish without the peer.
    shouldDisconnect = true;
    error = sslError(PLMSSLClosedAbort);
  } else if (flags & kReadStreamClosed) {
    shouldDisconnect = false;
  } else if (preBuffer->availableBytes() > 0) {
    shouldDisconnect = false;
  } else if (config & kAllowHalfDuplexConnection) {
    pollfd pfd{currentFD(), POLLOUT, 0};
    ::poll(&pfd, 1, 0);
    if ((pfd.revents & POLLOUT) && !(pfd.revents & (POLLERR | POLLHUP))) {
      flags |= kReadStreamClosed;
      notify([](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) { d.socketDidCloseReadStream(s); });
    } else {
      shouldDisconnect = true;
    }
  } else {
    shouldDisconnect = true;
  }
  if (shouldDisconnect) {
    if (!error) {
      error = (sslErrCode != 0 && sslErrCode != PLMSSLClosedGraceful) ? sslError(sslErrCode) : connectionClosedError();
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
  flags |= kReadsPaused;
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
    flags &= ~kReadsPaused;
    doReadData();
    if (preBuffer) shrinkPreBuffer();
  } else {
    closeWithError(readTimeoutError());
  }
}

// ---- TLS pre-buffering and the pre-buffer

void PLMStreamSocket::Impl::flushSSLBuffers() {
  if (!(flags & kSocketSecure) || !sslPreBufferEnabled || !sslClient || !preBuffer) return;
  // Only an empty pre-buffer is filled, so it never grows without bound.
  if (preBuffer->availableBytes() > 0) return;
  auto estimate = [this] {
    size_t e = socketFDBytesAvailable + sslClient->bufferedReadSize();
    return std::min(e, preBuffer->availableCapacity());
  };
  size_t estimated = estimate();
  while (estimated > 0) {
    preBuffer->ensureCapacityForWrite(estimated);
    size_t processed = 0;
    int32_t result = sslClient->read(preBuffer->writeBuffer(), estimated, &processed, false);
    if (processed > 0) preBuffer->didWrite(processed);
    if (result != PLMSSLSuccess || sslReadsOneRecordAtATime) break;
    estimated = estimate();
  }
}

void PLMStreamSocket::Impl::shrinkPreBuffer() {
  if (preBuffer->availableBytes() == 0 && preBuffer->size() > kPreBufferShrinkSize) {
    preBuffer = std::make_unique<PLMStreamSocketPreBuffer>(kPreBufferShrinkSize);
  }
}
