#pragma once
// The resolver's encrypted transport: one query races every DoH address of the DoH
// entry and every DoQ address of the DoQ entry under one 4-second timer; the first
// answer with addresses wins and stops the others; when nothing wins, the outcome that
// comes last ends the query.
//
// Contract
// --------
// * Queue. Called on the resolver queue; every handler and completion runs there; each
//   completion exactly once, at the latest just after the 4 seconds.
// * DoH. Requests go through PLMDoHSession (POST of the padded query). The answer
//   server of a DoH answer with content is "<protocol> URL" ("<h2> https://..."), of any
//   other DoH outcome the URL. An exchange over HTTP/1.1 logs an error every time and
//   posts one warning notification per resolver.
// * DoQ. Streams go through PLMDoQSession (one master connection per server key, a
//   stream per query, the A/AAAA query with ID 0; a relayed message is sent with ID 0
//   and its own ID restored in the answer). The answer server of every DoQ outcome is
//   the server key "quic://host" (port 853) or "quic://host:port". An answer is read
//   whole; one cut short or reset fails that address, as does a stream that ends
//   without a byte ("empty payload").
// * Host names of DoH and DoQ servers are resolved through the context's bootstrap
//   (the resolver's own UDP query to the network's servers), never the system resolver.
// * HTTP/3. With prefer-doh3 set, DoH requests go over HTTP/3 first and fall back to
//   HTTP/2 when the server does not answer over QUIC (PLMDoHSession); the answer server
//   then reads "<h3> URL" or "<h2> URL".
// * DoQ alone. doqQuery/doqQueryMessage race only the DoQ addresses of one entry under a
//   3-second timer, judged as above ("waiting for other DoQ responses" while others run);
//   an entry without DoQ address fails at once with the resolver's own address.
// * DoH alone. dohQuery/dohQueryMessage race only the DoH addresses of one entry, with
//   no timer of their own: the session's 5-second limit ends a request that gets no
//   reply ("waiting for other DoH responses" while others run); the first answer with
//   addresses stops the others; an entry without DoH address fails at once with the
//   resolver's own address.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "dns/PLMDNSMessage.h"
#include "dns/PLMDoHSession.h"
#include "dns/PLMDoQSession.h"
#include "dns/PLMDomainResolver.h"

struct PLMDNSHybridContext {
  std::function<std::optional<std::string>()> userAgent;
  std::function<bool()> HTTP3Enabled;
  std::function<PLMDNSParseOptions(uint16_t qtype)> parseOptions;
  // The address of a server's host name, or nullopt when it cannot be found.
  std::function<void(const std::string& host, std::function<void(std::optional<std::string> address)> done)> bootstrap;
};

class PLMDNSHybridTransport : public PLMDNSEncryptedTransport,
                              public std::enable_shared_from_this<PLMDNSHybridTransport> {
 public:
  static constexpr std::chrono::seconds kQueryTimeout{4};
  static constexpr std::chrono::seconds kDoQQueryTimeout{3};

  static std::shared_ptr<PLMDNSHybridTransport> create(PLMDispatchQueuePtr queue, PLMDNSHybridContext context);
  ~PLMDNSHybridTransport() override;

  void hybridQuery(const std::string& domain, uint16_t qtype, uint16_t identifier,
                   std::shared_ptr<const PLMDNSServer> doqServer, std::shared_ptr<const PLMDNSServer> dohServer,
                   AddressCompletion completion) override;
  void hybridQueryMessage(const PLMData& message, std::shared_ptr<const PLMDNSServer> doqServer,
                          std::shared_ptr<const PLMDNSServer> dohServer, MessageCompletion completion) override;

  void dohQuery(const std::string& domain, uint16_t qtype, uint16_t identifier,
                std::shared_ptr<const PLMDNSServer> dohServer, AddressCompletion completion) override;
  void dohQueryMessage(const PLMData& message, std::shared_ptr<const PLMDNSServer> dohServer,
                       MessageCompletion completion) override;
  void doqQuery(const std::string& domain, uint16_t qtype, std::shared_ptr<const PLMDNSServer> doqServer,
                AddressCompletion completion);
  void doqQueryMessage(const PLMData& message, std::shared_ptr<const PLMDNSServer> doqServer,
                       MessageCompletion completion);

  const std::shared_ptr<PLMDoHSession>& dohSession();
  const std::shared_ptr<PLMDoQSession>& doqSession();
  bool poorPerformanceDoHWarningNotified() const { return poorPerformanceDoHWarningNotified_; }

  struct Query;

 private:
  PLMDNSHybridTransport(PLMDispatchQueuePtr queue, PLMDNSHybridContext context);
  void start(const std::shared_ptr<Query>& query, std::shared_ptr<const PLMDNSServer> doqServer,
             std::shared_ptr<const PLMDNSServer> dohServer);
  std::shared_ptr<Query> addressQuery(const std::string& domain, uint16_t qtype, AddressCompletion completion);
  std::shared_ptr<Query> messageQuery(const PLMData& message, bool withDoQ);
  void startDoH(const std::shared_ptr<Query>& query, size_t slot);
  void sendDoH(const std::shared_ptr<Query>& query, size_t slot, std::optional<std::string> address);
  void handleDoHReply(const std::shared_ptr<Query>& query, size_t slot, PLMDoHSession::Reply reply);
  void startDoQ(const std::shared_ptr<Query>& query, size_t slot);
  void judgeDoQ(const std::shared_ptr<Query>& query, size_t slot, PLMDoQSession::Reply reply);
  void stop(const std::shared_ptr<Query>& query);
  void noteProtocol(const std::string& protocol, const std::string& URL);

  PLMDispatchQueuePtr queue_;
  PLMDNSHybridContext context_;
  std::shared_ptr<PLMDoHSession> session_;
  std::shared_ptr<PLMDoQSession> doqSession_;
  bool poorPerformanceDoHWarningNotified_ = false;
  uint64_t nextQuery_ = 1;
  std::map<uint64_t, std::shared_ptr<PLMDispatchTimer>> hybridQueryTimeoutTimerPool_;
};
