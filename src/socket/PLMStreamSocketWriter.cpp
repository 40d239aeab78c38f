// The write side of a stream socket (see the header).
#include "socket/PLMStreamSocketWriter.h"

#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "socket/PLMReadBuffers.h"
#include "socket/PLMStreamSocketInternal.h"

using namespace plm::socket;

PLMStreamSocketWriter::PLMStreamSocketWriter(PLMStreamSocket::Impl& socket)
    : socket_(socket), timeout_(socket, *this, {.read = false, .timeoutError = &PLMStreamSocket::writeTimeoutError}) {}

PLMStreamSocketWriter::~PLMStreamSocketWriter() {
  dropLane();
}

std::optional<PLMStreamSocketSideTimer::Request> PLMStreamSocketWriter::timedRequest() {
  return current_ ? PLMStreamSocketSideTimer::requestOf(current_) : handedRequest();
}

void PLMStreamSocketWriter::resumeTimed() {
  doWriteData();
}

// ---- requests

void PLMStreamSocketWriter::enqueue(WritePacket packet) {
  auto take = [this](WritePacket& packet) {
    if (!socket_.takesRequests() || !queue_.isOpen()) return;
    // With none ahead of it and none handed, a small write (which is never handed) is
    // current at once, not moved through the queue.
    if (!current_ && !dequeuing_ && queue_.empty() && handedEmpty() && !packet.special &&
        packet.buffer.size() - packet.bytesDone < PLMStreamSocketSender::kBulkWrite && socket_.connected()) {
      current_.emplace(std::move(packet));
      startCurrent();
      return;
    }
    queue_.push(std::move(packet));
    maybeDequeue();
  };
  if (socket_.requestRunsNow()) return take(packet);
  socket_.request([take, packet = std::move(packet)]() mutable { take(packet); }, false);
}

void PLMStreamSocketWriter::maybeDequeue() {
  // A write that finishes in its first pass takes the next one in the same turn: in this
  // loop rather than in a call from the pass, so a long queue of small writes does not
  // nest a call per write.
  if (dequeuing_) {
    dequeueAgain_ = true;
    return;
  }
  dequeuing_ = true;
  do {
    dequeueAgain_ = false;
    dequeueOne();
  } while (dequeueAgain_);
  dequeuing_ = false;
}

void PLMStreamSocketWriter::dequeueOne() {
  if (current_ || !socket_.connected() || !queue_.isOpen()) return;
  if (handOver()) return;
  if ((current_ = queue_.takeNext())) {
    startCurrent();
  } else {
    socket_.closesAfterDrained(false);
  }
}

void PLMStreamSocketWriter::startCurrent() {
  timeout_.nextRequest();
  if (current_->special) {
    socket_.reachTLSStart(false);
  } else {
    const uint64_t serial = timeout_.serial();
    doWriteData();
    if (current_ && timeout_.serial() == serial) timeout_.start(current_->timeout);
  }
}

void PLMStreamSocketWriter::endCurrent() {
  timeout_.cancel();
  // A large write's buffer (often a device read's block) serves a later read.
  if (current_) PLMReadBuffers::giveBack(std::move(current_->buffer));
  current_.reset();
}

void PLMStreamSocketWriter::close() {
  if (current_) endCurrent();
  dropLane();
  timeout_.stop();
  queue_.close();
}

// ---- the write source

void PLMStreamSocketWriter::startSource(int fd, PLMBlock closer) {
  fd_ = fd;
  closer_ = std::move(closer);
  canAcceptBytes_ = true;
  sourceSuspended_ = true;
}

void PLMStreamSocketWriter::cancelSource() {
  fd_ = -1;
  if (!source_) {
    closer_ = {};
    return;
  }
  // A suspended source cancels as it is: resuming it first would only arm a wait
  // (and watch a descriptor never watched before) to drop it at once.
  sourceSuspended_ = false;
  // The closer closes the descriptor, which the socket made and never copies: the
  // loop leaves taking it out of its set to that close.
  if (closer_) {
    source_->cancelAndClose(std::move(closer_));
  } else {
    source_->cancel();
  }
  source_.reset();
}

void PLMStreamSocketWriter::suspendSource() {
  socket_.setSourceSuspended(source_, sourceSuspended_, true);
}

void PLMStreamSocketWriter::resumeSource() {
  if (!source_ && fd_ >= 0) {
    source_ = PLMDispatchSource::create(PLMDispatchSource::Kind::Write, fd_, socket_.socketQueue,
                                        socket_.whileAlive([this] { onWritable(); }), PLMDispatchSource::Holding::Sole);
  }
  socket_.setSourceSuspended(source_, sourceSuspended_, false);
}

void PLMStreamSocketWriter::resetLifecycle() {
  timeout_.resetLifecycle();
  canAcceptBytes_ = false;
  sourceSuspended_ = false;
}

void PLMStreamSocketWriter::onWritable() {
  if (!source_ || sourceSuspended_) return;
  canAcceptBytes_ = true;
  if (!current_ && socket_.secure()) socket_.tls->flushCloseNotify();
  doWriteData();
}

// ---- the write pass

ssize_t PLMStreamSocketWriter::sendNoSignal(int fd, const uint8_t* bytes, size_t length) {
  // MSG_NOSIGNAL stands in for a per-socket no-SIGPIPE option; local-domain
  // sockets take it too.
  return ::send(fd, bytes, length, MSG_NOSIGNAL);
}

ssize_t PLMStreamSocketWriter::sendStep(int fd, const uint8_t* bytes, size_t length, int* code) {
  ssize_t result = sendNoSignal(fd, bytes, length);
  *code = errno;
  if (result > 0) {
    uint64_t n = static_cast<uint64_t>(result);
    socket_.notify(
        [n](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) { d.socketDidWriteRawDataOfLengthToSocket(s, n); },
        true);
  }
  fastOpenCheckAfterWrite(fd);
  return result;
}

void PLMStreamSocketWriter::doWriteData() {
  if (!passMayRun()) return;
  WritePacket& write = *current_;
  WriteStep step = socket_.secure() ? socket_.tls->send(write) : plainStep(write, socket_.currentFD());
  finishStep(write, step);
}

bool PLMStreamSocketWriter::passMayRun() {
  if (!current_ || timeout_.paused()) {
    // A writable descriptor with nothing to write would wake us over and over.
    if (canAcceptBytes_) suspendSource();
    return false;
  }
  if (!canAcceptBytes_) {
    resumeSource();
    return false;
  }
  if (socket_.writesAtTLSStart()) {
    if (socket_.handshaking() && socket_.tls->handshakeWouldBlock()) {
      socket_.continueSSLHandshake();
      // Still waiting for the peer, not for buffer space: stop the writability
      // events.
      if (source_ && socket_.writesAtTLSStart() && canAcceptBytes_) suspendSource();
    } else {
      suspendSource();
    }
    return false;
  }
  return true;
}

PLMStreamSocketWriter::WriteStep PLMStreamSocketWriter::plainStep(WritePacket& write, int fd) {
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
  bool tfoPending = socket_.tfo && (code == EINPROGRESS || code == ENOTCONN);
  if (code == EWOULDBLOCK || code == EAGAIN || code == EINTR || tfoPending) {
    step.waiting = true;
  } else {
    errno = code;
    step.error = PLMStreamSocket::errnoErrorWithReason("Error in write() function");
  }
  return step;
}

// The accounting after either kind of pass: a finished write completes and the
// next one is dequeued; an unfinished one waits for writability and reports its
// progress.
void PLMStreamSocketWriter::finishStep(WritePacket& write, const WriteStep& step) {
  bool done = false;
  if (step.bytesWritten > 0) {
    write.bytesDone += step.bytesWritten;
    done = write.bytesDone == write.buffer.size();
  }
  if (done) {
    completeCurrent();
    if (!step.error) maybeDequeue();
  } else {
    if (step.waiting || !step.error) {
      canAcceptBytes_ = false;
      resumeSource();
    }
    if (step.bytesWritten > 0) {
      uint64_t n = step.bytesWritten;
      int64_t tag = write.tag;
      socket_.notify([n, tag](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
        d.socketDidWritePartialDataOfLength(s, n, tag);
      });
    }
  }
  if (step.error) socket_.closeWithError(*step.error);
}

void PLMStreamSocketWriter::completeCurrent() {
  int64_t tag = current_->tag;
  bool all = queue_.empty();
  socket_.notify([tag, all](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
    d.socketDidWriteDataWithTag(s, tag);
    if (all) d.socketDidCompleteWriteAllData(s);
  });
  endCurrent();
}

// ---- fast open

// Fast open on Linux: TCP_FASTOPEN_CONNECT defers the SYN to the first write.
// Once the descriptor turns writable the handshake is over, and TCP_INFO tells
// whether the SYN's data was acknowledged (TCPI_OPT_SYN_DATA).
void PLMStreamSocketWriter::fastOpenCheckAfterWrite(int fd) {
  if (!socket_.tfo || socket_.tfoStatus != 1) return;
  socket_.tfoStatus = 2;
  firstWriteTime_ = nowSeconds();
  synSource_ =
      PLMDispatchSource::create(PLMDispatchSource::Kind::Write, fd, socket_.socketQueue, socket_.whileAlive([this, fd] {
        if (!synSource_ || synSourceSuspended_ || socket_.tfoStatus == 3 || socket_.tfoStatus == 4) return;
        synSource_->suspend();
        synSourceSuspended_ = true;
        struct tcp_info info {};
        socklen_t length = sizeof info;
        bool ok = ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0;
        socket_.tfoStatus = (ok && (info.tcpi_options & TCPI_OPT_SYN_DATA)) ? 3 : 4;
        bool worked = socket_.tfoStatus == 3;
        double duration = nowSeconds() - firstWriteTime_;
        socket_.notify([worked, duration](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
          d.socketDidCheckedFastOpen(s, worked, duration);
        });
      }),
                                PLMDispatchSource::Holding::Sole);
  synSourceSuspended_ = false;
  synSource_->resume();
}

void PLMStreamSocketWriter::endFastOpenCheck() {
  if (!synSource_) return;
  if (synSourceSuspended_) {
    synSource_->resume();
    synSourceSuspended_ = false;
  }
  synSource_->cancel();
  synSource_.reset();
}
