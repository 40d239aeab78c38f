#pragma once
// The time-out list that drives the TCP timer. Records sit in a delta list: each
// one's time counts from the record before it, the first from the time base.
// Everything runs on the stack's queue; the user calls sys_check_timeouts every
// 250 ms and restarts the time base at set-up and after the machine slept.
#include <cstdint>

using sys_timeout_handler = void (*)(void* arg);

// Monotonic milliseconds (wrapping at 32 bits).
uint32_t sys_now();
// Replaces the clock (tests run the stack on simulated time); nullptr restores the
// monotonic clock.
void plm_lwip_set_clock(uint32_t (*now_ms)());

void sys_timeouts_init();
void sys_restart_timeouts();
// Adds a record due `msecs` after the time base, behind every record due at the same
// time or earlier. False when no record could be allocated.
bool sys_timeout(uint32_t msecs, sys_timeout_handler handler, void* arg);
// Runs every record that is due, in order.
void sys_check_timeouts();
// Arms the 250 ms TCP timer when it is not armed and a connection needs it.
void tcp_timer_needed();
// Releases every record (tests start over with a fresh stack).
void sys_timeouts_deinit();
