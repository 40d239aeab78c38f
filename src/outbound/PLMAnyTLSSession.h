#pragma once
// The AnyTLS protocol state of one server connection: bytes in, chunks and events out.
//
// Writing: buildOutboundChunks() turns payloads into the byte chunks to send, each
// meant to become one TLS record. The first call puts the authentication record in
// front and the client settings and the open-stream frame before the data; the
// first sends of the connection are cut and padded to sizes drawn from the padding
// scheme (see PLMAnyTLSPaddingScheme.h). Frames the owner built itself (a heartbeat
// answer, a close-stream frame) go through buildOutboundRawFrames().
//
// Reading: consumeInbound() takes the bytes read from the TLS stream and answers the
// payload of the current stream; protocol events are reported through the handler
// during the call. A frame cut anywhere waits for the next call.
//
// States: new -> (first chunks) authenticated -> (a payload) stream open ->
// (the server closes the stream) stream closed -> (reuseSession) authenticated ...;
// an alert, an unknown command or a local failure gives failed, after which nothing
// is built or parsed.
//
// One session is used from its connection's queue only. The table of schemes that
// servers pushed, per server tag, is shared by all sessions and locked.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/PLMManagedData.h"
#include "outbound/PLMAnyTLSFrame.h"
#include "outbound/PLMAnyTLSPaddingScheme.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

class PLMAnyTLSSession {
 public:
  enum State : uint8_t {
    kStateNew = 0,
    kStateAuthenticated = 1,  // no stream yet; the next payload opens one
    kStateStreamOpen = 2,
    kStateStreamClosed = 3,
    kStateFailed = 4,
  };

  enum Event : uint8_t {
    kEventSendBack = 0,        // data: a frame to write to the server at once (heartbeat answer)
    kEventStreamClosed = 1,    // the server ended the current stream; no data
    kEventStreamOpen = 2,      // the server acknowledged the current stream; no data
    kEventSessionFailed = 3,   // alert (data: its text, possibly empty) or unknown command
    kEventServerSettings = 5,  // data: the server's settings text
  };

  using Chunks = std::vector<PLMData>;
  // Called synchronously inside consumeInbound(). The data is valid during the call
  // only. The handler may build outbound chunks or frames, but must neither call
  // consumeInbound() again nor destroy the session.
  using EventHandler = std::function<void(Event event, std::span<const uint8_t> data)>;

  // The session in state new, stream id 0, padding on, with the scheme last pushed
  // for `serverTag` (else the default scheme). The client name sent in the settings is
  // clientIdentification() unless another is given.
  PLMAnyTLSSession(std::string_view password, std::string serverTag, std::string clientName = clientIdentification());

  // ---- The schemes servers pushed, by server tag (process-wide, locked) ----
  static PLMAnyTLSPaddingScheme::Pointer paddingSchemeForServerTag(const std::string& serverTag);
  static void setPaddingScheme(PLMAnyTLSPaddingScheme::Pointer scheme, const std::string& serverTag);
  // "Pellumo/<short version>", sent in the client settings.
  static const std::string& clientIdentification();

  // ---- Writing ----
  // The chunks to send for `payloads`, in order. An empty list means nothing to
  // write. nullopt (with `error`) when the payloads cannot go out: the stream is
  // closed or the session failed (only when a payload is not empty), or the random
  // source failed (the session is failed then).
  std::optional<Chunks> buildOutboundChunks(std::span<const PLMData> payloads, PLMError* error = nullptr);
  // The same for frames the owner built; the frames pass unchanged but are shaped
  // like any other send. Refused before the authentication record went out.
  std::optional<Chunks> buildOutboundRawFrames(std::span<const PLMData> frames, PLMError* error = nullptr);
  // Cuts `bytes` into `chunks` by the scheme's entry for packet `packet` (one chunk
  // when there is none) and empties `bytes`. False only when the random source fails.
  bool splitBytes(PLMData& bytes, uint32_t packet, Chunks& chunks);
  // A close-stream frame for the current stream while a stream is open.
  std::optional<PLMData> buildCloseStreamFrame() const;
  // A closed stream makes room for the next one on the same connection.
  void reuseSession();

  // ---- Reading ----
  // The payload of the current stream in `bytes` (possibly empty), or nullopt when
  // the session has failed (by an unknown command now, or earlier). An alert fails the
  // session but still answers the payload read before it; the event tells.
  std::optional<PLMData> consumeInbound(std::span<const uint8_t> bytes, const EventHandler& handler,
                                        PLMError* error = nullptr);

  // ---- Plain accessors ----
  State state() const { return state_; }
  void setState(State state) { state_ = state; }
  uint32_t streamIndex() const { return streamIndex_; }
  void setStreamIndex(uint32_t index) { streamIndex_ = index; }
  uint32_t pktCounter() const { return pktCounter_; }
  bool sendPadding() const { return sendPadding_; }
  const std::string& serverTag() const { return serverTag_; }
  const PLMAnyTLSPaddingScheme::Pointer& paddingScheme() const { return paddingScheme_; }
  const std::array<uint8_t, 32>& passwordHash() const { return passwordHash_; }
  // Bytes received that do not yet make a whole frame.
  size_t inboundBufferedLength() const { return inboundBuffer_.length(); }

  // Tests fix the sizes drawn from ranges; nullptr-like (empty) restores the system source.
  void setRandomDrawForTesting(PLMAnyTLSRandomDraw draw);

 private:
  std::optional<Chunks> shapeSend(PLMData& bytes, Chunks chunks, PLMError* error);
  void fail(PLMError* error, int64_t code, const std::string& message);
  std::optional<Chunks> refuseWrite(std::span<const PLMData> pieces, PLMError* error);

  // What reading one frame asks of the read loop.
  enum class FrameOutcome : uint8_t { kNext, kStop, kUnknownCommand };
  FrameOutcome takeFrame(const PLMAnyTLSFrame::View& frame, PLMData& payload, const EventHandler& handler,
                         PLMError* error);
  // A scheme the server pushed, kept for later sessions to the same server.
  void takeServerPaddingScheme(std::span<const uint8_t> data);
  // Buffers the bytes after `at` (or drops the taken ones from the buffer); false when out of memory.
  bool keepUnreadInbound(bool buffered, std::span<const uint8_t> input, size_t at, PLMError* error);

  std::array<uint8_t, 32> passwordHash_{};
  std::string serverTag_;
  std::string clientName_;
  PLMAnyTLSPaddingScheme::Pointer paddingScheme_;
  uint32_t pktCounter_ = 0;
  bool sendPadding_ = true;
  PLMData pendingBuffer_;
  PLMManagedData inboundBuffer_ = PLMManagedData::managedMutableData();
  State state_ = kStateNew;
  uint32_t streamIndex_ = 0;
  PLMAnyTLSRandomDraw draw_;
};
