#pragma once
// WebSocket framing (RFC 6455) of a connection whose server uses the ws or wss
// obfuscation: outgoing bytes become masked binary frames, incoming frames are
// decoded incrementally into one byte stream. The same decoder reads a browser's
// frames for the page's endpoint in the server role, where the rules of a server
// apply: every frame must be masked, no reserved bit or opcode may be set, a
// continuation comes only inside a fragmented message (and nothing else does), a
// close carries no payload or a status code a peer may send and a UTF-8 reason, a
// text message is UTF-8 (checked as it arrives, a character split across frames
// too), and pongs go out unmasked. closeCode() then names the status of the close
// the server answers with (RFC 6455 section 7.4): 1000, 1002 or 1007.
//
// Owner: the outbound connection makes one decoder when it binds a WebSocket
// server and feeds it every block read after the HTTP upgrade; it lives as long as
// the connection and is used from the connection's serial queue only. The static
// frame builders may run on any thread.
#include <cstdint>
#include <optional>
#include <span>

#include "platform/PLMValue.h"

class PLMWebSocket {
 public:
  enum class Status {
    Open,    // the payload (possibly empty) was appended; read on
    Closed,  // the server sent a close frame: payload before it was appended, the rest dropped
    Failed,  // a protocol violation (bad control frame, oversized length): close the connection
  };

  enum class Role { Client, Server };

  explicit PLMWebSocket(Role role = Role::Client) : role_(role) {}

  // Decodes the received bytes (empty is allowed) and appends the payload of every
  // complete or partly received data frame to `payload`; data, text and
  // continuation frames form one byte stream and empty frames are skipped. A ping
  // is answered by appending a masked pong with the same body to `reply` (which
  // the caller writes to the server; without `reply` pings go unanswered); a pong
  // is ignored; only a close frame closes. Bytes after a ping or pong in the same
  // block are decoded as usual. An unfinished header or control frame waits in the
  // cache for the next call. In the server role the pong is unmasked, and an unmasked
  // frame, a reserved bit, a reserved opcode, a continuation outside a fragmented
  // message or a new data frame inside one fails.
  Status getPayloadFromData(std::span<const uint8_t> data, PLMData& payload, PLMData* reply = nullptr);

  // One masked binary frame (opcode 2, FIN) however long the payload; nullopt when
  // the random source fails (a mask is never reused or zeroed).
  static std::optional<PLMData> constructDataFromPayload(std::span<const uint8_t> payload);
  // The 8-byte masked close frame with status 1000.
  static std::optional<PLMData> constructDataForClosure();
  // A masked pong carrying `payload` (at most 125 bytes).
  static std::optional<PLMData> constructDataForPong(std::span<const uint8_t> payload);
  // Any frame with the mask given (tests, known-answer vectors); without a mask
  // (null) the frame is unmasked, as a server sends its frames.
  static PLMData constructFrame(uint8_t opcode, std::span<const uint8_t> payload, const uint8_t* mask);

  // After Closed or Failed, the status a server closes with: 1000 for a close it may
  // take, 1002 for a protocol error (a close's payload of one byte or a status no peer
  // sends among them), 1007 for text that is not UTF-8.
  uint16_t closeCode() const { return closeCode_; }

  // State of the frame being decoded.
  const uint8_t* mask() const { return mask_; }
  int8_t maskIndex() const { return maskIndex_; }
  uint64_t totalPayloadLength() const { return totalPayloadLength_; }
  uint64_t leftPayloadLength() const { return leftPayloadLength_; }
  const PLMData& cachedData() const { return cachedData_; }

 private:
  Role role_ = Role::Client;
  uint8_t mask_[4] = {};
  int8_t maskIndex_ = -1;
  uint64_t totalPayloadLength_ = 0;
  uint64_t leftPayloadLength_ = 0;
  bool fragmented_ = false;  // the last data frame left its message open (no FIN)
  PLMData cachedData_;
  uint16_t closeCode_ = 1000;
  // Where UTF-8 read in pieces stands: the continuation bytes its last character still
  // needs and the range the next one must be in.
  struct UTF8Check {
    uint8_t needed = 0, low = 0x80, high = 0xBF;
    bool take(std::span<const uint8_t> bytes);
    bool complete() const { return needed == 0; }
  };
  // Server role: the data message being read is text, and its frame being read ends it.
  bool textMessage_ = false;
  bool finalFrame_ = false;
  UTF8Check text_;
};
