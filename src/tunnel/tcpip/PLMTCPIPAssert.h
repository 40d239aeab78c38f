#pragma once
// Programming errors inside the stack: calls in the wrong state and broken internal
// invariants. Nothing that arrives from the network may reach one of these.

// Prints "Assertion "<message>" failed at line <line> in <file>", flushes and stops.
[[noreturn]] void plm_lwip_assert_failed(const char* message, int line, const char* file);

#define PLM_TCPIP_ASSERT(message, condition)                                 \
  do {                                                                       \
    if (!(condition)) plm_lwip_assert_failed((message), __LINE__, __FILE__); \
  } while (0)

// Stops the process unless the caller runs on the queue (or, when the stack was set
// up outside any queue, on the thread) that called lwip_init.
void plm_lwip_check_owner(const char* entry);
#define PLM_TCPIP_ON_OWNER() plm_lwip_check_owner(__func__)

// Marks the stack busy while ip_input or sys_check_timeouts runs: a hook that calls
// either of them again stops the process.
class PLMTCPIPBusyScope {
 public:
  explicit PLMTCPIPBusyScope(const char* entry);
  ~PLMTCPIPBusyScope();
  PLMTCPIPBusyScope(const PLMTCPIPBusyScope&) = delete;
  PLMTCPIPBusyScope& operator=(const PLMTCPIPBusyScope&) = delete;
};
