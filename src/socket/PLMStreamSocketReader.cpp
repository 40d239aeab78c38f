// The read side of a stream socket (see the header).
#include "socket/PLMStreamSocketReader.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "socket/PLMReadBuffers.h"
#include "socket/PLMStreamSocketInternal.h"

using namespace plm::socket;

namespace {
// The largest read no kept buffer serves (PLMReadBuffers::sizeClass).
constexpr size_t kSmallRead = PLMReadBuffers::kSmallest / 2 - 1;
}  // namespace

// ---- read packets

size_t ReadPacket::freeRoom() const {
  size_t used = startOffset + bytesDone;
  return data().size() > used ? data().size() - used : 0;
}

void ReadPacket::ensureCapacityForAdditionalDataOfLength(size_t length) {
  size_t needed = startOffset + bytesDone + length;
  if (data().size() < needed) data().resize(needed);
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
  const uint8_t* buf = data().data() + startOffset + bytesDone - bufLen;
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
  const uint8_t* base = data().data() + startOffset;
  size_t bufferLength = bytesDone + bytes;
  size_t termLength = term.size();
  size_t i = (bufferLength - bytes >= termLength) ? bufferLength - bytes - termLength + 1 : 0;
  while (i + termLength <= bufferLength) {
    if (std::memcmp(base + i, term.data(), termLength) == 0) return static_cast<long>(bufferLength - (i + termLength));
    i++;
  }
  return -1;
}

// ---- the reader

PLMStreamSocketReader::PLMStreamSocketReader(PLMStreamSocket::Impl& socket)
    : socket_(socket),
      preBuffer_(std::in_place, kPreBufferInitialCapacity),
      timeout_(socket, *this, {.read = true, .timeoutError = &PLMStreamSocket::readTimeoutError}) {}

PLMStreamSocketReader::~PLMStreamSocketReader() = default;

std::optional<PLMStreamSocketSideTimer::Request> PLMStreamSocketReader::timedRequest() {
  return PLMStreamSocketSideTimer::requestOf(current_);
}

void PLMStreamSocketReader::resumeTimed() {
  doReadData();
  if (preBuffer_) shrinkPreBuffer();
}

// ---- requests

void PLMStreamSocketReader::enqueue(ReadPacket packet) {
  if (socket_.requestRunsNow()) {
    if (!socket_.takesRequests() || !queue_.isOpen()) return;
    // With none ahead of it the read is current at once, not moved through the queue.
    if (!current_ && queue_.empty() && socket_.connected()) {
      current_.emplace(std::move(packet));
      startCurrent();
      return;
    }
    queue_.push(std::move(packet));
    maybeDequeue();
    return;
  }
  socket_.request(
      [this, packet = std::move(packet)]() mutable {
        if (!socket_.takesRequests() || !queue_.isOpen()) return;
        queue_.push(std::move(packet));
        maybeDequeue();
      },
      false);
}

void PLMStreamSocketReader::cancelPending() {
  if (current_ && !current_->special && current_->bytesDone == 0) endCurrent();
  queue_.clear();
}

void PLMStreamSocketReader::maybeDequeue() {
  if (current_ || !socket_.connected() || !queue_.isOpen()) return;
  if ((current_ = queue_.takeNext())) {
    startCurrent();
  } else if (!socket_.closesAfterDrained(true) && socket_.secure() && socket_.tls->preBufferEnabled) {
    socket_.tls->fillPreBuffer();
    // Keep watching the descriptor so the peer's close is seen while no read waits.
    if (preBuffer_ && preBuffer_->availableBytes() == 0) resumeSource();
  }
}

void PLMStreamSocketReader::startCurrent() {
  timeout_.nextRequest();
  if (current_->special) {
    socket_.reachTLSStart(true);
  } else {
    const uint64_t serial = timeout_.serial();
    doReadData();
    if (current_ && timeout_.serial() == serial) timeout_.start(current_->timeout);
    if (preBuffer_) shrinkPreBuffer();
  }
}

void PLMStreamSocketReader::endCurrent() {
  timeout_.cancel();
  current_.reset();
}

void PLMStreamSocketReader::close() {
  if (current_) endCurrent();
  timeout_.stop();
  queue_.close();
  preBuffer_.reset();
}

// ---- the read source

void PLMStreamSocketReader::createSource(int fd, std::shared_ptr<PLMDispatchSource> handed) {
  // Captures the reader alone, which a handler holds without an allocation.
  PLMBlock handler = [this] { socket_.whileLives([this] { onReadable(); }); };
  if (handed) {
    handed->retarget(PLMDispatchSource::Kind::Read, std::move(handler));
    source_ = std::move(handed);
    return;
  }
  source_ = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, fd, socket_.socketQueue, std::move(handler),
                                      PLMDispatchSource::Holding::Sole);
}

void PLMStreamSocketReader::startSource(PLMBlock closer) {
  closer_ = std::move(closer);
  bytesAvailable_ = 0;
  sourceSuspended_ = false;
  source_->resume();
}

void PLMStreamSocketReader::cancelSource(PLMBlock closer) {
  if (!source_) {
    if (closer) closer();
    return;
  }
  // A suspended source cancels as it is: resuming it first would only arm a wait
  // (and watch a descriptor never watched before) to drop it at once.
  sourceSuspended_ = false;
  if (closer) {
    // The last source of a descriptor the socket made and never copies.
    source_->cancelAndClose(std::move(closer));
  } else {
    source_->cancel(std::move(closer_));
  }
  source_.reset();
}

void PLMStreamSocketReader::suspendSource() {
  socket_.setSourceSuspended(source_, sourceSuspended_, true);
}

void PLMStreamSocketReader::resumeSource() {
  socket_.setSourceSuspended(source_, sourceSuspended_, false);
}

void PLMStreamSocketReader::resetLifecycle() {
  bytesAvailable_ = 0;
  timeout_.resetLifecycle();
  sourceSuspended_ = false;
}

namespace {
// What a read that skips the estimate takes onto the stack beyond what its buffer
// already holds (a larger read takes no more per readiness: the rest waits for the next).
constexpr size_t kBlindReadMaxLength = 32768;

// Whether a failed read says the connection is over (the peer reset or closed it): it
// then reads as the end of the stream, after what was read before it (a reset ends the
// socket with its error, see doReadEOF). Any other failure (out of memory, a timed-out
// connection) is an error of its own.
bool endsTheStream(int error) {
  return error == ECONNRESET || error == ECONNABORTED || error == EPIPE || error == ENOTCONN || error == ESHUTDOWN;
}

// The bytes the kernel holds for reading on fd (0 when it cannot tell).
uint64_t bytesWaiting(int fd) {
  int available = 0;
  if (fd < 0 || ::ioctl(fd, FIONREAD, &available) != 0) return 0;
  return available > 0 ? uint64_t(available) : 0;
}
}  // namespace

bool PLMStreamSocketReader::readsWithoutEstimate() const {
  if (!current_ || current_->special || !current_->term.empty() || timeout_.paused() || socket_.secure() ||
      socket_.readsAtTLSStart() || socket_.readEnd != ReadEnd::Open)
    return false;
  const size_t missing = current_->missing();
  return missing > 0 && (missing <= kBlindReadMaxLength || lastReadSmall_);
}

void PLMStreamSocketReader::onReadable() {
  if (!source_ || sourceSuspended_) return;  // a late event after suspend
  estimateIsOld_ = false;
  int fd = socket_.currentFD();
  if (fd >= 0 && readsWithoutEstimate()) {
    // A read waits for these bytes: it asks the kernel for them at once, and what the
    // read answers (bytes, nothing yet, the end) stands for the estimate and its probe,
    // two system calls less per event.
    bytesAvailable_ = std::min(current_->missing(), PLMReadBuffers::kLargest);
    readingBlind_ = true;
    doReadData();
    readingBlind_ = false;
    if (preBuffer_) shrinkPreBuffer();
    return;
  }
  uint64_t available = bytesWaiting(fd);
  if (available == 0 && fd >= 0) {
    // Zero readable bytes is either the end of the stream or a spurious wake-up.
    uint8_t probe;
    ssize_t r = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (r < 0 && !endsTheStream(errno)) {
      socket_.closeWithError(PLMStreamSocket::errnoErrorWithReason("Error in read() function"));
      return;
    }
    if (r < 0) noteEnd(errno);
    if (r > 0) available = 1;
  }
  bytesAvailable_ = available;
  if (bytesAvailable_ > 0) {
    doReadData();
  } else {
    doReadEOF();
  }
  if (preBuffer_) shrinkPreBuffer();
}

// ---- the read pass

void PLMStreamSocketReader::doReadData() {
  uint64_t estimatedBytesAvailable = 0;
  if (!passMayRun(estimatedBytesAvailable)) return;
  ReadPacket& read = *current_;
  ReadPass pass;
  pass.socketEOF = socket_.readEnd != ReadEnd::Open;
  if (preBuffer_->availableBytes() > 0) readFromPreBuffer(read, pass);
  if (!pass.done && !pass.error && !pass.socketEOF && estimatedBytesAvailable > 0) {
    readFromConnection(read, estimatedBytesAvailable, pass);
  }
  // A read-all is done as soon as it took anything.
  if (!pass.done && read.readLength == 0 && read.term.empty() && pass.bytesTaken > 0) pass.done = true;
  finishPass(read, pass);
}

bool PLMStreamSocketReader::passMayRun(uint64_t& estimatedBytesAvailable) {
  if (!current_ || timeout_.paused()) {
    if (socket_.secure()) socket_.tls->fillPreBuffer();
    // Bytes nobody asked for stay in the kernel.
    if (bytesAvailable_ > 0) {
      suspendSource();
      estimateIsOld_ = true;
    }
    return false;
  }
  if (estimateIsOld_) {
    // The source is suspended since: a read that now asks for the bytes takes what came
    // after the estimate too.
    estimateIsOld_ = false;
    bytesAvailable_ = std::max(bytesAvailable_, bytesWaiting(socket_.currentFD()));
  }
  estimatedBytesAvailable = bytesAvailable_;
  if (socket_.secure()) estimatedBytesAvailable += socket_.tls->bufferedReadSize();
  if (estimatedBytesAvailable == 0 && preBuffer_->availableBytes() == 0 && socket_.readEnd != ReadEnd::PeerEnded &&
      socket_.readEnd != ReadEnd::PeerReset) {
    resumeSource();
    return false;
  }
  if (socket_.readsAtTLSStart()) {
    if (socket_.handshaking() && socket_.tls->handshakeWouldBlock()) {
      socket_.continueSSLHandshake();
    } else {
      suspendSource();
    }
    return false;
  }
  return true;
}

// Moves what a terminator read may take (up to and with the terminator), or what
// the other kinds miss, from the pre-buffer into the packet.
size_t PLMStreamSocketReader::takeFromPreBuffer(ReadPacket& read, bool* termFound) {
  size_t bytesToCopy = !read.term.empty() ? read.readLengthForTermWithPreBuffer(*preBuffer_, termFound)
                                          : std::min(preBuffer_->availableBytes(), read.missing());
  read.ensureCapacityForAdditionalDataOfLength(bytesToCopy);
  std::memcpy(read.writePointer(), preBuffer_->readBuffer(), bytesToCopy);
  preBuffer_->didRead(bytesToCopy);
  read.bytesDone += bytesToCopy;
  return bytesToCopy;
}

void PLMStreamSocketReader::readFromPreBuffer(ReadPacket& read, ReadPass& pass) {
  pass.bytesTaken += takeFromPreBuffer(read, &pass.done);
  if (read.readLength > 0) {
    pass.done = read.bytesDone == read.readLength;
  } else if (!read.term.empty()) {
    if (!pass.done && read.maxLength > 0 && read.bytesDone >= read.maxLength) {
      pass.error = PLMStreamSocket::readMaxedOutError();
    }
  } else {
    pass.done = read.maxLength > 0 && read.bytesDone == read.maxLength;
  }
}

void PLMStreamSocketReader::readFromConnection(ReadPacket& read, uint64_t estimatedBytesAvailable, ReadPass& pass) {
  size_t bytesToRead = estimatedBytesAvailable;
  if (socket_.secure()) {
    // TLS asks for at least 2 KiB, or the estimate plus 1 KiB.
    bytesToRead = estimatedBytesAvailable > 2048 ? estimatedBytesAvailable + 1024 : 2048;
  }
  bytesToRead = std::min(bytesToRead, read.missing());
  PLMData& into = read.data();
  // A read of whatever comes, into a buffer of its own not grown yet, reads into a
  // buffer kept from an earlier read when one fits: it is not filled with zeros first.
  if (read.ownsBuffer() && read.term.empty() && read.readLength == 0 && into.capacity() == 0) {
    // One that skipped the estimate takes a kept buffer for what it reads at most this
    // time, or none: its bytes land on the stack first and its buffer is made to what
    // came (below). A fresh one of the most it may take was a large block from the
    // heap's slow road per connection for the few bytes that mostly come.
    const size_t most = std::min(bytesToRead, kBlindReadMaxLength);
    into = readingBlind_ ? PLMReadBuffers::takeKept(most, most * 2) : PLMReadBuffers::take(bytesToRead);
    // One too small for a kept buffer (a greeting, a request line) is read onto the
    // stack and its buffer made to what came: the estimate's worth of zeros and a large
    // allocation were most of a small read's cost.
    if (into.capacity() == 0 && !socket_.secure() && read.startOffset == 0 && read.bytesDone == 0 &&
        bytesToRead <= kSmallRead) {
      uint8_t scratch[kSmallRead];
      const size_t bytesRead = receivePlain(scratch, bytesToRead, pass);
      if (bytesRead == 0) return;
      into.assign(scratch, scratch + bytesRead);
      acceptReceived(read, bytesRead, false, pass);
      return;
    }
  }
  // A read that skipped the estimate asks for all its request may take, and mostly a
  // few bytes come: the buffer is not grown (with zeros) to that first. What the bytes
  // it has hold takes the start, at most kBlindReadMaxLength more lands on the stack and
  // is appended.
  const size_t at = read.startOffset + read.bytesDone;
  if (readingBlind_ && read.term.empty() && !socket_.secure() && into.size() >= at) {
    const size_t inPlace = into.size() - at;
    if (bytesToRead > kBlindReadMaxLength) {
      // A large one reads no more than its buffer's room holds (no growth with a copy),
      // or than a stack share beyond what the buffer already has.
      const size_t room = into.capacity() > at ? into.capacity() - at : 0;
      bytesToRead = std::min(bytesToRead, inPlace + kBlindReadMaxLength);
      if (room > 0) bytesToRead = std::min(bytesToRead, std::max(room, inPlace));
    }
    if (inPlace < bytesToRead) {
      uint8_t spill[kBlindReadMaxLength];
      const iovec parts[2] = {{into.data() + at, inPlace}, {spill, bytesToRead - inPlace}};
      const size_t bytesRead =
          inPlace > 0 ? receivePlain(parts, 2, bytesToRead, pass) : receivePlain(spill, bytesToRead, pass);
      if (bytesRead == 0) return;
      // A buffer made here for many bytes gets their size class, so it serves later reads.
      if (into.capacity() == 0) into.reserve(std::max(bytesRead, PLMReadBuffers::sizeClass(bytesRead)));
      if (bytesRead > inPlace) into.insert(into.end(), spill, spill + (bytesRead - inPlace));
      acceptReceived(read, bytesRead, false, pass);
      return;
    }
  }
  // Terminator reads overshoot into the pre-buffer when the caller's buffer lacks
  // room; every other kind reads straight into the packet.
  bool readIntoPreBuffer = !read.term.empty() && read.freeRoom() < bytesToRead;
  uint8_t* buffer;
  if (readIntoPreBuffer) {
    preBuffer_->ensureCapacityForWrite(bytesToRead);
    buffer = preBuffer_->writeBuffer();
  } else {
    read.ensureCapacityForAdditionalDataOfLength(bytesToRead);
    buffer = read.writePointer();
  }
  size_t bytesRead = socket_.secure() ? socket_.tls->receive(read, buffer, bytesToRead, pass)
                                      : receivePlain(buffer, bytesToRead, pass);
  if (bytesRead > 0) acceptReceived(read, bytesRead, readIntoPreBuffer, pass);
}

size_t PLMStreamSocketReader::receivePlain(uint8_t* buffer, size_t bytesToRead, ReadPass& pass) {
  const iovec part{buffer, bytesToRead};
  return receivePlain(&part, 1, bytesToRead, pass);
}

size_t PLMStreamSocketReader::receivePlain(const iovec* parts, int count, size_t bytesToRead, ReadPass& pass) {
  const int fd = socket_.currentFD();
  ssize_t result = count == 1 ? ::read(fd, parts[0].iov_base, parts[0].iov_len) : ::readv(fd, parts, count);
  if (result < 0) {
    if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR) {
      pass.waiting = true;
    } else if (readingBlind_ && endsTheStream(errno)) {
      // Without the estimate the probe's answer comes here: a reset or closed
      // connection reads as its end, as the probe's did.
      noteEnd(errno);
      pass.socketEOF = true;
    } else {
      pass.error = PLMStreamSocket::errnoErrorWithReason("Error in read() function");
    }
    bytesAvailable_ = 0;
    return 0;
  }
  if (result == 0) {
    pass.socketEOF = true;
    bytesAvailable_ = 0;
    return 0;
  }
  size_t bytesRead = static_cast<size_t>(result);
  lastReadSmall_ = bytesRead < kBlindReadMaxLength;
  uint64_t n = bytesRead;
  socket_.notify(
      [n](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) { d.socketDidReadRawDataOfLengthFromSocket(s, n); },
      true);
  // A read without the estimate knows nothing of what is left: the next readiness tells.
  if (readingBlind_ || bytesRead < bytesToRead || bytesAvailable_ <= bytesRead) {
    bytesAvailable_ = 0;
  } else {
    bytesAvailable_ -= bytesRead;
  }
  if (bytesAvailable_ == 0) pass.waiting = true;
  return bytesRead;
}

// Counts bytes received into the packet, or into the pre-buffer for a terminator
// read that lacked room, by the read's kind.
void PLMStreamSocketReader::acceptReceived(ReadPacket& read, size_t bytesRead, bool readIntoPreBuffer, ReadPass& pass) {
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
    preBuffer_->didWrite(bytesRead);
    pass.bytesTaken += takeFromPreBuffer(read, &pass.done);
  } else {
    long overflow = read.searchForTermAfterPreBuffering(bytesRead);
    size_t taken = bytesRead;
    if (overflow > 0) {
      // Bytes past the terminator belong to the next read.
      taken = bytesRead - static_cast<size_t>(overflow);
      preBuffer_->ensureCapacityForWrite(static_cast<size_t>(overflow));
      std::memcpy(preBuffer_->writeBuffer(), read.writePointer() + taken, static_cast<size_t>(overflow));
      preBuffer_->didWrite(static_cast<size_t>(overflow));
    }
    if (overflow >= 0) pass.done = true;
    read.bytesDone += taken;
    pass.bytesTaken += taken;
  }
  if (!pass.done && read.maxLength > 0 && read.bytesDone >= read.maxLength) {
    pass.error = PLMStreamSocket::readMaxedOutError();
  }
}

// After a pass: the read completes (and the next one starts) or reports progress;
// then the socket closes, takes the end of the stream, or waits for more bytes.
void PLMStreamSocketReader::finishPass(ReadPacket& read, const ReadPass& pass) {
  if (pass.done) {
    completeCurrent();
    if (!pass.error && (!pass.socketEOF || (preBuffer_ && preBuffer_->availableBytes() > 0))) maybeDequeue();
  } else if (pass.bytesTaken > 0) {
    uint64_t n = pass.bytesTaken;
    int64_t tag = read.tag;
    socket_.notify([n, tag](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
      d.socketDidReadPartialDataOfLength(s, n, tag);
    });
  }

  if (!preBuffer_) return;  // closed by a later read
  if (pass.error) {
    socket_.closeWithError(*pass.error);
  } else if (pass.socketEOF) {
    doReadEOF();
  } else if (pass.waiting) {
    resumeSource();
  } else if (!pass.done) {
    if (socket_.secure() && socket_.tls->bufferedReadSize() > 0) {
      // The pass filled its size while the TLS session still holds bytes that no
      // readiness event will announce: take them in another pass.
      socket_.socketQueue->async(socket_.whileAlive([this] { doReadData(); }));
    } else {
      resumeSource();
    }
  }
}

void PLMStreamSocketReader::noteEnd(int error) {
  if (error == ECONNRESET && socket_.readEnd != ReadEnd::HalfClosed) socket_.readEnd = ReadEnd::PeerReset;
}

void PLMStreamSocketReader::doReadEOF() {
  if (!preBuffer_) return;
  if (socket_.readEnd == ReadEnd::Open) socket_.readEnd = ReadEnd::PeerEnded;
  if (socket_.secure()) socket_.tls->fillPreBuffer();
  bool shouldDisconnect = false;
  std::optional<PLMError> error;
  if (socket_.readsAtTLSStart() || socket_.writesAtTLSStart()) {
    // The handshake cannot finish without the peer.
    shouldDisconnect = true;
    error = PLMStreamSocket::sslError(PLMSSLClosedAbort);
  } else if (socket_.readEnd == ReadEnd::HalfClosed) {
    shouldDisconnect = false;
  } else if (preBuffer_->availableBytes() > 0) {
    shouldDisconnect = false;
  } else if (socket_.readEnd == ReadEnd::PeerReset) {
    // Everything read before the reset was delivered: a reset is the peer's abort, not
    // its end, so the socket ends with it (an owner must not take the stream it carried
    // for a whole one).
    shouldDisconnect = true;
    error = posixError(ECONNRESET, "Error in read() function");
  } else if ((socket_.config & kAllowHalfDuplexConnection) && !socket_.writeShut) {
    // Our side still sends: writes waiting for room go on, so does the owner.
    socket_.readEnd = ReadEnd::HalfClosed;
    socket_.notify([](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) { d.socketDidCloseReadStream(s); });
  } else {
    shouldDisconnect = true;
  }
  if (shouldDisconnect) {
    if (!error) {
      int32_t status = socket_.tls->closeStatus();
      error = (status != 0 && status != PLMSSLClosedGraceful) ? PLMStreamSocket::sslError(status)
                                                              : PLMStreamSocket::connectionClosedError();
    }
    socket_.closeWithError(std::move(error));
  } else {
    suspendSource();
  }
}

void PLMStreamSocketReader::completeCurrent() {
  ReadPacket& read = *current_;
  const double timeout = read.timeout;
  const int64_t tag = read.tag;
  if (read.ownsBuffer()) {
    read.owned.resize(read.bytesDone);
    socket_.notify(
        [data = std::move(read.owned), timeout, tag](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) mutable {
          d.socketDidReadData(s, data, timeout, tag);
          // What the delegate left where it was (a codec read it into a block of its own)
          // serves the thread's next read instead of being freed.
          PLMReadBuffers::giveBack(std::move(data));
        });
    endCurrent();
    return;
  }
  std::shared_ptr<PLMData> result;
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
  socket_.notify([result, timeout, tag](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
    d.socketDidReadData(s, *result, timeout, tag);
  });
  endCurrent();
}

void PLMStreamSocketReader::shrinkPreBuffer() {
  if (preBuffer_->availableBytes() == 0 && preBuffer_->size() > kPreBufferShrinkSize) {
    preBuffer_.reset();
    preBuffer_.emplace(kPreBufferShrinkSize);
  }
}
