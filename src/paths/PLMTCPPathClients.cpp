#include "paths/PLMTCPPathClients.h"

#include "outbound/PLMOutboundConnection.h"

void PLMTCPPathClients::set(uint64_t localSource, Client client) {
  if (localSource == kPLMLocalSourcePacketStack || localSource > kPLMLocalSourceShadowsocksProxy) {
    main_ = std::move(client);
  } else {
    clients_[localSource] = std::move(client);
  }
}

const PLMTCPPathClients::Client& PLMTCPPathClients::forSource(uint64_t localSource) const {
  auto it = clients_.find(localSource);
  return it == clients_.end() ? main_ : it->second;
}
