#pragma once
// The process-wide traffic statistics of one kind of outbound socket (TCP connections
// or UDP sessions): per-server upload and download totals with speeds, the live
// count and the running number of the sockets.
//
// The records live on the book's own serial queue. What the sockets report on their
// road never crosses to it: the numbers and the live count are atomic, and each read
// or write is tallied under a short lock on the caller's thread; the tallies join the
// records on the queue before anything there reads them (speeds, copies). A socket's
// block of bytes thus costs no queued block and no woken thread. Any call may be made
// from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/PLMDispatch.h"

class PLMTrafficInfo;

class PLMTrafficBook {
 public:
  using TrafficHandler = std::function<void(bool, std::vector<std::shared_ptr<PLMTrafficInfo>>)>;

  // `trafficType` is the type of the records it makes (0 TCP, 1 UDP).
  PLMTrafficBook(std::string queueLabel, uint64_t trafficType);
  PLMTrafficBook(const PLMTrafficBook&) = delete;
  PLMTrafficBook& operator=(const PLMTrafficBook&) = delete;

  const PLMDispatchQueuePtr& queue() const { return queue_; }

  // The next number: answered at once, or handed to a block that runs on the queue.
  uint64_t fetchIndex();
  void fetchIndex(std::function<void(uint64_t)> handler);
  // A new live socket, with its number.
  uint64_t openSocket();
  // One live socket fewer; answers the count left.
  uint64_t closeSocket();
  uint64_t activeCount();

  // Tallied at once; a name's first tally makes its record on the queue (its speeds
  // count from then), with zero totals.
  void addUpload(uint64_t length, const std::string& name);
  void addDownload(uint64_t length, const std::string& name);
  // Asynchronous: recomputes the speeds of every record not checked for 0.5 seconds.
  void calculateSpeed();
  // Asynchronous: the handler runs on the queue with copies of every record.
  void getTraffic(TrafficHandler handler);

 private:
  struct Tally {
    uint64_t upload = 0, download = 0;
    bool fresh = true;  // its record may not exist yet
  };
  PLMTrafficInfo& record(const std::string& name);
  void add(const std::string& name, uint64_t upload, uint64_t download);
  // On the queue: the tallies so far into the records.
  void joinTallies();

  PLMDispatchQueuePtr queue_;
  uint64_t trafficType_;
  std::map<std::string, std::shared_ptr<PLMTrafficInfo>> records_;
  std::atomic<uint64_t> counter_{0};
  std::atomic<uint64_t> active_{0};
  // A name's entry stays once made (a server's name comes back on its next block),
  // so a tally finds its place without allocating.
  std::mutex talliesLock_;
  std::unordered_map<std::string, Tally> tallies_;
  std::vector<std::pair<std::string, Tally>> joining_;  // on the queue only
};
