// The TLS session of a stream socket and the bytes it pumps (see the header).
#include "socket/PLMStreamSocketTLSPump.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "socket/PLMStreamSocketInternal.h"

using namespace plm::socket;

namespace {

constexpr size_t kTLSWriteChunk = 32768;

std::mutex gFactoryLock;
PLMStreamSocket::TLSClientFactory& factorySlot() {
  static auto* slot = new PLMStreamSocket::TLSClientFactory();
  return *slot;
}

}  // namespace

void PLMStreamSocketTLSPump::setClientFactory(PLMStreamSocket::TLSClientFactory factory) {
  std::lock_guard<std::mutex> l(gFactoryLock);
  factorySlot() = std::move(factory);
}

bool PLMStreamSocketTLSPump::start(PLMStreamSocketTLSParameters parameters) {
  parameters.transport = this;
  PLMStreamSocket::TLSClientFactory factory;
  {
    std::lock_guard<std::mutex> l(gFactoryLock);
    factory = factorySlot();
  }
  if (factory) session_ = factory(parameters);
  closeStatus_ = 0;
  lastHandshakeStatus_ = 0;
  return session_ != nullptr;
}

int32_t PLMStreamSocketTLSPump::handshake() {
  lastHandshakeStatus_ = session_->handshake();
  return lastHandshakeStatus_;
}

void PLMStreamSocketTLSPump::describe(std::string* version, std::string* cipher, bool* reused) const {
  *version = session_->versionString();
  *cipher = session_->negotiatedCipher();
  *reused = session_->sessionReused();
}

std::string PLMStreamSocketTLSPump::negotiatedALPN() const {
  return session_ ? session_->negotiatedALPN() : std::string();
}

size_t PLMStreamSocketTLSPump::bufferedReadSize() const {
  return session_ ? session_->bufferedReadSize() : 0;
}

void PLMStreamSocketTLSPump::close() {
  closeStatus_ = 0;
  lastHandshakeStatus_ = 0;
  if (session_) {
    session_->close();
    session_.reset();
  }
  cachedWriteLength_ = 0;
  closeNotifyPending_ = false;
  wrotePassthrough_ = false;
}

void PLMStreamSocketTLSPump::sendCloseNotify() {
  closeNotifyPending_ = true;
  flushCloseNotify();
}

void PLMStreamSocketTLSPump::flushCloseNotify() {
  if (!closeNotifyPending_) return;
  // A failure is left to the reads: the peer's end or reset closes the socket.
  closeNotifyPending_ = session_ && session_->closeNotify() == PLMSSLWouldBlock;
}

size_t PLMStreamSocketTLSPump::receive(const ReadPacket& read, uint8_t* buffer, size_t bytesToRead, ReadPass& pass) {
  bool passthrough = !preBufferEnabled && read.sslPassthroughEnabled;
  size_t bytesRead = 0;
  int32_t result = PLMSSLSuccess;
  do {
    size_t loopBytesRead = 0;
    result = session_->read(buffer + bytesRead, bytesToRead - bytesRead, &loopBytesRead, passthrough);
    bytesRead += loopBytesRead;
    if (readsOneRecordAtATime) break;
  } while (result == PLMSSLSuccess && bytesRead < bytesToRead);
  if (result == PLMSSLWouldBlock) {
    pass.waiting = true;
  } else if (result == PLMSSLClosedGraceful || result == PLMSSLClosedAbort) {
    pass.socketEOF = true;
    closeStatus_ = result;
  } else if (result != PLMSSLSuccess) {
    pass.error = PLMStreamSocket::sslError(result);
  }
  return bytesRead;
}

WriteStep PLMStreamSocketTLSPump::send(WritePacket& write) {
  WriteStep step;
  bool passthrough = !preBufferEnabled && write.sslPassthroughEnabled;
  wrotePassthrough_ = wrotePassthrough_ || passthrough;
  bool hasNewDataToWrite = true;
  if (cachedWriteLength_ > 0) {
    size_t processed = 0;
    int32_t result = session_->write(nullptr, 0, &processed, passthrough);
    if (result == PLMSSLSuccess) {
      step.bytesWritten = cachedWriteLength_;
      cachedWriteLength_ = 0;
      if (write.buffer.size() == write.bytesDone + step.bytesWritten) hasNewDataToWrite = false;
    } else {
      if (result == PLMSSLWouldBlock) {
        step.waiting = true;
      } else {
        step.error = PLMStreamSocket::sslError(result);
      }
      hasNewDataToWrite = false;
    }
  }
  if (!hasNewDataToWrite) return step;
  const uint8_t* buffer = write.buffer.data() + write.bytesDone + step.bytesWritten;
  size_t bytesRemaining = write.buffer.size() - write.bytesDone - step.bytesWritten;
  while (bytesRemaining > 0) {
    size_t chunk = kTLSWriteChunk;
    if (!write.tlsChunkSizes.empty()) {
      uint32_t preferred = write.tlsChunkSizes.back();
      write.tlsChunkSizes.pop_back();
      if (preferred >= 1 && preferred <= 32767) chunk = preferred;
    }
    size_t sslBytesToWrite = std::min(bytesRemaining, chunk);
    size_t sslBytesWritten = 0;
    int32_t result = session_->write(buffer, sslBytesToWrite, &sslBytesWritten, passthrough);
    if (result != PLMSSLSuccess) {
      if (result == PLMSSLWouldBlock) {
        // The chunk was taken; its sending is pending.
        step.waiting = true;
        cachedWriteLength_ = sslBytesToWrite;
      } else {
        step.error = PLMStreamSocket::sslError(result);
      }
      break;
    }
    buffer += sslBytesWritten;
    step.bytesWritten += sslBytesWritten;
    bytesRemaining -= sslBytesWritten;
  }
  return step;
}

void PLMStreamSocketTLSPump::fillPreBuffer() {
  PLMStreamSocketPreBuffer* preBuffer = socket_.reader->preBuffer();
  if (!socket_.secure() || !preBufferEnabled || !session_ || !preBuffer) return;
  // Only an empty pre-buffer is filled, so it never grows without bound.
  if (preBuffer->availableBytes() > 0) return;
  auto estimate = [this, preBuffer] {
    size_t e = socket_.reader->bytesAvailable() + session_->bufferedReadSize();
    return std::min(e, preBuffer->availableCapacity());
  };
  size_t estimated = estimate();
  while (estimated > 0) {
    preBuffer->ensureCapacityForWrite(estimated);
    size_t processed = 0;
    int32_t result = session_->read(preBuffer->writeBuffer(), estimated, &processed, false);
    if (processed > 0) preBuffer->didWrite(processed);
    if (result == PLMSSLClosedGraceful || result == PLMSSLClosedAbort) {
      // The peer's goodbye was taken here, with no read waiting. A peer that then keeps
      // the connection open (waiting for ours) gives no readiness event again, so the
      // next read pass must find the end recorded.
      if (socket_.readEnd == ReadEnd::Open) socket_.readEnd = ReadEnd::PeerEnded;
      closeStatus_ = result;
    }
    if (result != PLMSSLSuccess || readsOneRecordAtATime) break;
    estimated = estimate();
  }
}

int32_t PLMStreamSocketTLSPump::tlsRead(uint8_t* buffer, size_t* length) {
  PLMStreamSocketReader& reader = *socket_.reader;
  if (reader.bytesAvailable() == 0) {
    reader.resumeSource();
    *length = 0;
    return PLMSSLWouldBlock;
  }
  ssize_t result = ::read(socket_.currentFD(), buffer, *length);
  if (result > 0) {
    uint64_t n = static_cast<uint64_t>(result);
    socket_.notify([n](PLMStreamSocketDelegate& d,
                       const PLMStreamSocketPtr& s) { d.socketDidReadRawDataOfLengthFromSocket(s, n); },
                   true);
    reader.setBytesAvailable(reader.bytesAvailable() > n ? reader.bytesAvailable() - n : 0);
    bool filled = static_cast<size_t>(result) == *length;
    *length = static_cast<size_t>(result);
    return filled ? PLMSSLSuccess : PLMSSLWouldBlock;
  }
  int code = errno;
  reader.setBytesAvailable(0);
  *length = 0;
  if (result == 0) return PLMSSLClosedAbort;
  return (code == EWOULDBLOCK || code == EAGAIN || code == EINTR) ? PLMSSLWouldBlock : PLMSSLClosedAbort;
}

int32_t PLMStreamSocketTLSPump::tlsWrite(const uint8_t* buffer, size_t* length) {
  PLMStreamSocketWriter& writer = *socket_.writer;
  if (!writer.canAcceptBytes()) {
    writer.resumeSource();
    *length = 0;
    return PLMSSLWouldBlock;
  }
  int code = 0;
  ssize_t result = writer.sendStep(socket_.currentFD(), buffer, *length, &code);
  if (result > 0 && static_cast<size_t>(result) == *length) return PLMSSLSuccess;
  // Anything short of the whole offer waits for writability, so the rest (kept by the
  // TLS session) is sent as soon as the kernel has room.
  writer.setCanAcceptBytes(false);
  writer.resumeSource();
  if (result > 0) {
    *length = static_cast<size_t>(result);
    return PLMSSLWouldBlock;
  }
  *length = 0;
  if (result == 0) return PLMSSLWouldBlock;
  bool tfoPending = socket_.tfo && (code == EINPROGRESS || code == ENOTCONN);
  return (code == EWOULDBLOCK || code == EAGAIN || code == EINTR || tfoPending) ? PLMSSLWouldBlock : PLMSSLClosedAbort;
}
