#pragma once
// Inside the socket library only: the write side of one stream socket. It holds
// the write requests, the write source, whether the kernel takes bytes without
// waiting, the write time-out and the fast-open check of the first write; it
// runs the write pass (one plain send step or the TLS pump's records, and the
// accounting both share). It runs on the socket queue only; the socket keeps
// the lifecycle and what a TLS start that reaches the head of the queue leads
// to.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "socket/PLMStreamSocket.h"
#include "socket/PLMStreamSocketRequestQueue.h"
#include "socket/PLMStreamSocketSender.h"
#include "socket/PLMStreamSocketSideTimer.h"

namespace plm::socket {

// One write request, or the TLS start (special) that sits in both queues.
struct WritePacket {
  bool special = false;
  std::shared_ptr<const PLMTLSOptions> tlsOptions;
  PLMData buffer;
  size_t bytesDone = 0;
  int64_t tag = 0;
  double timeout = -1;
  bool sslPassthroughEnabled = false;
  // The TLS record sizes asked for, the next one last (a vector costs a packet no
  // allocation until sizes are given, and packets move from queue to queue).
  std::vector<uint32_t> tlsChunkSizes;
};

// What one write step sent, and whether it waits for writability or failed.
struct WriteStep {
  size_t bytesWritten = 0;
  bool waiting = false;
  std::optional<PLMError> error;
};

}  // namespace plm::socket

class PLMStreamSocketWriter final : PLMStreamSocketSideTimer::Owner {
 public:
  using WritePacket = plm::socket::WritePacket;
  using WriteStep = plm::socket::WriteStep;

  explicit PLMStreamSocketWriter(PLMStreamSocket::Impl& socket);
  ~PLMStreamSocketWriter();
  PLMStreamSocketWriter(const PLMStreamSocketWriter&) = delete;
  PLMStreamSocketWriter& operator=(const PLMStreamSocketWriter&) = delete;

  // ---- the time-out's questions (PLMStreamSocketSideTimer::Owner)
  std::optional<PLMStreamSocketSideTimer::Request> timedRequest() override;
  void resumeTimed() override;

  // ---- requests
  // Queues a request (on the socket queue) unless the socket takes none.
  void enqueue(WritePacket packet);
  // The queued requests: the TLS start's marker goes in here, and they are dropped here.
  PLMStreamSocketRequestQueue<WritePacket>& queue() { return queue_; }
  const std::optional<WritePacket>& current() const { return current_; }
  // No write is current, queued or sent off the loop.
  bool idle() const { return queue_.empty() && !current_ && handedEmpty(); }
  // Starts the next write, or closes the socket when it asked to close after
  // writes.
  void maybeDequeue();
  void endCurrent();
  // Drops every request: the socket closes for good.
  void close();
  // Cancels the fast-open check; after the TLS session's close, which may still
  // send.
  void endFastOpenCheck();

  // ---- the write source
  // The descriptor's source is made the first time a write waits for writability: a
  // fresh connection takes bytes at once, and most never wait. `closer` closes the
  // descriptor once the last source let go (see takeCloser).
  void startSource(int fd, PLMBlock closer);
  bool hasSource() const { return source_ != nullptr; }
  // The closer, for the read source to run when no write source was made.
  PLMBlock takeCloser() { return source_ ? PLMBlock() : std::move(closer_); }
  void cancelSource();
  void suspendSource();
  void resumeSource();
  // The kernel took all that was offered last, so a send may run without
  // waiting for writability.
  bool canAcceptBytes() const { return canAcceptBytes_; }
  void setCanAcceptBytes(bool value) { canAcceptBytes_ = value; }
  // Puts back what a new lifecycle starts with.
  void resetLifecycle();

  // ---- sending
  // One send of the plain writes and of the TLS session's records: the bytes go
  // out, the delegate hears of them, the fast-open check runs; `code` keeps
  // send's errno.
  ssize_t sendStep(int fd, const uint8_t* bytes, size_t length, int* code);

 private:
  void onWritable();
  void doWriteData();
  // One write pass: whether it may run now, one TLS or plain send step, and the
  // accounting both share.
  bool passMayRun();
  WriteStep plainStep(WritePacket& write, int fd);
  void finishStep(WritePacket& write, const WriteStep& step);
  void completeCurrent();
  void dequeueOne();
  // The write just made current: its first pass, or the TLS start it marks.
  void startCurrent();
  void fastOpenCheckAfterWrite(int fd);
  static ssize_t sendNoSignal(int fd, const uint8_t* bytes, size_t length);
  // ---- sending off the loop (PLMStreamSocketWriterOffLoop.cpp)
  // Hands the queued plain writes to the loop's sender while the socket writes in bulk,
  // or while writes handed before are not out (every write then waits behind them);
  // answers whether any handed write is not out yet.
  bool handOver();
  bool mayHandOver(const WritePacket& write) const;
  void laneDone(std::vector<PLMData> sent, int error);
  void dropLane();
  std::optional<PLMStreamSocketSideTimer::Request> handedRequest();

  PLMStreamSocket::Impl& socket_;
  // Null after a close: a closed socket takes no further requests.
  PLMStreamSocketRequestQueue<WritePacket> queue_;
  std::optional<WritePacket> current_;
  std::shared_ptr<PLMDispatchSource> source_;
  // The connected descriptor the source is made for, until the close.
  int fd_ = -1;
  bool sourceSuspended_ = false;
  PLMBlock closer_;
  // The current write's time-out; the write pauses while the delegate is asked for more time.
  PLMStreamSocketSideTimer timeout_;
  bool canAcceptBytes_ = false;
  // maybeDequeue runs, and whether a write ended within it and the next one waits.
  bool dequeuing_ = false;
  bool dequeueAgain_ = false;
  // The fast-open check: a one-shot writability source after the first write.
  std::shared_ptr<PLMDispatchSource> synSource_;
  bool synSourceSuspended_ = true;
  double firstWriteTime_ = 0;
  // Writes sent by the loop's sender, oldest first: what their completions tell.
  struct Handed {
    int64_t tag = 0;
    uint64_t length = 0;
    double timeout = -1;
    uint64_t bytesDone = 0;
  };
  // Made at the first hand-off: a deque takes two blocks as it is made, and most
  // sockets never hand a write off.
  std::unique_ptr<std::deque<Handed>> handed_;
  bool handedEmpty() const { return !handed_ || handed_->empty(); }
  std::deque<Handed>& handed() {
    if (!handed_) handed_ = std::make_unique<std::deque<Handed>>();
    return *handed_;
  }
  std::shared_ptr<PLMStreamSocketSender> sender_;
  std::shared_ptr<PLMStreamSocketSender::Lane> lane_;
};
