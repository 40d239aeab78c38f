#pragma once
// What the UDP stack needs of its outbound path (the UDP path of the outbound-paths
// layer), and the events the path reports back. Each flow is named only by its
// mapping's `remoteInfo`.
//
// Contract
// --------
// * The path is made by the stack with the stack as its delegate and the stack's
//   queue as the delegate queue; every delegate call arrives on that queue.
// * addOutboundConnection decides the flow's route and opens its session; a refused
//   or failed flow is reported with outboundPathDidNotConnect. Datagrams written while
//   the route is still being decided are held and sent afterwards.
// * The path ends a session on its own (idle, socket failure) with
//   outboundPathDidDisconnect; the stack then forgets the mapping.
// * Every completion runs exactly once, on the path's queue or the delegate queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/PLMUDPPayload.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

class PLMTrafficInfo;

class PLMUDPStackOutboundPathDelegate {
 public:
  virtual ~PLMUDPStackOutboundPathDelegate() = default;
  virtual void outboundPathDidConnect(const std::string& remoteInfo) {}
  virtual void outboundPathDidNotConnect(const std::string& remoteInfo, const std::optional<PLMError>& error) = 0;
  virtual void outboundPathDidDisconnect(const std::string& remoteInfo, const std::optional<PLMError>& error) = 0;
  virtual void outboundPathDidWriteData(const std::string& remoteInfo) {}
  // A datagram with its sender (fromIP, fromPort).
  virtual void outboundPathDidReadUDPPayload(PLMUDPPayload payload, const std::string& remoteInfo) = 0;
  // Bare bytes, without a sender.
  virtual void outboundPathDidReadData(PLMData data, const std::string& remoteInfo) = 0;
  virtual void outboundPathDidCloseAllOutboundConnections(const std::optional<PLMError>& error) {}
};

class PLMUDPStackOutboundPath {
 public:
  using TrafficCompletion = std::function<void(bool, std::vector<std::shared_ptr<PLMTrafficInfo>>)>;
  using RequestInfoCompletion = std::function<void(bool, std::optional<PLMDictionary>)>;
  using Factory = std::function<std::shared_ptr<PLMUDPStackOutboundPath>(
      std::weak_ptr<PLMUDPStackOutboundPathDelegate> delegate, PLMDispatchQueuePtr delegateQueue)>;

  virtual ~PLMUDPStackOutboundPath() = default;

  // `sourceAddress` only for packets forwarded from another machine.
  virtual void addOutboundConnection(const std::optional<std::string>& sourceAddress, const std::string& remoteInfo,
                                     const std::string& targetAddress, uint16_t targetPort) = 0;
  virtual void writeUDPPayload(PLMUDPPayload payload, const std::string& remoteInfo) = 0;
  // Request-log rows of a refused datagram; without a description the path writes
  // "port, block" or "port, drop".
  virtual void blockPacket(const std::optional<std::string>& sourceAddress, const std::string& targetAddress,
                           uint16_t targetPort, const std::optional<std::string>& description) = 0;
  virtual void dropPacket(const std::optional<std::string>& sourceAddress, const std::string& targetAddress,
                          uint16_t targetPort, const std::optional<std::string>& description) = 0;
  virtual void reloadWithCompletionHandler(std::function<void(bool)> completion) = 0;
  virtual void getTrafficWithCompletionHandler(TrafficCompletion completion) = 0;
  virtual void getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) = 0;
  // The preferred outbound interface setting (kPLMBoundInterface).
  virtual void boundInterface(int64_t interface, std::function<void(bool)> completion) = 0;
};
