#include "paths/PLMTCPPathClients.h"

#include "outbound/PLMOutboundConnection.h"

PLMTCPPathClients::Client PLMTCPPathClients::withAnswers(Client client) {
  if (auto delegate = client.delegate.lock()) client.hearsConnect = delegate->hearsConnect();
  return client;
}

void PLMTCPPathClients::set(uint64_t localSource, Client client) {
  client = withAnswers(std::move(client));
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
