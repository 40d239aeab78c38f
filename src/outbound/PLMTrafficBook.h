#pragma once
// The process-wide traffic statistics of one kind of outbound socket (TCP connections
// or UDP sessions): per-server upload and download totals with speeds, the live
// count and the running number of the sockets. Everything lives on the book's own
// serial queue; the synchronous calls must not be made from that queue.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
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

  // The next number: synchronously, or handed to a block that runs on the queue.
  uint64_t fetchIndex();
  void fetchIndex(std::function<void(uint64_t)> handler);
  // Synchronous: a new live socket, with its number.
  uint64_t openSocket();
  // Synchronous: one live socket fewer; answers the count left.
  uint64_t closeSocket();
  uint64_t activeCount();

  // Asynchronous: the record of a name is made on first use, with zero totals.
  void addUpload(uint64_t length, const std::string& name);
  void addDownload(uint64_t length, const std::string& name);
  // Asynchronous: recomputes the speeds of every record not checked for 0.5 seconds.
  void calculateSpeed();
  // Asynchronous: the handler runs on the queue with copies of every record.
  void getTraffic(TrafficHandler handler);

 private:
  PLMTrafficInfo& record(const std::string& name);

  PLMDispatchQueuePtr queue_;
  uint64_t trafficType_;
  std::map<std::string, std::shared_ptr<PLMTrafficInfo>> records_;
  uint64_t counter_ = 0;
  uint64_t active_ = 0;
};
