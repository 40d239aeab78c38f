#pragma once
// tls1.2_ticket_auth and tls1.2_ticket_fastauth: a TLS 1.2 handshake resumed with
// a session ticket, then the stream in application-data records. The client and
// server randoms and the client's Finished carry truncated HMAC-SHA1s keyed with the
// Shadowsocks key and the server's session identifier. ticket_auth waits for the
// server's hello before its Finished; fastauth sends hello and Finished at once.
// Byte tables: src/outbound/ssr/README.md.
#include <cstdint>
#include <span>

#include "outbound/ssr/PLMSSRPluginInstance.h"

class PLMSSRTLSTicketObfs : public PLMSSRPluginInstance {
 public:
  explicit PLMSSRTLSTicketObfs(bool fastAuth) : fastAuth_(fastAuth) {}

  int clientEncode(PLMData& buffer) override;
  int clientDecode(PLMData& buffer, bool& sendBack) override;

  enum State : uint8_t { kStart = 0, kHelloSent = 1, kEstablished = 8 };
  State state() const { return state_; }

 private:
  PLMData hmacKey() const;
  // Appends `data` as application-data records.
  void appendRecords(std::span<const uint8_t> data, PLMData& out) const;
  bool appendClientHello(PLMData& out) const;
  bool appendFinished(PLMData& out);
  // Application-data records of the established stream; false on any other record.
  bool takeRecords(std::span<const uint8_t> data, PLMData& out);

  bool fastAuth_;
  State state_ = kStart;
  PLMData sendBuffer_;
  PLMData receiveBuffer_;
};
