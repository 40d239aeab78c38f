#pragma once
// Values shared by every layer of the TCP/IPv4 stack: the error codes, the address
// record and the stack's fixed configuration.
#include <cstdint>

// Results of the stack's operations and hooks.
using err_t = int8_t;
enum : err_t {
  ERR_OK = 0,
  ERR_MEM = -1,    // out of memory; also a full send buffer or send queue
  ERR_BUF = -2,    // no room for a header, or no free local port
  ERR_USE = -8,    // address and port already in use
  ERR_ABRT = -10,  // aborted: the control block has been freed
  ERR_RST = -11,   // reset by the peer (as an admission result: refuse with a reset)
  ERR_CLSD = -12,  // connection closed (as an admission result: drop in silence)
  ERR_CONN = -13,  // not connected: the state does not allow sending
  ERR_ARG = -14,   // illegal argument
};

// An IPv4 address in network byte order.
struct ip_addr_t {
  uint32_t addr;
};

namespace tcpip {

// Maximum segment size: sent in our MSS option and the cap for the peer's.
inline constexpr uint16_t kMss = 4024;
// Send MSS until the peer's option is seen.
inline constexpr uint16_t kDefaultSendMss = 536;
// Full receive window with window scaling agreed, and without.
inline constexpr uint32_t kWindowScaled = 0x100000;
inline constexpr uint32_t kWindowUnscaled = 0xFFFF;
inline constexpr uint8_t kOwnWindowScale = 6;
// The most a scaled window grows to when the user opens it beyond the full window
// (tcp_recved): the largest our scale shows.
inline constexpr uint32_t kWindowScaledMost = 0xFFFFu << kOwnWindowScale;
inline constexpr uint8_t kMaxPeerWindowScale = 14;
// Segments a connection keeps beyond a hole: a whole window of the largest segments, as
// a loaded host brings a hole's resend behind the sender's whole flight (at 128, half
// of it was refused, each costing a resend). Their bytes lie inside the receive window;
// the cap bounds what small segments (or large reads cut down) hold on to.
inline constexpr uint16_t kOutOfOrderMaxSegments = uint16_t(kWindowScaled / kMss + 1);
// Send buffer a connection starts with, and the most it grows to as its congestion
// window grows (the buffer bounds the bytes in flight: 512 KiB per 100 ms is 5 MB/s,
// and per millisecond 4 Gbit/s).
inline constexpr uint32_t kSendBuffer = 0x80000;
inline constexpr uint32_t kSendBufferMost = 0x400000;
// Limit on the buffers held by a connection's send queues.
inline constexpr uint16_t kSendQueueLength = 0xFFFC;
// A window growth of this much is announced at once, once the peer sees at most half
// the full window open (before that the growth waits for the next ACK).
inline constexpr uint32_t kWindowUpdateThreshold = 4 * kMss;
// Spare room allocated after copied data for later appends (only with Nagle on or
// the more-data flag).
inline constexpr uint16_t kOversize = kMss;
inline constexpr uint8_t kTimeToLive = 255;
// Timer tick; the slow timer runs every second tick.
inline constexpr uint32_t kTimerIntervalMs = 250;
inline constexpr uint32_t kSlowIntervalMs = 500;
// Retransmission time-out (ms): before the first round-trip sample (the SYN-ACK's),
// its floor and its ceiling. The device answers within microseconds, so the floor, not
// the estimate, sets the time-out; 200 ms is what Linux uses on every path. The timer
// is looked at on every 250 ms tick, and on time by the owner's fine timer when it
// gives the stack one.
inline constexpr uint32_t kInitialRtoMs = 3000;
inline constexpr uint32_t kMinRtoMs = 200;
inline constexpr uint32_t kMaxRtoMs = 120000;
inline constexpr uint8_t kMaxRetransmissions = 12;
// Tail-loss probe (needs the owner's fine timer): twice the smoothed round trip or the
// round trip and four times its variation, whichever is longer (RFC 8985), plus the
// peer's worst delayed ACK when what is in flight is one segment of the peer's size or
// less (two or more it ACKs at once). 1 s before any sample. The floor is two ticks of
// the millisecond clock, so that a whole one passes: a client a fraction of a
// millisecond away lost a flight's last ACK 30 times a second, and at a 10 ms floor
// each cost that. Where the engine's loop turns or the host's steal hold ACKs back,
// the probes the peer reports as received twice raise it: each doubles a connection's
// floor, up to kMostProbeFloorSteps doublings (64 ms, before the 200 ms time-out); a
// probe that was needed brings it back.
inline constexpr uint32_t kMinProbeMs = 2;
inline constexpr uint8_t kMostProbeFloorSteps = 5;
inline constexpr uint32_t kDelayedAckAllowanceMs = 200;
inline constexpr uint32_t kProbeBeforeSampleMs = 1000;
// Probes of one episode before the time-out takes over: a second one when the first or
// its answer was lost (the device's queue drops what it cannot hold, each way).
inline constexpr uint8_t kProbesPerEpisode = 2;
inline constexpr uint8_t kMaxSynRetransmissions = 6;
// Time-outs in slow ticks: a connection is removed once inactive for more than this.
// A half-open connection lives long enough for its SYN-ACK to be sent again twice: an
// engine that reads a burst of handshakes late (hundreds of connections on a busy
// machine), or a handshake ACK lost on the way, must not turn into a reset once the
// client, already connected, sends its request.
inline constexpr uint32_t kSynReceivedTimeout = 20000 / kSlowIntervalMs;
inline constexpr uint32_t kFinWait2Timeout = 2000 / kSlowIntervalMs;
inline constexpr uint32_t kTimeWaitTimeout = 2 * 60000 / kSlowIntervalMs;
// Keep-alive (only for connections with the keep-alive option).
inline constexpr uint32_t kKeepIdleMs = 7200000;
inline constexpr uint32_t kKeepIntervalMs = 75000;
inline constexpr uint8_t kKeepCount = 9;
inline constexpr uint32_t kInitialSequenceBase = 6510;
inline constexpr uint16_t kLocalPortFirst = 0xC000;
inline constexpr uint16_t kLocalPortLast = 0xFFFF;
inline constexpr uint8_t kPriorityNormal = 64;
inline constexpr uint8_t kPriorityMax = 127;
// Payload bytes of one pool buffer: a datagram of the tunnel's MTU (4064) fits one.
inline constexpr uint16_t kPoolBufferSize = 4078;
// Header room reserved before the payload, by layer. The TUN device carries bare IP
// datagrams, so no link header is ever written: without its room, a full segment's
// buffer (record, 40 bytes of headers, 4024 of payload) fits one 4 KiB page, where
// 14 bytes more spilled onto a second page of its pool block.
inline constexpr uint16_t kLinkHeaderRoom = 0;
inline constexpr uint16_t kIPHeaderLength = 20;
inline constexpr uint16_t kTCPHeaderLength = 20;

}  // namespace tcpip
