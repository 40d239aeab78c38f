#pragma once
// Inside the paths library only: the TCP path's clients, one delegate and queue per
// local source; local source 0 and the sources without one of their own go to the
// main client. Runs on the path's queue.
#include <cstdint>
#include <map>
#include <memory>

#include "paths/PLMOutboundPath.h"

class PLMTCPPathClients {
 public:
  struct Client {
    std::weak_ptr<PLMOutboundPathDelegate> delegate;
    PLMDispatchQueuePtr queue;
    // The delegate's answer to hearsConnect, asked when it is set.
    bool hearsConnect = true;
  };

  explicit PLMTCPPathClients(Client main) : main_(withAnswers(std::move(main))) {}

  void set(uint64_t localSource, Client client);
  // The client that hears of a flow of this source.
  const Client& forSource(uint64_t localSource) const;
  const Client& main() const { return main_; }

 private:
  static Client withAnswers(Client client);

  std::map<uint64_t, Client> clients_;
  Client main_;
};
