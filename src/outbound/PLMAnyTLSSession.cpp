#include "outbound/PLMAnyTLSSession.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "crypto/PLMEncryptor.h"
#include "foundation/PLMSystemInfo.h"
#include "outbound/PLMAnyTLSFrame.h"
#include "platform/PLMLog.h"

namespace {

std::mutex gSchemesLock;
std::map<std::string, PLMAnyTLSPaddingScheme::Pointer>& schemesByTag() {
  static std::map<std::string, PLMAnyTLSPaddingScheme::Pointer>& table =
      *new std::map<std::string, PLMAnyTLSPaddingScheme::Pointer>();
  return table;
}

bool allEmpty(std::span<const PLMData> pieces) {
  return std::all_of(pieces.begin(), pieces.end(), [](const PLMData& p) { return p.empty(); });
}

std::span<const uint8_t> textBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

PLMAnyTLSSession::PLMAnyTLSSession(std::string_view password, std::string serverTag, std::string clientName)
    : serverTag_(std::move(serverTag)), clientName_(std::move(clientName)), draw_(plm_anytlsSystemRandomDraw()) {
  const PLMData hash = PLMEncryptor::anytlsEncryptKeyFromPassword(password);
  std::copy_n(hash.begin(), std::min(hash.size(), passwordHash_.size()), passwordHash_.begin());
  paddingScheme_ = paddingSchemeForServerTag(serverTag_);
  if (!paddingScheme_) paddingScheme_ = PLMAnyTLSPaddingScheme::defaultScheme();
}

PLMAnyTLSPaddingScheme::Pointer PLMAnyTLSSession::paddingSchemeForServerTag(const std::string& serverTag) {
  std::lock_guard<std::mutex> lock(gSchemesLock);
  const auto& table = schemesByTag();
  const auto it = table.find(serverTag);
  return it == table.end() ? nullptr : it->second;
}

void PLMAnyTLSSession::setPaddingScheme(PLMAnyTLSPaddingScheme::Pointer scheme, const std::string& serverTag) {
  std::lock_guard<std::mutex> lock(gSchemesLock);
  if (scheme) {
    schemesByTag()[serverTag] = std::move(scheme);
  } else {
    schemesByTag().erase(serverTag);
  }
}

const std::string& PLMAnyTLSSession::clientIdentification() {
  static const std::string& name = *new std::string("Pellumo/" + PLMSystemInfo::shortVersionString());
  return name;
}

void PLMAnyTLSSession::setRandomDrawForTesting(PLMAnyTLSRandomDraw draw) {
  draw_ = draw ? std::move(draw) : plm_anytlsSystemRandomDraw();
}

void PLMAnyTLSSession::fail(PLMError* error, int64_t code, const std::string& message) {
  state_ = kStateFailed;
  plm_setError(error, kPLMAnyTLSErrorDomain, code, message);
}

// Closed streams and failed sessions take no bytes; saying so beats dropping them.
// Nothing to send is no failure.
std::optional<PLMAnyTLSSession::Chunks> PLMAnyTLSSession::refuseWrite(std::span<const PLMData> pieces,
                                                                      PLMError* error) {
  if (allEmpty(pieces)) return Chunks{};
  if (state_ == kStateFailed) {
    plm_setError(error, kPLMAnyTLSErrorDomain, PLMAnyTLSError::kSessionFailed, "The AnyTLS session has failed");
  } else if (state_ == kStateStreamClosed) {
    plm_setError(error, kPLMAnyTLSErrorDomain, PLMAnyTLSError::kStreamClosed, "The AnyTLS stream is closed");
  } else {
    plm_setError(error, kPLMAnyTLSErrorDomain, PLMAnyTLSError::kNotAuthenticated,
                 "AnyTLS frames before the authentication");
  }
  return std::nullopt;
}

std::optional<PLMAnyTLSSession::Chunks> PLMAnyTLSSession::buildOutboundChunks(std::span<const PLMData> payloads,
                                                                              PLMError* error) {
  if (state_ == kStateStreamClosed || state_ == kStateFailed) return refuseWrite(payloads, error);
  Chunks chunks;
  if (state_ == kStateNew) {
    // Packet 0's first size pads the authentication record.
    int32_t paddingLength = 0;
    if (const auto* entry = paddingScheme_->entryForPacket(0); entry && !entry->empty()) {
      const auto size = entry->front().resolve(draw_);
      if (!size) {
        fail(error, PLMAnyTLSError::kRandomFailure, "The random source failed");
        return std::nullopt;
      }
      paddingLength = std::clamp<int32_t>(*size, 0, 0xFFFF);
    }
    chunks.push_back(*PLMAnyTLSFrame::authenticationRecord(passwordHash_, uint16_t(paddingLength)));
    const std::string settings = "v=2\nclient=" + clientName_ + "\npadding-md5=" + paddingScheme_->md5Hex();
    PLMAnyTLSFrame::appendFrame(pendingBuffer_, PLMAnyTLSCommand::kClientSettings, 0, textBytes(settings));
    state_ = kStateAuthenticated;
  }
  if (state_ == kStateAuthenticated) {
    streamIndex_ += 1;
    PLMAnyTLSFrame::appendFrame(pendingBuffer_, PLMAnyTLSCommand::kOpenStream, streamIndex_);
    state_ = kStateStreamOpen;
  }
  PLMData bytes = std::move(pendingBuffer_);
  pendingBuffer_.clear();
  for (const PLMData& payload : payloads) PLMAnyTLSFrame::appendStreamData(bytes, streamIndex_, payload);
  return shapeSend(bytes, std::move(chunks), error);
}

std::optional<PLMAnyTLSSession::Chunks> PLMAnyTLSSession::buildOutboundRawFrames(std::span<const PLMData> frames,
                                                                                 PLMError* error) {
  // Before the authentication record the server would read these bytes as the
  // password hash, so nothing may go out ahead of it.
  if (state_ == kStateFailed || state_ == kStateNew) return refuseWrite(frames, error);
  PLMData bytes;
  for (const PLMData& frame : frames) bytes.insert(bytes.end(), frame.begin(), frame.end());
  return shapeSend(bytes, Chunks{}, error);
}

// Every send counts while padding is on; the counter stops at the scheme's stop, so
// it never wraps. The bytes are lost when the random source fails, so the session is
// failed then.
std::optional<PLMAnyTLSSession::Chunks> PLMAnyTLSSession::shapeSend(PLMData& bytes, Chunks chunks, PLMError* error) {
  if (sendPadding_) {
    pktCounter_ += 1;
    if (pktCounter_ < paddingScheme_->stop()) {
      if (splitBytes(bytes, pktCounter_, chunks)) return chunks;
      fail(error, PLMAnyTLSError::kRandomFailure, "The random source failed");
      return std::nullopt;
    }
    sendPadding_ = false;
  }
  if (!bytes.empty()) chunks.push_back(std::move(bytes));
  bytes.clear();
  return chunks;
}

bool PLMAnyTLSSession::splitBytes(PLMData& bytes, uint32_t packet, Chunks& chunks) {
  size_t at = 0;
  if (const auto* entry = paddingScheme_->entryForPacket(packet)) {
    for (const PLMAnyTLSSchemeToken& token : *entry) {
      const auto resolved = token.resolve(draw_);
      if (!resolved) return false;
      const size_t left = bytes.size() - at;
      if (token.kind == PLMAnyTLSSchemeToken::kCheck) {
        if (left == 0) break;
        continue;
      }
      if (*resolved < 1) continue;
      const size_t size = size_t(*resolved);
      if (size < left) {
        chunks.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + size));
        at += size;
      } else if (left > 0) {
        // The rest, grown to the drawn size by a waste frame when one fits.
        PLMData chunk(bytes.begin() + long(at), bytes.end());
        if (size > left + PLMAnyTLSFrame::kHeaderLength) {
          PLMAnyTLSFrame::appendWasteFrame(
              chunk, std::min(size - left - PLMAnyTLSFrame::kHeaderLength, PLMAnyTLSFrame::kMaximumDataLength));
        }
        chunks.push_back(std::move(chunk));
        at = bytes.size();
      } else {
        PLMData chunk;
        PLMAnyTLSFrame::appendWasteFrame(chunk, std::min(size, PLMAnyTLSFrame::kMaximumDataLength));
        chunks.push_back(std::move(chunk));
      }
    }
  }
  if (at < bytes.size()) chunks.emplace_back(bytes.begin() + long(at), bytes.end());
  bytes.clear();
  return true;
}

std::optional<PLMData> PLMAnyTLSSession::buildCloseStreamFrame() const {
  if (state_ != kStateStreamOpen) return std::nullopt;
  return PLMAnyTLSFrame::frame(PLMAnyTLSCommand::kCloseStream, streamIndex_);
}

void PLMAnyTLSSession::reuseSession() {
  if (state_ == kStateStreamClosed) state_ = kStateAuthenticated;
}

std::optional<PLMData> PLMAnyTLSSession::consumeInbound(std::span<const uint8_t> bytes, const EventHandler& handler,
                                                        PLMError* error) {
  if (state_ == kStateFailed) {
    plm_setError(error, kPLMAnyTLSErrorDomain, PLMAnyTLSError::kSessionFailed, "The AnyTLS session has failed");
    return std::nullopt;
  }
  if (bytes.empty()) return PLMData{};

  // Whole frames are read in place from the new bytes; only a cut frame is copied.
  const bool buffered = !inboundBuffer_.empty();
  if (buffered && !inboundBuffer_.appendData(bytes)) {
    fail(error, PLMAnyTLSError::kOutOfMemory, "No memory for AnyTLS data");
    return std::nullopt;
  }
  const std::span<const uint8_t> input = buffered ? inboundBuffer_.span() : bytes;

  PLMData payload;
  size_t at = 0;
  FrameOutcome outcome = FrameOutcome::kNext;
  while (outcome == FrameOutcome::kNext) {
    const auto frame = PLMAnyTLSFrame::frameAtStart(input.subspan(at));
    if (!frame) break;
    at += frame->frameLength();
    outcome = takeFrame(*frame, payload, handler, error);
  }

  if (!keepUnreadInbound(buffered, input, at, error)) return std::nullopt;
  if (outcome == FrameOutcome::kUnknownCommand) return std::nullopt;
  return payload;
}

PLMAnyTLSSession::FrameOutcome PLMAnyTLSSession::takeFrame(const PLMAnyTLSFrame::View& frame, PLMData& payload,
                                                           const EventHandler& handler, PLMError* error) {
  auto report = [&handler](Event event, std::span<const uint8_t> data) {
    if (handler) handler(event, data);
  };
  const bool currentStream = frame.streamID == streamIndex_ && state_ == kStateStreamOpen;
  switch (frame.command) {
    case PLMAnyTLSCommand::kWaste:
    case PLMAnyTLSCommand::kHeartbeatResponse:
      return FrameOutcome::kNext;
    case PLMAnyTLSCommand::kStreamData:
      if (currentStream) payload.insert(payload.end(), frame.data.begin(), frame.data.end());
      return FrameOutcome::kNext;
    case PLMAnyTLSCommand::kCloseStream:
      if (!currentStream) return FrameOutcome::kNext;
      state_ = kStateStreamClosed;
      report(kEventStreamClosed, {});
      return FrameOutcome::kStop;
    case PLMAnyTLSCommand::kAlert:
      state_ = kStateFailed;
      report(kEventSessionFailed, frame.data);
      return FrameOutcome::kStop;
    case PLMAnyTLSCommand::kUpdatePaddingScheme:
      takeServerPaddingScheme(frame.data);
      return FrameOutcome::kNext;
    case PLMAnyTLSCommand::kStreamOpenAnswer:
      if (!currentStream) return FrameOutcome::kNext;
      if (frame.data.empty()) {
        report(kEventStreamOpen, {});
        return FrameOutcome::kNext;
      }
      state_ = kStateStreamClosed;
      report(kEventStreamClosed, {});
      return FrameOutcome::kStop;
    case PLMAnyTLSCommand::kHeartbeatRequest: {
      const auto answer = PLMAnyTLSFrame::frame(PLMAnyTLSCommand::kHeartbeatResponse, frame.streamID);
      report(kEventSendBack, *answer);
      return FrameOutcome::kNext;
    }
    case PLMAnyTLSCommand::kServerSettings:
      if (!frame.data.empty()) report(kEventServerSettings, frame.data);
      return FrameOutcome::kNext;
    default:
      fail(error, PLMAnyTLSError::kInvalidFrame,
           "Unknown AnyTLS command " + std::to_string(frame.command) + " from the server");
      report(kEventSessionFailed, {});
      return FrameOutcome::kUnknownCommand;
  }
}

void PLMAnyTLSSession::takeServerPaddingScheme(std::span<const uint8_t> data) {
  if (data.empty()) return;
  const PLMData digest = PLMEncryptor::MD5WithData(data);
  if (std::equal(digest.begin(), digest.end(), paddingScheme_->md5().begin(), paddingScheme_->md5().end())) return;
  PLMError parseError;
  if (auto scheme = PLMAnyTLSPaddingScheme::schemeWithRawData(data, &parseError)) {
    // Later sessions for this server use it; this one keeps the scheme it announced.
    setPaddingScheme(std::move(scheme), serverTag_);
  } else {
    PLMLogWarning("[PLMAnyTLSSession] Ignored a padding scheme from server <{}>: {}", serverTag_, parseError.message);
  }
}

bool PLMAnyTLSSession::keepUnreadInbound(bool buffered, std::span<const uint8_t> input, size_t at, PLMError* error) {
  // What was not taken (a cut frame, frames behind a stop) waits for the next call.
  if (buffered) {
    inboundBuffer_.removeFront(at);
  } else if (at < input.size() && !inboundBuffer_.appendData(input.subspan(at))) {
    fail(error, PLMAnyTLSError::kOutOfMemory, "No memory for AnyTLS data");
    return false;
  }
  return true;
}
