#pragma once
// Inside the paths library only: the news of the relay carrying a TCP flow,
// turned into client news and request-log rows: connect, fast open and TLS,
// writes done, answers and the bytes read, the destination's end of stream,
// failures in the bytes and the close. A server at fault is reported to its
// checkable policy; a first answer clears it. The path finds the flow of a
// relay (an idle session's news is the reuse pool's) and hands it here. Runs on
// the path's queue.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outbound/PLMOutboundRelay.h"
#include "paths/PLMTCPPathCore.h"

class PLMTCPPathClients;
class PLMTCPPathFailedPolicies;

class PLMTCPPathRelayNews {
 public:
  using Flow = PLMTCPPathFlow;

  PLMTCPPathRelayNews(PLMTCPPathCore& path, const PLMTCPPathClients& clients, PLMTCPPathFailedPolicies& failures)
      : path_(path), clients_(clients), failures_(failures) {}
  PLMTCPPathRelayNews(const PLMTCPPathRelayNews&) = delete;
  PLMTCPPathRelayNews& operator=(const PLMTCPPathRelayNews&) = delete;

  void didConnect(Flow& flow, const std::string& host, uint16_t port);
  void didCheckFastOpen(Flow& flow, bool worked, double handshakeDuration);
  void didNegotiateTLS(Flow& flow, const std::string& version, const std::string& cipher, bool reused);
  void didWrite(Flow& flow, uint64_t writes);
  void didWriteAll(Flow& flow);
  void didGetAnswer(Flow& flow);
  void didReadData(Flow& flow, PLMOutboundConnection::Pieces pieces, std::vector<std::string> fromIPs,
                   std::vector<uint16_t> fromPorts);
  void didCloseReadStream(Flow& flow);
  void didFail(Flow& flow, PLMRelayFailure failure, const std::string& reason);
  void didDisconnect(Flow& flow, const std::optional<PLMError>& error);

 private:
  // The relay failed in the bytes: recorded against the server when it was at
  // fault.
  void protocolFailure(Flow& flow, const std::string& reason, bool reportServer, int64_t errorCode);
  // The log line of a close with an error; a failed connect also forgets the
  // address found fastest for the relay's name, and a refused direct one
  // refuses the client.
  void logDisconnect(Flow& flow, const PLMError& error);

  PLMTCPPathCore& path_;
  const PLMTCPPathClients& clients_;
  PLMTCPPathFailedPolicies& failures_;
};
