#pragma once
// The AnyTLS reader driver shared by the libFuzzer target and the robustness test of
// the normal builds.
//
// Input layout: byte 0 chooses how the stream is cut into reads (0: one read);
// byte 1 bit 0 set: the rest is a padding-scheme text instead of frames; bits 1-7:
// the current stream id (the session starts with that stream open). Every read is
// copied into its own heap block of exactly its size, so the sanitizers catch any
// read past the bytes the session was given.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "outbound/PLMAnyTLSFrame.h"
#include "outbound/PLMAnyTLSPaddingScheme.h"
#include "outbound/PLMAnyTLSSession.h"

namespace plm::fuzz {

// A broken promise of the reader is a crash the fuzzer reports.
inline void expect(bool condition) {
  if (!condition) std::abort();
}

// The schemes servers push live in a process-wide table by server tag. The driver
// keeps to tags of its own, so a pushed scheme never reaches other sessions (or the
// tests that run in the same process), and clears them before every input, so each
// input starts from the same state.
inline constexpr const char* kFramesTag = "fuzz-frames";
inline constexpr const char* kSchemeTag = "fuzz-scheme";

inline void clearPushedSchemes() {
  PLMAnyTLSSession::setPaddingScheme(nullptr, kFramesTag);
  PLMAnyTLSSession::setPaddingScheme(nullptr, kSchemeTag);
}

inline void anytlsScheme(std::span<const uint8_t> text) {
  const auto scheme = PLMAnyTLSPaddingScheme::schemeWithRawData(text);
  if (!scheme) return;
  expect(scheme->stop() >= 1);
  for (const auto& [packet, tokens] : scheme->entries()) {
    expect(!tokens.empty());
    for (const auto& token : tokens) {
      if (token.kind == PLMAnyTLSSchemeToken::kCheck) continue;
      expect(token.min >= 1 && token.max <= PLMAnyTLSSchemeToken::kMaximumSize && token.min <= token.max);
    }
  }
  // Shape a few sends with the scheme: the chunks carry every byte once, in order,
  // followed by nothing but padding.
  PLMAnyTLSSession::setPaddingScheme(scheme, kSchemeTag);
  PLMAnyTLSSession session("fuzz", kSchemeTag, "Pellumo/fuzz");
  session.setRandomDrawForTesting([](uint32_t bound) { return std::optional<uint32_t>(bound / 2); });
  for (uint32_t packet = 0; packet < 4; packet++) {
    PLMData bytes(packet * 300, uint8_t(packet + 1));
    const PLMData original = bytes;
    PLMAnyTLSSession::Chunks chunks;
    expect(session.splitBytes(bytes, packet, chunks));
    expect(bytes.empty());
    PLMData joined;
    for (const auto& chunk : chunks) {
      expect(!chunk.empty());
      joined.insert(joined.end(), chunk.begin(), chunk.end());
    }
    expect(joined.size() >= original.size() && std::equal(original.begin(), original.end(), joined.begin()));
    for (size_t at = original.size(); at < joined.size();) {
      const auto frame = PLMAnyTLSFrame::frameAtStart(std::span<const uint8_t>(joined).subspan(at));
      expect(frame && frame->command == PLMAnyTLSCommand::kWaste);
      at += frame->frameLength();
    }
  }
}

inline void anytlsFrames(const uint8_t* data, size_t size) {
  clearPushedSchemes();
  if (size < 2) return;
  const uint8_t cut = data[0];
  const uint8_t mode = data[1];
  const uint8_t* body = data + 2;
  const size_t length = size - 2;
  if (mode & 1) {
    std::vector<uint8_t> copy(body, body + length);
    anytlsScheme(copy);
    return;
  }
  PLMAnyTLSSession session("fuzz", kFramesTag, "Pellumo/fuzz");
  session.setState(PLMAnyTLSSession::kStateStreamOpen);
  session.setStreamIndex(mode >> 1);
  const size_t step = cut == 0 ? (length == 0 ? 1 : length) : 1 + cut % 97;
  for (size_t at = 0; at < length; at += step) {
    std::vector<uint8_t> piece(body + at, body + at + std::min(step, length - at));
    bool failed = false;
    const auto payload = session.consumeInbound(piece, [&](PLMAnyTLSSession::Event event, std::span<const uint8_t> d) {
      if (event == PLMAnyTLSSession::kEventSendBack) {
        const auto frame = PLMAnyTLSFrame::frameAtStart(d);
        expect(frame && frame->command == PLMAnyTLSCommand::kHeartbeatResponse && d.size() == 7);
      }
      if (event == PLMAnyTLSSession::kEventSessionFailed) failed = true;
    });
    // A payload never outgrows the bytes given so far.
    if (payload) expect(payload->size() <= at + piece.size());
    if (!payload) {
      expect(session.state() == PLMAnyTLSSession::kStateFailed);
      return;
    }
    if (failed) expect(session.state() == PLMAnyTLSSession::kStateFailed);
    if (session.state() == PLMAnyTLSSession::kStateStreamClosed) {
      session.reuseSession();
      expect(session.buildOutboundChunks(std::vector<PLMData>{PLMData(3, 1)}).has_value());
    }
  }
}

}  // namespace plm::fuzz
