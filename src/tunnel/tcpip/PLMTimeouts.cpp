#include "tunnel/tcpip/PLMTimeouts.h"

#include <time.h>

#include "tunnel/tcpip/PLMPbuf.h"
#include "tunnel/tcpip/PLMTCPIPAssert.h"
#include "tunnel/tcpip/PLMTCPPrivate.h"

namespace {

struct sys_timeo {
  sys_timeo* next;
  uint32_t time;
  sys_timeout_handler handler;
  void* arg;
};

thread_local sys_timeo* gNext = nullptr;
thread_local uint32_t gTimeBase = 0;
uint32_t (*gClock)() = nullptr;
thread_local bool gTcpTimerArmed = false;

uint32_t monotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

bool tcpNeedsTimer() {
  return tcp_active_pcbs != nullptr || tcp_tw_pcbs != nullptr;
}

void tcpTimer(void*) {
  tcp_tmr();
  if (tcpNeedsTimer()) {
    if (!sys_timeout(tcpip::kTimerIntervalMs, tcpTimer, nullptr)) gTcpTimerArmed = false;
  } else {
    gTcpTimerArmed = false;
  }
}

}  // namespace

uint32_t sys_now() {
  return gClock ? gClock() : monotonicMs();
}

void plm_lwip_set_clock(uint32_t (*now_ms)()) {
  gClock = now_ms;
}

void sys_timeouts_init() {
  gTimeBase = sys_now();
}

void sys_restart_timeouts() {
  PLM_TCPIP_ON_OWNER();
  gTimeBase = sys_now();
}

bool sys_timeout(uint32_t msecs, sys_timeout_handler handler, void* arg) {
  sys_timeo* record = static_cast<sys_timeo*>(plm_lwip_mem_inner_malloc(sizeof(sys_timeo)));
  if (record == nullptr) return false;
  // The list's times count from the base, which moves only when a timeout fires: with
  // nothing pending it is as old as the last one, and a timeout counted from there would
  // be due at once (after an idle minute the first connection's timer would run that
  // minute's ticks before its handshake's ACK is read).
  const uint32_t now = sys_now();
  if (gNext == nullptr) gTimeBase = now;
  record->next = nullptr;
  record->time = msecs + (now - gTimeBase);
  record->handler = handler;
  record->arg = arg;
  if (gNext == nullptr) {
    gNext = record;
    return true;
  }
  msecs = record->time;
  if (gNext->time > msecs) {
    gNext->time -= msecs;
    record->next = gNext;
    gNext = record;
    return true;
  }
  for (sys_timeo* t = gNext; t != nullptr; t = t->next) {
    record->time -= t->time;
    if (t->next == nullptr || t->next->time > record->time) {
      if (t->next != nullptr) t->next->time -= record->time;
      record->next = t->next;
      t->next = record;
      break;
    }
  }
  return true;
}

void sys_check_timeouts() {
  PLM_TCPIP_ON_OWNER();
  PLMTCPIPBusyScope busy(__func__);
  const uint32_t now = sys_now();
  uint32_t elapsed = now - gTimeBase;
  while (gNext != nullptr && gNext->time <= elapsed) {
    sys_timeo* due = gNext;
    gTimeBase = now;
    elapsed -= due->time;
    gNext = due->next;
    const sys_timeout_handler handler = due->handler;
    void* arg = due->arg;
    plm_lwip_mem_inner_free(due);
    handler(arg);
  }
  // A timer that could not get its record is armed again as soon as memory allows.
  if (!gTcpTimerArmed) tcp_timer_needed();
}

void tcp_timer_needed() {
  if (gTcpTimerArmed || !tcpNeedsTimer()) return;
  gTcpTimerArmed = sys_timeout(tcpip::kTimerIntervalMs, tcpTimer, nullptr);
}

void sys_timeouts_deinit() {
  while (gNext != nullptr) {
    sys_timeo* next = gNext->next;
    plm_lwip_mem_inner_free(gNext);
    gNext = next;
  }
  gTcpTimerArmed = false;
  gTimeBase = 0;
}
