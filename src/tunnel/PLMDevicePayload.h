#pragma once
// A large TCP payload the device read straight into a byte block of its own, the
// headers read into a buffer before it: a flow takes the block as its payload instead of
// copying the bytes out of the stack's buffers.
#include <cstdint>

#include "platform/PLMValue.h"
#include "tunnel/tcpip/PLMPbuf.h"

struct PLMDevicePayload {
  pbuf_custom custom;
  PLMData bytes;

  // A buffer over the first `length` bytes of `bytes` (which it keeps), or nullptr (the
  // block is dropped).
  static pbuf* make(PLMData bytes, uint16_t length);
  // Moves a segment's bytes into `into` when the chain holds them in one block of this
  // kind, from its start, at least half filled, with nothing else referring to the chain.
  // The chain is left to free as it is.
  static bool take(pbuf* segment, PLMData& into);
  static bool takeable(const pbuf* segment);
  // How many blocks the segment buffers of this thread hold (for tests).
  static uint64_t aliveOnThisThread();

 private:
  static PLMDevicePayload* holding(const pbuf* segment);
  static void release(pbuf* p);
};
