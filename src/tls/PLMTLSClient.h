#pragma once
// Our own TLS client, handshake and record layer, over memory buffers like the OpenSSL
// session of PLMSSLObject: the owner feeds the peer's bytes in (`feed`), takes what is
// to be sent (`output`), and calls `handshake` whenever bytes arrived until it answers
// 0. Then `read` and `write` carry application data. Every call answers a
// PLMSSLStatus: 0, -9803 (more bytes needed), or an error. One owner, one queue.
//
// It sends the browser's hello (PLMTLS13ClientHello.h) and completes whichever version
// the server picks of the two it speaks:
// * TLS 1.3: SendHello -> WaitServerHello (-> a second hello after a
//   HelloRetryRequest) -> WaitEncryptedExtensions -> WaitCertificate (or
//   CertificateRequest first) -> WaitCertificateVerify -> WaitFinished -> Connected.
//   After the handshake it takes NewSessionTicket (kept) and KeyUpdate (answered when
//   asked).
// * TLS 1.2 (unless the settings ask for 1.3 alone): after the ServerHello the rest
//   runs in PLMTLS12Handshake (state TLS12) -> Connected. The server random's
//   downgrade marker ends the handshake.
// Closed or Failed end both. The hello's fields can be forced (Reality).
#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMValue.h"
#include "tls/PLMTLS12Handshake.h"
#include "tls/PLMTLS13ClientHello.h"
#include "tls/PLMTLS13KeySchedule.h"
#include "tls/PLMTLS13KeyShare.h"
#include "tls/PLMTLS13Messages.h"
#include "tls/PLMTLSRecords.h"
#include "tls/PLMTLSSession.h"

namespace plm::tls {

class Client {
 public:
  struct Settings {
    const plm::tls13::HelloProfile* profile = nullptr;
    std::string serverName;  // SNI, and the name the certificate must carry
    PLMData alpn;
    bool sessionTicket = false;
    // A server that picks TLS 1.2 is refused (Reality, lines marked TLS 1.3).
    bool requireTLS13 = false;
    // Forced hello fields; absent ones are drawn fresh.
    std::optional<std::array<uint8_t, 32>> random;
    std::optional<std::array<uint8_t, 32>> sessionID;
    std::optional<std::array<uint8_t, 32>> greaseSeed;
    // Key shares to offer first instead of fresh ones, by group.
    std::vector<std::unique_ptr<plm::tls13::KeyShare>> keyShares;
    // The Reality server signs with an Ed25519 key the hello does not offer.
    bool acceptEd25519 = false;
    // A ticket of an earlier TLS 1.3 connection to offer (psk_dhe_ke), or a TLS 1.2
    // session to resume (by its id, or its ticket in session_ticket).
    std::optional<Ticket> resumption;
    std::optional<Session12> resumption12;
  };

  enum class State {
    SendHello,
    WaitServerHello,
    WaitEncryptedExtensions,
    WaitCertificate,
    WaitCertificateVerify,
    WaitFinished,
    TLS12,
    Connected,
    Closed,
    Failed
  };

  explicit Client(Settings settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The first ClientHello handshake message (header included), built on first use;
  // empty when it cannot be made. `setSessionID` replaces its session id before it
  // is sent (Reality seals the id over this very hello).
  const PLMData& clientHello();
  bool setSessionID(const std::array<uint8_t, 32>& sessionID);

  void feed(const uint8_t* bytes, size_t length) { records_.feed(bytes, length); }
  // Bytes received but not yet taken apart, and decrypted bytes waiting for `read`.
  size_t bufferedInput() const { return records_.buffered(); }
  size_t pendingPlaintext() const { return plaintext_.size() - plaintextAt_; }
  // Raw received bytes, handed on undecrypted (TLS passthrough); answers the count.
  size_t takeRawInput(uint8_t* buffer, size_t capacity) { return records_.takeRaw(buffer, capacity); }
  PLMData& output() { return records_.output(); }

  int32_t handshake();
  int32_t read(uint8_t* buffer, size_t capacity, size_t* processed);
  // Seals the bytes into records of at most 16,384 plaintext bytes each.
  int32_t write(const uint8_t* bytes, size_t length);
  // Appends bytes that already are TLS records.
  void writeRaw(const uint8_t* bytes, size_t length) { records_.sendRaw(bytes, length); }
  // Seals our close_notify once the handshake is done (once; nothing is written after it).
  int32_t closeNotify();

  State state() const { return state_; }
  bool handshakeDone() const { return state_ == State::Connected || state_ == State::Closed; }
  uint16_t negotiatedVersion() const { return negotiatedVersion_; }
  std::string cipherName() const;
  const std::string& alpn() const { return alpn_; }
  bool sawHelloRetryRequest() const { return helloRetried_; }
  // The server resumed the offered ticket or session: no certificate was sent or checked.
  bool resumed() const;
  uint16_t keyExchangeGroup() const { return keyExchangeGroup_; }
  bool certificateWasCompressed() const { return certificateCompressed_; }
  // The server's chain, leaf first (owned by the client), or null before it came.
  STACK_OF(X509) * peerChain() const;
  const std::vector<Ticket>& tickets() const { return tickets_; }
  // The TLS 1.2 session to keep, once the handshake is done.
  std::optional<Session12> session12() const;
  // Why the handshake failed, for the log.
  const std::string& failure() const { return failure_; }

 private:
  int32_t fail(int32_t status, std::string reason);
  int32_t sendFirstHello();
  bool nextRecord(uint8_t* type, PLMData* payload, int32_t* status);
  // Adds a handshake record's payload and hands every whole message to `handle` in
  // turn; answers `more` once none is left whole, else the first other answer of
  // `handle`, or `failureStatus` for a message above the size limit.
  template <class Handle>
  int32_t eachHandshakeMessage(std::span<const uint8_t> payload, int32_t more, int32_t failureStatus, Handle&& handle);
  int32_t handleHandshakeMessage(uint8_t type, std::span<const uint8_t> body, std::span<const uint8_t> whole);
  int32_t onServerHello(std::span<const uint8_t> body, std::span<const uint8_t> whole);
  int32_t startTLS12(const plm::tls13::ServerHello& hello, std::span<const uint8_t> whole);
  int32_t onHelloRetryRequest(const plm::tls13::ServerHello& hello, std::span<const uint8_t> whole);
  int32_t onEncryptedExtensions(std::span<const uint8_t> body);
  int32_t onCertificate(std::span<const uint8_t> body, bool compressed);
  int32_t onCertificateVerify(std::span<const uint8_t> body);
  int32_t onFinished(std::span<const uint8_t> body);
  int32_t onPostHandshake(uint8_t type, std::span<const uint8_t> body);
  // An alert record: a close_notify closes, a TLS 1.2 warning is passed over (0),
  // anything else fails.
  int32_t onAlert(const PLMData& payload, int32_t failureStatus);
  PLMData transcriptHash() const;
  // Fills the binder of a hello that offers a ticket; `prefix` is what the transcript
  // holds before it (empty for the first hello).
  bool bindPSK(PLMData& hello, const PLMData& prefix);
  bool offered(uint16_t extension) const;
  bool offeredALPN(const std::string& protocol) const;
  void setTrafficKeys(bool read, std::span<const uint8_t> secret);

  Settings settings_;
  State state_ = State::SendHello;
  Records records_;
  std::unique_ptr<TLS12Handshake> tls12_;
  PLMData hello_;
  plm::tls13::HelloFields fields_;
  std::vector<std::unique_ptr<plm::tls13::KeyShare>> shares_;
  PLMData plaintext_;
  size_t plaintextAt_ = 0;
  PLMData transcript_;
  const plm::tls13::SuiteInfo* suite_ = nullptr;
  uint16_t negotiatedVersion_ = 0;
  uint16_t keyExchangeGroup_ = 0;
  bool helloRetried_ = false;
  bool certificateRequested_ = false;
  bool certificateCompressed_ = false;
  bool resumed_ = false;
  PLMData certificateRequestContext_;
  PLMData handshakeSecret_, clientHandshakeSecret_, serverHandshakeSecret_;
  PLMData clientAppSecret_, serverAppSecret_, resumptionSecret_;
  std::string alpn_;
  STACK_OF(X509) * chain_ = nullptr;
  std::vector<Ticket> tickets_;
  std::vector<uint16_t> sentExtensions_;
  std::string failure_;
  bool closeSent_ = false;
};

}  // namespace plm::tls
