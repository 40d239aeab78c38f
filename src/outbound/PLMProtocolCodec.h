#pragma once
// The steps of one server protocol inside an outbound connection's codec: binding
// (keys, heads, sessions), the request head, the payload's encoding and the decoding
// of what the obfuscation layer let through. The protocol table (PLMOutboundProtocol)
// makes the one object of the bound server's protocol; nothing else chooses a
// protocol's steps.
//
// A protocol object belongs to one connection and reads its destination, server and
// the cipher state that several protocols share (keys, vectors, the answer head
// still awaited, the bytes of an unfinished unit). Used from the
// connection-delegate queue only.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "outbound/PLMOutboundConnection.h"
#include "platform/PLMValue.h"

class PLMProtocolCodec {
 public:
  using Bytes = std::span<const uint8_t>;
  using Pieces = std::vector<PLMData>;
  using Text = std::optional<std::string>;
  using Senders = std::vector<std::string>*;
  using SenderPorts = std::vector<uint16_t>*;

  explicit PLMProtocolCodec(PLMOutboundConnection& connection);
  virtual ~PLMProtocolCodec();
  PLMProtocolCodec(const PLMProtocolCodec&) = delete;
  PLMProtocolCodec& operator=(const PLMProtocolCodec&) = delete;

  // Derives keys, heads and sessions when the connection is bound to a server; `tcp`
  // tells a stream from a datagram flow.
  virtual void bind(bool tcp) = 0;
  // The request head; nullopt: failed (logged).
  virtual std::optional<PLMData> handshake() = 0;
  // Whether the head and the first payload may be sealed as one (a protocol whose head
  // and payload are one stream of chunks), and that head; nullopt: failed (logged).
  virtual bool takesPayloadInHandshake() const { return false; }
  virtual std::optional<PLMData> handshakeWith(Bytes payload) { return std::nullopt; }
  virtual std::optional<Pieces> encrypt(Bytes data, const Text& toDomain, const Text& toIP, uint16_t toPort) = 0;
  // The bytes the obfuscation layer let through; senders of datagrams go to the lists.
  virtual std::optional<Pieces> decrypt(Bytes data, Senders fromIPs, SenderPorts fromPorts) = 0;

  // One piece, moved in: a braced list (`Pieces{std::move(data)}`) would copy its bytes.
  static Pieces onePiece(PLMData&& data) {
    Pieces pieces;
    pieces.push_back(std::move(data));
    return pieces;
  }

 protected:
  // The protocol's answer head while the connection's `responseVerifyData` is set:
  // the waiting bytes and `bytes` go to `measure`, which answers the head's length (0
  // or more than there is: wait) or nullopt (refused, already logged). An accepted
  // head is dropped and `responseVerifyData` cleared; `bytes` then views what
  // follows it, kept in `buffer`. nullopt: refused; false: nothing to decode yet.
  std::optional<bool> takeAnswerHead(PLMData& buffer, Bytes& bytes,
                                     const std::function<std::optional<size_t>(const PLMData&)>& measure);

  PLMOutboundConnection& connection_;
};
