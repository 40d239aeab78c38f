#pragma once
// PLMTCPConnection: the socket of one outbound TCP connection. A PLMStreamSocket bound
// to the codec (`outboundConnection`) that holds the connection's protocol state, with
// the book of the flow it carries (`book`, PLMFlowBook).
//
// What it adds to the socket:
// * Numbers. Every connection takes the next number of a process-wide counter at
//   creation (and again at each reuse); the live connections are counted.
// * Passthrough. While a VLESS vision connection carries the raw inner TLS, its reads
//   and writes bypass the socket's own TLS (the codec's vision states say when).
// * Piece writes. writeDataEx writes a list of byte pieces as one socket write; with
//   merging off (always for AnyTLS) each piece becomes its own TLS record. An AnyTLS
//   connection's pieces first pass through its session's framing and padding.
// * Traffic. Per-server upload and download totals and speeds of every TCP
//   connection of the process ("direct" for connections without a server).
//
// Threads: the socket runs on its socket queue (the codec's global TCP connection
// queue unless the owner gives one) and reports on its delegate queue. The owner calls
// writeDataEx, the reads, reuseConnection and updateWithOutboundConnection from its
// delegate queue, where it also uses the codec: the passthrough tests read and change
// the codec's vision state there. The statistics live on their own traffic queue; the
// synchronous ones (creation, reuse, release, fetchIndex) must not run on it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outbound/PLMFlowBook.h"
#include "socket/PLMStreamSocket.h"

class PLMOutboundConnection;
class PLMTrafficInfo;

class PLMTCPConnection : public PLMStreamSocket {
 public:
  // The tag of writes that carry frames the AnyTLS session built itself (heartbeat
  // answers, stream ends): they are shaped, never framed again.
  static constexpr int64_t kAnyTLSRawFramesTag = 7;

  // A socket for the target with a new TCP codec. `socketQueue` nullptr: the global
  // TCP connection queue.
  static std::shared_ptr<PLMTCPConnection> initWithDelegate(std::weak_ptr<PLMStreamSocketDelegate> delegate,
                                                            PLMDispatchQueuePtr delegateQueue,
                                                            std::string targetAddress, uint16_t targetPort,
                                                            std::string connectionInfo,
                                                            PLMDispatchQueuePtr socketQueue = nullptr);
  PLMTCPConnection(std::weak_ptr<PLMStreamSocketDelegate> delegate, PLMDispatchQueuePtr delegateQueue,
                   PLMDispatchQueuePtr socketQueue, std::shared_ptr<PLMOutboundConnection> outboundConnection);
  ~PLMTCPConnection() override;

  const std::shared_ptr<PLMOutboundConnection>& outboundConnection() const { return outboundConnection_; }
  // The book of the flow the connection carries (see updateWithOutboundConnection).
  PLMFlowBook& book() const { return *book_; }
  const std::shared_ptr<PLMFlowBook>& sharedBook() const { return book_; }

  // ---- reads: the socket's, with passthrough while vision reads go direct
  void readDataWithTimeout(double timeout, int64_t tag);
  void readDataWithTimeout(double timeout, std::shared_ptr<PLMData> buffer, size_t offset, int64_t tag);
  void readDataWithTimeout(double timeout, std::shared_ptr<PLMData> buffer, size_t offset, size_t maxLength,
                           int64_t tag);
  void readDataWithTimeout(double timeout, std::shared_ptr<PLMData> buffer, size_t offset, size_t maxLength,
                           int64_t tag, bool sslPassthroughEnabled) {
    PLMStreamSocket::readDataWithTimeout(timeout, std::move(buffer), offset, maxLength, tag, sslPassthroughEnabled);
  }

  // ---- writes
  // The pieces in order as one socket write (empty pieces are skipped; nothing at all
  // writes nothing). With merging on the TLS layer cuts records as it likes; with it
  // off every piece is one TLS record. False when the AnyTLS session refused the write
  // (it failed, or its stream is closed): nothing went out.
  bool writeDataEx(std::vector<PLMData> pieces, double timeout, int64_t tag, bool sslMergeEnabled = true);

  // ---- reuse
  // Prepares a further request on this connection: its counters start again and it
  // takes a new number (the original one is kept).
  void reuseConnection();
  // Takes a new flow: its codec and its book (from the socket made for it, which keeps
  // sharing the book until it goes). The codec gets the server, the TLS facts and the
  // AnyTLS session of the current one, the book the connection facts of the current
  // book (PLMFlowBook::carryConnectionFacts); everything else stays the new flow's.
  void updateWithOutboundConnection(std::shared_ptr<PLMOutboundConnection> connection,
                                    std::shared_ptr<PLMFlowBook> book);

  // ---- VLESS vision
  bool isVlessXRVion() const { return isVlessXRVion(*this); }
  bool isTLSReadPassthrough() { return isTLSReadPassthrough(*this); }
  bool isTLSWritePassthrough() { return isTLSWritePassthrough(*this); }
  static bool isVlessXRVion(const PLMTCPConnection& connection);
  static bool isTLSReadPassthrough(PLMTCPConnection& connection);
  // Answers NO once for the write that carries the switching block itself (it still
  // goes through TLS), then YES for every later write.
  static bool isTLSWritePassthrough(PLMTCPConnection& connection);
  // Vision connections read TLS records one at a time without pre-buffering, so the
  // switch to raw bytes falls exactly between two records.
  void updateCustomizedSetting();

  // ---- process-wide statistics
  static uint64_t fetchIndex();
  static uint64_t activeConnectionCount();
  static void writeDataWithLength(uint64_t length, const std::string& serverName);
  static void receiveDataWithLength(uint64_t length, const std::string& serverName);
  static void calculateSpeed();
  static void getTrafficWithCompletionHandler(
      std::function<void(bool, std::vector<std::shared_ptr<PLMTrafficInfo>>)> completion);
  // "com.ambrelio.pellumo.tcp-connection.tcp-traffic-queue".
  static const PLMDispatchQueuePtr& trafficQueue();

 private:
  std::shared_ptr<PLMOutboundConnection> outboundConnection_;
  std::shared_ptr<PLMFlowBook> book_;
};
