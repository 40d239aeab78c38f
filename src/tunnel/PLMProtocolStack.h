#pragma once
// The base of the three packet stacks (TCP, UDP, ICMP) and the delegate they hand the
// device's packets back to (the tunnel provider).
//
// Contract
// --------
// * The provider hands a stack device packets on its protocol-stack delegate queue
//   (writeIPData, writeIPPackets); the stack moves them to its own queue at once.
// * A stack hands packets for the device to its delegate asynchronously on the
//   delegate queue, never from its own queue directly, and only while the delegate
//   (held weakly) is alive.
// * Completions of the reload and statistics operations run on the stack's queue (or
//   the queue of the component it asks), exactly once.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"

class PLMProtocolStack;
class PLMRequestInfo;
class PLMTrafficInfo;

enum PLMProtocolStackProtocol : uint64_t {
  PLMProtocolStackProtocolTCP = 0,
  PLMProtocolStackProtocolUDP = 1,
  PLMProtocolStackProtocolICMP = 2,
};

class PLMProtocolStackDelegate {
 public:
  virtual ~PLMProtocolStackDelegate() = default;
  // One complete IPv4 packet for the device.
  virtual void protocolStackDidReadIPData(PLMProtocolStack& stack, PLMData packet) = 0;
  // A batch of IPv4 packets for the device, written in one go.
  virtual void protocolStackDidReadIPPackets(PLMProtocolStack& stack, std::vector<PLMData> packets) = 0;
};

class PLMProtocolStack : public std::enable_shared_from_this<PLMProtocolStack> {
 public:
  using TrafficCompletion = std::function<void(bool, std::vector<std::shared_ptr<PLMTrafficInfo>>)>;
  using RequestInfoCompletion = std::function<void(bool, std::optional<PLMDictionary>)>;

  // The base itself is never made: logs the refusal and answers nothing.
  static std::shared_ptr<PLMProtocolStack> stackWithDelegate(std::weak_ptr<PLMProtocolStackDelegate> delegate,
                                                             PLMDispatchQueuePtr delegateQueue);
  virtual ~PLMProtocolStack() = default;
  PLMProtocolStack(const PLMProtocolStack&) = delete;
  PLMProtocolStack& operator=(const PLMProtocolStack&) = delete;

  // One IPv4 packet of the device, and a batch of them.
  virtual void writeIPData(PLMData packet) {}
  virtual void writeIPPackets(std::vector<PLMData> packets) {}
  virtual void reloadStackWithCompletionHandler(std::function<void(bool)> completion) {}
  virtual void getTrafficWithCompletionHandler(TrafficCompletion completion) { completion(true, {}); }
  virtual void getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) { completion(true, std::nullopt); }

  // The request records of a statistics answer: each record under its index as text.
  static void addRequestInfo(PLMDictionary& into, uint64_t index, std::shared_ptr<PLMRequestInfo> record);

  std::shared_ptr<PLMProtocolStackDelegate> delegate() const { return delegate_.lock(); }
  const PLMDispatchQueuePtr& delegateQueue() const { return delegateQueue_; }
  uint64_t protocol() const { return protocol_; }

 protected:
  PLMProtocolStack(std::weak_ptr<PLMProtocolStackDelegate> delegate, PLMDispatchQueuePtr delegateQueue,
                   uint64_t protocol)
      : delegate_(std::move(delegate)), delegateQueue_(std::move(delegateQueue)), protocol_(protocol) {}
  // Hands one packet (or a batch) to the delegate, asynchronously on its queue.
  void deliverIPData(PLMData packet);
  void deliverIPPackets(std::vector<PLMData> packets);

 private:
  std::weak_ptr<PLMProtocolStackDelegate> delegate_;
  PLMDispatchQueuePtr delegateQueue_;
  uint64_t protocol_;
};
