#pragma once
// Inside the socket library only: the TLS session of one stream socket and the bytes it
// pumps. It is the session's transport (ciphertext straight on the socket's
// descriptor), takes records into a read request or the socket's pre-buffer, and cuts
// writes into records. It runs on the socket queue only, driven by the socket's read
// and write passes; the socket keeps the TLS start's place in its queues, the
// handshake's time-out and what follows a secure session.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "socket/PLMStreamSocket.h"

namespace plm::socket {
struct ReadPacket;
struct WritePacket;
struct ReadPass;
struct WriteStep;
}  // namespace plm::socket

class PLMStreamSocketTLSPump : public PLMStreamSocketTLSTransport {
 public:
  explicit PLMStreamSocketTLSPump(PLMStreamSocket::Impl& socket) : socket_(socket) {}
  PLMStreamSocketTLSPump(const PLMStreamSocketTLSPump&) = delete;
  PLMStreamSocketTLSPump& operator=(const PLMStreamSocketTLSPump&) = delete;

  // ---- settings (the socket's setters)
  // Decrypted bytes nobody asked for yet wait in the socket's pre-buffer.
  bool preBufferEnabled = true;
  bool readsOneRecordAtATime = false;

  // The factory every socket's client session comes from, for all sockets at once.
  static void setClientFactory(PLMStreamSocket::TLSClientFactory factory);

  // ---- the session
  // Makes the client session (false when none could be made); the transport is this.
  bool start(PLMStreamSocketTLSParameters parameters);
  // One handshake step; answers the session's status.
  int32_t handshake();
  bool handshakeWouldBlock() const { return lastHandshakeStatus_ == PLMSSLWouldBlock; }
  bool hasSession() const { return session_ != nullptr; }
  // The session once secure: what the delegate hears of it, and the selected ALPN.
  void describe(std::string* version, std::string* cipher, bool* reused) const;
  std::string negotiatedALPN() const;
  // Decrypted bytes the session holds that no readiness event will announce.
  size_t bufferedReadSize() const;
  // How the peer ended the session (0 while open).
  int32_t closeStatus() const { return closeStatus_; }
  // Closes the session and forgets its state (the socket closes).
  void close();
  // Our half-close under TLS 1.3: the close_notify goes out, reading goes on. What the
  // kernel does not take waits for writability (flushCloseNotify).
  void sendCloseNotify();
  bool closeNotifyPending() const { return closeNotifyPending_; }
  void flushCloseNotify();
  int32_t negotiatedTLSVersion() const { return session_ ? session_->negotiatedTLSVersion() : 0; }
  // Our writes left the session for bare bytes (a spliced inner TLS): its end is a TCP end.
  bool wrotePassthrough() const { return wrotePassthrough_; }

  // ---- the bytes
  // Reads records into `buffer` for the current read request.
  size_t receive(const plm::socket::ReadPacket& read, uint8_t* buffer, size_t bytesToRead, plm::socket::ReadPass& pass);
  // Sends the current write request as records, after what the session still holds.
  plm::socket::WriteStep send(plm::socket::WritePacket& write);
  // Takes what the session holds into the socket's empty pre-buffer.
  void fillPreBuffer();

  // ---- the session's transport
  int32_t tlsRead(uint8_t* buffer, size_t* length) override;
  int32_t tlsWrite(const uint8_t* buffer, size_t* length) override;

 private:
  PLMStreamSocket::Impl& socket_;
  std::unique_ptr<PLMStreamSocketTLSClient> session_;
  // The bytes of a record the session took but could not send yet.
  uint64_t cachedWriteLength_ = 0;
  int32_t closeStatus_ = 0;
  int32_t lastHandshakeStatus_ = 0;
  bool closeNotifyPending_ = false;
  bool wrotePassthrough_ = false;
};
