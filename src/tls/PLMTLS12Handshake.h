#pragma once
// What our TLS client does once a server's ServerHello chose TLS 1.2: the rest of the
// handshake over the client's record layer (PLMTLSRecords.h), full or resumed.
//
// Full:    Certificate -> [CertificateStatus] -> ServerKeyExchange (ECDHE) ->
//          [CertificateRequest] -> ServerHelloDone; we send [empty Certificate],
//          ClientKeyExchange, change_cipher_spec, Finished; then [NewSessionTicket],
//          change_cipher_spec, Finished from the server.
// Resumed: [NewSessionTicket], change_cipher_spec, Finished from the server; we answer
//          change_cipher_spec and Finished.
// The master secret is the extended one (RFC 7627) when the server echoed the
// extension. After the handshake a HelloRequest is refused with a no_renegotiation
// warning, and nothing else may come in a handshake record. The server's chain is
// only collected here; the TLS object checks it once the handshake is done. One owner,
// one queue; every call answers a PLMSSLStatus (0 done, -9803 more needed, or an
// error with `failure` set).
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/PLMValue.h"
#include "tls/PLMTLS12KeySchedule.h"
#include "tls/PLMTLSRecords.h"
#include "tls/PLMTLSSession.h"

namespace plm::tls {

class TLS12Handshake {
 public:
  struct Start {
    const plm::tls12::Suite* suite = nullptr;
    PLMData clientRandom;
    PLMData serverRandom;
    PLMData transcript;            // ClientHello ‖ ServerHello
    std::vector<uint16_t> groups;  // the groups the hello offered
    bool extendedMasterSecret = false;
    bool ticketAnnounced = false;  // the server acknowledged session_ticket
    bool statusAnnounced = false;  // the server acknowledged status_request
    PLMData sessionID;             // the ServerHello's
    // The offered session, when the server resumed it.
    std::optional<Session12> resumed;
  };

  TLS12Handshake(Records& records, Start start);
  ~TLS12Handshake();
  TLS12Handshake(const TLS12Handshake&) = delete;
  TLS12Handshake& operator=(const TLS12Handshake&) = delete;

  int32_t onMessage(uint8_t type, std::span<const uint8_t> body, std::span<const uint8_t> whole);
  int32_t onChangeCipherSpec();
  // A handshake message after the handshake.
  int32_t onPostHandshake(uint8_t type, std::span<const uint8_t> body);

  bool done() const { return state_ == State::Connected; }
  bool resumed() const { return start_.resumed.has_value(); }
  const char* cipherName() const { return start_.suite->name; }
  // The server's chain, leaf first (owned here), or null (a resumed session).
  STACK_OF(X509) * peerChain() const { return chain_; }
  // What to cache once the handshake is done and checked; none without the extended
  // master secret or without an id or ticket to resume by.
  std::optional<Session12> session() const;
  const std::string& failure() const { return failure_; }

 private:
  enum class State {
    WaitCertificate,
    WaitServerKeyExchange,
    WaitServerHelloDone,
    WaitNewSessionTicket,
    WaitChangeCipherSpec,
    WaitFinished,
    Connected,
    Failed
  };

  int32_t fail(std::string reason);
  int32_t onCertificate(std::span<const uint8_t> body);
  int32_t onServerKeyExchange(std::span<const uint8_t> body);
  int32_t onServerHelloDone();
  int32_t onFinished(std::span<const uint8_t> body, std::span<const uint8_t> whole);
  bool deriveKeys();
  int32_t sendFinished();
  PLMData transcriptHash() const;

  Records& records_;
  Start start_;
  State state_ = State::WaitCertificate;
  PLMData transcript_;
  STACK_OF(X509) * chain_ = nullptr;
  bool certificateRequested_ = false;
  bool statusSeen_ = false;
  PLMData premaster_;
  PLMData publicKey_;  // our ECDHE point
  PLMData master_;
  std::unique_ptr<RecordCipher> pendingRead_, pendingWrite_;
  PLMData ticket_;
  uint32_t ticketLifetime_ = 0;
  std::string failure_;
};

}  // namespace plm::tls
