#pragma once
// The firewall mark on every socket the engine opens towards the network. The engine's
// routing rule lets marked packets skip its own table, so its own traffic never loops
// back into the TUN. 0 (the default, and in every process but the engine) sets none.
#include <cstdint>

#include "platform/PLMError.h"

namespace PLMSocketMark {

// Set once by the engine before it opens sockets; read from any thread.
void setEngineMark(uint32_t mark);
uint32_t engineMark();

// Puts the engine's mark on fd (SO_MARK). True when no mark is set; false with the
// system's reason when the kernel refuses (it needs CAP_NET_ADMIN).
bool apply(int fd, PLMError* error = nullptr);

}  // namespace PLMSocketMark
