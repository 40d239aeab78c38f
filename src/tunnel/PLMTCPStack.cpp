#include "tunnel/PLMTCPStack.h"

#include "platform/PLMLog.h"

std::shared_ptr<PLMTCPStack> PLMTCPStack::stackWithDelegate(std::weak_ptr<PLMProtocolStackDelegate> delegate,
                                                            PLMDispatchQueuePtr delegateQueue) {
  return std::make_shared<PLMTCPStack>(std::move(delegate), std::move(delegateQueue));
}

PLMTCPStack::PLMTCPStack(std::weak_ptr<PLMProtocolStackDelegate> delegate, PLMDispatchQueuePtr delegateQueue)
    : PLMProtocolStack(std::move(delegate), std::move(delegateQueue), PLMProtocolStackProtocolTCP) {
  PLMLogDebug("[PLMTCPStack] Stack created.");
}

void PLMTCPStack::writeIPPackets(std::vector<PLMData> packets) {
  if (dropped_.fetch_add(packets.size()) == 0)
    PLMLogWarning("[PLMTCPStack] TCP connections are not relayed by this engine yet; their packets are dropped.");
}

void PLMTCPStack::enableMitM(bool enabled, MitMCompletion completion) {
  MitMEnabled_ = enabled;
  if (completion) completion(true, true);
}

void PLMTCPStack::reloadTCPStackWithCompletionHandler(ReloadCompletion completion) {
  if (completion) completion(true, true, true, MitMEnabled_);
}
