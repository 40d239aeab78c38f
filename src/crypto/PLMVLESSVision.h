#pragma once
// The codes of the VLESS vision flow, shared by the server model, the connection
// codec and the cipher toolbox's frame writer and reader.
#include <cstdint>

// A VLESS server's `vlessFlow`.
enum PLMVLESSFlow : uint32_t {
  kPLMVLESSFlowNone = 0,
  kPLMVLESSFlowVision = 1,  // "xtls-rprx-vision"
};

// One direction's vision state. A received frame's command byte carries 0, 1 or 2.
enum PLMVisionState : uint8_t {
  kPLMVisionStatePadding = 0,       // padding goes on
  kPLMVisionStatePaddingEnded = 1,  // frames end, the content flows in the clear of this layer
  kPLMVisionStateDirect = 2,        // the outer TLS is bypassed
  kPLMVisionStateNothingSent = 3,   // the first frame still carries the UUID
};
