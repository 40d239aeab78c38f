#pragma once
// AnyTLS frames: the unit of everything a client and an AnyTLS server exchange
// inside the TLS stream once the client has authenticated.
//
//   offset  size  field
//   0       1     command
//   1       4     stream id, big-endian (0 for frames of the connection itself)
//   5       2     data length n, big-endian
//   7       n     data
//
// The very first bytes of a connection are not a frame but the authentication
// record:
//
//   0       32    SHA-256 of the password
//   32      2     padding length L, big-endian
//   34      L     zero bytes
//
// Client settings data is the text "v=2\nclient=<name/version>\npadding-md5=<hex>";
// a server that holds another padding scheme answers with command 6 and the text of
// its scheme.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/PLMValue.h"

namespace PLMAnyTLSCommand {
inline constexpr uint8_t kWaste = 0;                // padding, ignored by the reader
inline constexpr uint8_t kOpenStream = 1;           // client: a new stream, no data
inline constexpr uint8_t kStreamData = 2;           // payload of a stream
inline constexpr uint8_t kCloseStream = 3;          // either side ends a stream
inline constexpr uint8_t kClientSettings = 4;       // client: once after authentication
inline constexpr uint8_t kAlert = 5;                // server: the session is over, data is text
inline constexpr uint8_t kUpdatePaddingScheme = 6;  // server: the text of its scheme
inline constexpr uint8_t kStreamOpenAnswer = 7;     // server: stream open; data means it failed
inline constexpr uint8_t kHeartbeatRequest = 8;     // server: asks for command 9
inline constexpr uint8_t kHeartbeatResponse = 9;    // answer to 8, same stream id
inline constexpr uint8_t kServerSettings = 10;      // server: its settings text
}  // namespace PLMAnyTLSCommand

class PLMAnyTLSFrame {
 public:
  static constexpr size_t kHeaderLength = 7;
  static constexpr size_t kMaximumDataLength = 65535;
  static constexpr size_t kPasswordHashLength = 32;

  // One frame read in place from a byte stream; `data` points into the bytes given.
  struct View {
    uint8_t command = 0;
    uint32_t streamID = 0;
    std::span<const uint8_t> data;
    size_t frameLength() const { return kHeaderLength + data.size(); }
  };

  // The frame at the start of `bytes`, or nullopt while its header or its data is
  // still incomplete. Never reads past `bytes`.
  static std::optional<View> frameAtStart(std::span<const uint8_t> bytes);

  // Appends one frame. False (nothing appended) when the data is longer than 65,535
  // bytes.
  static bool appendFrame(PLMData& out, uint8_t command, uint32_t streamID, std::span<const uint8_t> data = {});
  // Appends a waste frame with `dataLength` zero bytes, at most 65,535.
  static bool appendWasteFrame(PLMData& out, size_t dataLength);
  // Appends `payload` as stream-data frames of at most 65,535 bytes each; nothing
  // for an empty payload.
  static void appendStreamData(PLMData& out, uint32_t streamID, std::span<const uint8_t> payload);
  // One frame as its own buffer; nullopt when the data is too long.
  static std::optional<PLMData> frame(uint8_t command, uint32_t streamID, std::span<const uint8_t> data = {});

  // The authentication record. The hash must be 32 bytes (nullopt otherwise).
  static std::optional<PLMData> authenticationRecord(std::span<const uint8_t> passwordHash, uint16_t paddingLength);
};
