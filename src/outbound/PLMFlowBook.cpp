#include "outbound/PLMFlowBook.h"

void PLMFlowBook::carryConnectionFacts(const PLMFlowBook& from) {
  originalConnectionIndex = from.originalConnectionIndex;
  connectingTimestamp = from.connectingTimestamp;
  connectedTimestamp = from.connectedTimestamp;
  fastOpenSuccess = from.fastOpenSuccess;
  boundAddress = from.boundAddress;
  boundInterface = from.boundInterface;
  relayAddress = from.relayAddress;
  relayPort = from.relayPort;
}
