#pragma once
// The engine's own TCP/IPv4 stack: it terminates every TCP connection the device
// opens, to any address and port, and hands each accepted connection to its user (the
// engine's TCP stack class). Include this header for the whole interface.
//
// Contract
// - One stack per thread, single-threaded: its state (lists, timers, the segment
//   under work) is the thread's own, so a process may run one stack on each of several
//   loop queues. lwip_init binds the stack to the queue it runs on (a loop queue, or a
//   serial queue used only through `sync`; called outside any queue, to the calling
//   thread); every entry point below checks that it runs there and stops the process
//   otherwise, also on a thread without a stack while another thread has one. The
//   allocator pair is the process's, shared by every stack.
// - Set-up, in this order: plm_lwip_set_mem_callback (the allocator pair; before
//   lwip_init), lwip_init, replace netif_list->output with the user's output
//   function, then tcp_new, tcp_bind(any, 0), tcp_listen_with_backlog, and on the
//   listener tcp_accept, tcp_syn_rcvd_timout, tcp_syn_rcvd_check; finally
//   sys_restart_timeouts and a repeating 250 ms timer that calls sys_check_timeouts;
//   optionally tcp_set_fine_timer, a one-shot that calls tcp_fine_tmr (probes, time-outs
//   on time).
// - Input: every IPv4 packet of the device goes in as one chain through
//   netif_list->input (ip_input), which always takes the chain. Output: the output
//   function gets every datagram the stack sends, synchronously, and keeps nothing.
// - Hooks run synchronously from inside ip_input and sys_check_timeouts. A hook may
//   call tcp_write, tcp_output, tcp_recved, tcp_close and tcp_abort on any connection,
//   including its own: a connection closed or aborted inside one of its own hooks is
//   released only after that hook has returned, and the stack touches it no more. A
//   hook that aborts its own connection answers ERR_ABRT. tcp_output on the
//   connection whose input is being processed waits for the end of that processing.
//   Hooks must not call ip_input or sys_check_timeouts (the stack stops the process).
// - The error hook runs after the block is gone: the block pointer must not be used
//   again. tcp_close and tcp_abort hand the block to the stack, which may release it at
//   once (a close with unread data in CLOSE-WAIT does): the user clears its argument
//   and hooks first (or leaves only hooks that cope with a null argument) and never
//   uses the pointer afterwards. A close that answers ERR_MEM changed nothing.
// - Connections: SYN -> admission hook -> SYN-RCVD (20 s limit; the SYN-ACK is sent again after 3 and 9 s) -> accept
// hook at the
//   handshake's ACK -> ESTABLISHED. MSS 4024; 524,288-byte windows with window scale 6
//   when the peer offers scaling (else 65,535); out-of-order segments are answered
//   and dropped. Segments to 198.19.0.1, and to 198.19.0.3 but on port 53, get no answer.
#include "tunnel/tcpip/PLMIPv4.h"
#include "tunnel/tcpip/PLMInetChecksum.h"
#include "tunnel/tcpip/PLMNetif.h"
#include "tunnel/tcpip/PLMPbuf.h"
#include "tunnel/tcpip/PLMTCP.h"
#include "tunnel/tcpip/PLMTCPIPTypes.h"
#include "tunnel/tcpip/PLMTimeouts.h"

// Creates the interface, prepares TCP and starts the time base; binds the stack to
// the caller's queue (or thread).
void lwip_init();
// Releases every connection, listener and time-out without calling hooks and unbinds
// the stack (tests start over with a fresh one).
void lwip_deinit();
