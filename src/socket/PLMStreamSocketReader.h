#pragma once
// Inside the socket library only: the read side of one stream socket. It holds the
// read requests, the pre-buffer, the read source with its estimate of the bytes the
// kernel holds, and the read time-out; it runs the read pass (pre-buffer first, then
// the connection, plain or through the TLS pump) and takes the end of the stream. It
// runs on the socket queue only; the socket keeps the lifecycle and what a TLS start
// that reaches the head of the queue leads to.
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "socket/PLMStreamSocket.h"
#include "socket/PLMStreamSocketPreBuffer.h"
#include "socket/PLMStreamSocketRequestQueue.h"
#include "socket/PLMStreamSocketSideTimer.h"

namespace plm::socket {

// One read request, or the TLS start (special) that sits in both queues.
struct ReadPacket {
  bool special = false;
  std::shared_ptr<const PLMTLSOptions> tlsOptions;
  // The caller's buffer, when the read was given one; else the read's bytes go into
  // `owned`, held inline (no shared block per read).
  std::shared_ptr<PLMData> buffer;
  PLMData owned;
  size_t startOffset = 0;
  size_t bytesDone = 0;
  size_t maxLength = 0;
  double timeout = -1;
  size_t readLength = 0;
  PLMData term;
  size_t originalBufferLength = 0;
  int64_t tag = 0;
  bool sslPassthroughEnabled = false;

  // Room in the buffer past the bytes done.
  size_t freeRoom() const;
  void ensureCapacityForAdditionalDataOfLength(size_t length);
  // Whether the read's bytes are its own (no caller's buffer was given).
  bool ownsBuffer() const { return !buffer; }
  PLMData& data() { return buffer ? *buffer : owned; }
  const PLMData& data() const { return buffer ? *buffer : owned; }
  uint8_t* writePointer() { return data().data() + startOffset + bytesDone; }
  // Bytes still wanted (readLength or maxLength), or SIZE_MAX when unbounded.
  size_t missing() const;
  // For a terminator read: pre-buffer bytes to take up to and including the
  // terminator; `found` tells whether it was found.
  size_t readLengthForTermWithPreBuffer(const PLMStreamSocketPreBuffer& preBuffer, bool* found) const;
  // For a terminator read straight into the buffer: after `bytes` new bytes, the
  // count of bytes past the terminator (-1 when not found).
  long searchForTermAfterPreBuffering(size_t bytes) const;
};

// What one read pass did: whether the read is done, the end of the stream seen,
// waiting for readiness, an error, and the bytes it moved into the packet.
struct ReadPass {
  bool done = false;
  bool socketEOF = false;
  bool waiting = false;
  std::optional<PLMError> error;
  size_t bytesTaken = 0;
};

}  // namespace plm::socket

class PLMStreamSocketReader final : PLMStreamSocketSideTimer::Owner {
 public:
  using ReadPacket = plm::socket::ReadPacket;
  using ReadPass = plm::socket::ReadPass;

  explicit PLMStreamSocketReader(PLMStreamSocket::Impl& socket);
  ~PLMStreamSocketReader();
  PLMStreamSocketReader(const PLMStreamSocketReader&) = delete;
  PLMStreamSocketReader& operator=(const PLMStreamSocketReader&) = delete;

  // ---- the time-out's questions (PLMStreamSocketSideTimer::Owner)
  std::optional<PLMStreamSocketSideTimer::Request> timedRequest() override;
  void resumeTimed() override;

  // ---- requests
  // Queues a request (on the socket queue) unless the socket takes none.
  void enqueue(ReadPacket packet);
  // The queued requests: the TLS start's marker goes in here, and they are dropped here.
  PLMStreamSocketRequestQueue<ReadPacket>& queue() { return queue_; }
  // Ends the current read when it took nothing yet and drops the queued ones.
  void cancelPending();
  const std::optional<ReadPacket>& current() const { return current_; }
  // No read is current or queued.
  bool idle() const { return queue_.empty() && !current_; }
  // Starts the next read, or closes the socket when it asked to close after reads.
  void maybeDequeue();
  // The request just made current: its first pass, and its time-out if that left it
  // unfinished.
  void startCurrent();
  void endCurrent();
  // Drops every request and the pre-buffer: the socket closes for good.
  void close();

  // ---- the read source
  // `handed`, a source of fd (its connect's), is taken over rather than a new one made.
  void createSource(int fd, std::shared_ptr<PLMDispatchSource> handed = nullptr);
  // Resumes the new source; `closer` is its cancel handler.
  void startSource(PLMBlock closer);
  bool hasSource() const { return source_ != nullptr; }
  // `closer`, when given, closes the descriptor in place of the start's cancel handler
  // once the source has let go of it.
  void cancelSource(PLMBlock closer = {});
  void suspendSource();
  void resumeSource();
  // Bytes the kernel holds for us by the last readiness event, less what was read since.
  uint64_t bytesAvailable() const { return bytesAvailable_; }
  void setBytesAvailable(uint64_t bytes) { bytesAvailable_ = bytes; }
  // Null once the socket has closed.
  PLMStreamSocketPreBuffer* preBuffer() { return preBuffer_ ? &*preBuffer_ : nullptr; }
  // Puts back what a new lifecycle starts with.
  void resetLifecycle();

 private:
  // A read failed with `error`, which ends the stream (endsTheStream): a reset is kept
  // to end the socket with.
  void noteEnd(int error);
  // A readiness event: the estimate of the kernel's bytes, then a read pass or the end
  // of the stream.
  void onReadable();
  // Whether a readiness event goes straight to the read: a plain read of a known size
  // waits (see onReadable).
  bool readsWithoutEstimate() const;
  void doReadData();
  void doReadEOF();
  // One read pass: whether it may run now, bytes from the pre-buffer, then from the
  // connection (a TLS or plain receive, counted by the read's kind), and what follows.
  bool passMayRun(uint64_t& estimatedBytesAvailable);
  size_t takeFromPreBuffer(ReadPacket& read, bool* termFound);
  void readFromPreBuffer(ReadPacket& read, ReadPass& pass);
  void readFromConnection(ReadPacket& read, uint64_t estimatedBytesAvailable, ReadPass& pass);
  size_t receivePlain(uint8_t* buffer, size_t bytesToRead, ReadPass& pass);
  // The same into `count` parts of `bytesToRead` bytes in all.
  size_t receivePlain(const iovec* parts, int count, size_t bytesToRead, ReadPass& pass);
  void acceptReceived(ReadPacket& read, size_t bytesRead, bool readIntoPreBuffer, ReadPass& pass);
  void finishPass(ReadPacket& read, const ReadPass& pass);
  void completeCurrent();
  void shrinkPreBuffer();

  PLMStreamSocket::Impl& socket_;
  // Null after a close: a closed socket takes no further requests.
  PLMStreamSocketRequestQueue<ReadPacket> queue_;
  std::optional<ReadPacket> current_;
  // In place (its storage is made at first use); none after a close.
  std::optional<PLMStreamSocketPreBuffer> preBuffer_;
  std::shared_ptr<PLMDispatchSource> source_;
  bool sourceSuspended_ = false;
  PLMBlock closer_;
  // The current read's time-out; the read pauses while the delegate is asked for more time.
  PLMStreamSocketSideTimer timeout_;
  uint64_t bytesAvailable_ = 0;
  // bytesAvailable_ was measured while no read waited for the bytes: more may have come
  // since, and the next pass asks the kernel again.
  bool estimateIsOld_ = false;
  // Set while a pass reads without the kernel's estimate: a failed read then ends the
  // stream, as the estimate's probe did.
  bool readingBlind_ = false;
  // Whether the last read from the connection took less than a blind read's stack share:
  // a read larger than that skips the estimate only then (a connection's few bytes and
  // its end), so a bulk flow keeps reading what the kernel holds into buffers of its
  // class.
  bool lastReadSmall_ = true;
};
