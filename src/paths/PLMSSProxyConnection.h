#pragma once
// PLMSSProxyConnection: one client of the local Shadowsocks port (aes-128-gcm), and the
// listener's socket class. It turns the client's bytes into the destination's payload
// and the destination's answer into sealed chunks; the port drives it on its queue.
//
// Client stream: an optional HTTP "GET "/"POST " header (answered once, 101 with a
// Sec-WebSocket-Key, else 200; no frames follow), the client's 16-byte salt, then AEAD
// chunks whose plaintext starts with the address header (1: IPv4, 3: name, 4: IPv6;
// then a big-endian port). The answer starts with our own salt.
#include <cstdint>
#include <optional>
#include <string>

#include "crypto/PLMCipherContext.h"
#include "paths/PLMLocalProxyConnection.h"
#include "platform/PLMValue.h"

class PLMSSProxyConnection : public PLMLocalProxyConnection {
 public:
  using PLMLocalProxyConnection::PLMLocalProxyConnection;

  enum State : uint64_t {
    kStatePreamble = 0,  // first bytes not classified yet
    kStateHeader = 1,    // waiting for the salt and the address header
    kStateTarget = 2,    // destination known, nothing sent back yet
    kStateAnswer = 3,    // our salt went out with the first answer chunk
  };

  // The address header at the front of the decrypted stream. Lengths are exact (7, 19,
  // n + 4 bytes): a header that arrives alone opens the flow, so a destination that
  // speaks first is not kept waiting for payload the client never sends.
  struct AddressHeader {
    enum Status { kIncomplete, kInvalid, kComplete } status = kIncomplete;
    std::string address;
    uint16_t port = 0;
    size_t length = 0;
  };
  static AddressHeader fetchTargetAddressHeader(const PLMData& data);

  static std::optional<std::string> getSecWebSocketKeyFromHTTPHeader(const PLMData& header);
  static PLMData HTTPResponseData();
  static PLMData HTTPWebSocketResponseData(const std::string& key);

  std::string password;
  std::string fromAddress;
  uint16_t fromPort = 0;

  // The client's bytes in (nullptr: only what is buffered). Returns the destination's
  // payload, or the HTTP answer for the client when `replyBack`; `finished` is false
  // when buffered bytes wait for a call with nullptr. nullopt ends the client.
  std::optional<PLMData> readPayloadByRemovingOverheadFromData(const PLMData* data, bool& replyBack, bool& finished);
  // The destination's bytes sealed for the client (our salt in front of the first
  // chunk); nullopt ends the client.
  std::optional<PLMData> writeDataByAddingOverheadForPayload(const PLMData& payload);

 protected:
  PLMStreamSocketPtr makeAcceptedSocket(std::weak_ptr<PLMStreamSocketDelegate> delegate,
                                        PLMDispatchQueuePtr delegateQueue,
                                        PLMDispatchQueuePtr socketQueue) const override;

 private:
  std::optional<PLMData> decodePreamble(PLMData input, bool& replyBack, bool& finished);
  std::optional<PLMData> decodeHeader(PLMData input);
  std::optional<PLMData> decrypt(const PLMData& input);
  bool makeEncryptKey();

  PLMData encryptKey_;
  PLMData localSubKey_;
  PLMData remoteSubKey_;
  PLMData localInitVector_ = PLMData(12, 0);
  PLMData remoteInitVector_ = PLMData(12, 0);
  PLMCipherContext localCryptor_;
  PLMCipherContext remoteCryptor_;
  // Raw bytes not consumed yet (a short first read, a partial header, bytes behind it).
  PLMData readBuffer_;
  // The unfinished sealed chunk.
  PLMData trailing_;
  // Decrypted bytes held until the address header is whole.
  PLMData payloadBuffer_;
};
