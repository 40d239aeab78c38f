// plm-tcpip-relay: the stack behind a TUN device, relaying every accepted connection to
// a server. A test harness, kept small: one thread, one epoll loop.
//
//   plm-tcpip-relay <tun-name> <server-address> [drop-every [copy-every]]
//
// Opens (creates) the TUN device, prints "ready <name>" and serves until SIGTERM or
// SIGINT; the caller gives the device its address, MTU and routes. A connection the
// device opens to any address and port P is relayed to <server-address>:P. Device data
// is taken into the socket before the device's window is reopened, and server data is
// read only while the connection's send buffer has room, so each side paces the other.
// With drop-every N, every Nth datagram from the device that carries TCP data is lost
// on the way in, as a congested link would lose it (0: none); with copy-every M, every
// Mth such datagram that is not lost reaches the stack twice, as a link that duplicates
// would bring it, and so does one that carries the FIN with its data (its copy comes
// after the end of the stream). On exit it prints one line of counters.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/PLMTunDevice.h"
#include "tunnel/tcpip/PLMTCPIPStack.h"

namespace {

volatile sig_atomic_t gStop = 0;

struct Relay {
  tcp_pcb* pcb = nullptr;
  int fd = -1;
  bool connected = false;
  std::deque<pbuf*> up;  // device bytes not yet written to the server
  size_t upOffset = 0;
  bool deviceEnded = false;
  bool upShut = false;
  bool readingPaused = false;
  bool writeWanted = false;
  bool dead = false;
};

struct Counters {
  unsigned long packetsIn = 0, packetsOut = 0, outputDrops = 0, accepted = 0, failed = 0, lost = 0, copied = 0;
} gCount;
unsigned long gDropEvery = 0;
unsigned long gCopyEvery = 0;
unsigned long gDataPackets = 0;

std::unique_ptr<PLMTunDevice> gTun;
in_addr gServer;
int gEpoll = -1;
std::unordered_set<Relay*> gRelays;
std::vector<Relay*> gDirty;  // device data waiting to be written to the server
std::vector<uint8_t> gReadBuffer(65535);

uint32_t nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

void updateInterest(Relay* r) {
  epoll_event ev{};
  ev.events = uint32_t(EPOLLRDHUP) | (r->readingPaused ? 0u : uint32_t(EPOLLIN)) |
              ((r->writeWanted || !r->connected) ? uint32_t(EPOLLOUT) : 0u);
  ev.data.ptr = r;
  epoll_ctl(gEpoll, EPOLL_CTL_MOD, r->fd, &ev);
}

// Ends the relay: the connection (if still ours) is let go of and closed, or aborted.
void finish(Relay* r, bool abort) {
  if (r->dead) return;
  r->dead = true;
  if (r->pcb) {
    tcp_pcb* pcb = r->pcb;
    r->pcb = nullptr;
    tcp_arg(pcb, nullptr);
    tcp_sent(pcb, nullptr);
    tcp_err(pcb, nullptr);
    if (abort || tcp_close(pcb) != ERR_OK) tcp_abort(pcb);
  }
  for (pbuf* p : r->up) pbuf_free(p);
  r->up.clear();
  if (r->fd >= 0) {
    epoll_ctl(gEpoll, EPOLL_CTL_DEL, r->fd, nullptr);
    close(r->fd);
    r->fd = -1;
  }
}

// Writes queued device bytes to the server; the window reopens by what was written.
void flushUp(Relay* r) {
  if (r->dead || !r->connected) return;
  while (!r->up.empty()) {
    iovec pieces[64];
    int count = 0;
    size_t skip = r->upOffset;
    for (pbuf* p : r->up) {
      for (pbuf* q = p; q && count < 64; q = q->next) {
        if (skip >= q->len) {
          skip -= q->len;
          continue;
        }
        pieces[count++] = {static_cast<uint8_t*>(q->payload) + skip, size_t(q->len - skip)};
        skip = 0;
      }
      if (count == 64) break;
    }
    const ssize_t n = writev(r->fd, pieces, count);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        r->writeWanted = true;
        updateInterest(r);
        return;
      }
      finish(r, true);
      return;
    }
    size_t written = size_t(n) + r->upOffset;
    size_t taken = 0;
    while (!r->up.empty() && written >= r->up.front()->tot_len) {
      pbuf* p = r->up.front();
      written -= p->tot_len;
      taken += p->tot_len;
      r->up.pop_front();
      pbuf_free(p);
    }
    r->upOffset = written;
    // One reopening per write, so that one window update announces it.
    for (; r->pcb && taken > 0; taken -= std::min<size_t>(taken, 0xFFFF))
      tcp_recved(r->pcb, uint16_t(std::min<size_t>(taken, 0xFFFF)));
  }
  if (r->writeWanted) {
    r->writeWanted = false;
    updateInterest(r);
  }
  if (r->deviceEnded && !r->upShut) {
    shutdown(r->fd, SHUT_WR);
    r->upShut = true;
  }
}

// Reads server bytes while the connection's send buffer has room.
void pumpDown(Relay* r) {
  if (r->dead || !r->pcb || !r->connected) return;
  bool ended = false;
  while (tcp_sndbuf(r->pcb) > 0) {
    const size_t room = std::min<size_t>(tcp_sndbuf(r->pcb), gReadBuffer.size());
    const ssize_t n = read(r->fd, gReadBuffer.data(), room);
    if (n > 0) {
      if (tcp_write(r->pcb, gReadBuffer.data(), uint16_t(n), TCP_WRITE_FLAG_COPY) != ERR_OK) {
        finish(r, true);
        return;
      }
      continue;
    }
    if (n == 0)
      ended = true;
    else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      finish(r, true);
      return;
    }
    break;
  }
  if (tcp_output(r->pcb) != ERR_OK) {
    finish(r, true);
    return;
  }
  if (ended) {
    finish(r, false);  // a FIN after what is queued
    return;
  }
  const bool full = tcp_sndbuf(r->pcb) == 0;
  if (full != r->readingPaused) {
    r->readingPaused = full;
    updateInterest(r);
  }
}

err_t detachedReceive(void*, tcp_pcb* pcb, pbuf* p, err_t) {
  if (p) {
    tcp_recved(pcb, p->tot_len);
    pbuf_free(p);
  }
  return ERR_OK;
}

err_t onReceive(void* arg, tcp_pcb* pcb, pbuf* p, err_t) {
  Relay* r = static_cast<Relay*>(arg);
  if (r == nullptr || r->dead) return detachedReceive(nullptr, pcb, p, ERR_OK);
  if (p == nullptr)
    r->deviceEnded = true;
  else
    r->up.push_back(p);
  gDirty.push_back(r);
  return ERR_OK;
}

err_t onSent(void* arg, tcp_pcb*, uint16_t) {
  Relay* r = static_cast<Relay*>(arg);
  if (r && r->readingPaused) {
    r->readingPaused = false;
    updateInterest(r);
  }
  return ERR_OK;
}

void onError(void* arg, err_t) {
  Relay* r = static_cast<Relay*>(arg);
  if (r == nullptr) return;
  r->pcb = nullptr;  // already gone
  finish(r, false);
}

err_t onAccept(void*, tcp_pcb* pcb, err_t) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return ERR_MEM;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = gServer;
  to.sin_port = htons(pcb->local_port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0 && errno != EINPROGRESS) {
    close(fd);
    gCount.failed++;
    return ERR_RST;
  }
  Relay* r = new Relay();
  r->pcb = pcb;
  r->fd = fd;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
  ev.data.ptr = r;
  epoll_ctl(gEpoll, EPOLL_CTL_ADD, fd, &ev);
  gRelays.insert(r);
  tcp_arg(pcb, r);
  tcp_recv(pcb, onReceive);
  tcp_sent(pcb, onSent);
  tcp_err(pcb, onError);
  tcp_nagle_disable(pcb);
  gCount.accepted++;
  return ERR_OK;
}

err_t onOutput(netif*, pbuf* p, const ip_addr_t*) {
  iovec pieces[32];
  int count = 0;
  for (pbuf* q = p; q && count < 32; q = q->next) pieces[count++] = {q->payload, q->len};
  if (gTun->writePacket(std::span<const iovec>(pieces, size_t(count))))
    gCount.packetsOut++;
  else
    gCount.outputDrops++;  // retransmission makes it good
  return ERR_OK;
}

void onPacket(std::span<const uint8_t> packet) {
  gCount.packetsIn++;
  if (packet.size() > 65535) return;
  int copies = 1;
  if ((gDropEvery > 0 || gCopyEvery > 0) && packet.size() >= 40 && packet[9] == IPPROTO_TCP) {
    const size_t ipHeader = size_t(packet[0] & 0x0F) * 4;
    const size_t tcpHeader = packet.size() > ipHeader + 12 ? size_t(packet[ipHeader + 12] >> 4) * 4 : 0;
    if (tcpHeader > 0 && packet.size() > ipHeader + tcpHeader) {
      ++gDataPackets;
      if (gDropEvery > 0 && gDataPackets % gDropEvery == 0) {
        gCount.lost++;
        return;
      }
      const bool fin = (packet[ipHeader + 13] & 0x01) != 0;
      if (gCopyEvery > 0 && (gDataPackets % gCopyEvery == 0 || fin)) {
        gCount.copied++;
        copies = 2;
      }
    }
  }
  for (int i = 0; i < copies; i++) {
    pbuf* p = pbuf_alloc(PBUF_RAW, uint16_t(packet.size()), PBUF_POOL);
    if (p == nullptr) return;
    pbuf_take(p, packet.data(), uint16_t(packet.size()));
    netif_list->input(p, netif_list);
  }
}

void onSocketEvent(Relay* r, uint32_t events) {
  if (r->dead) return;
  if (!r->connected && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
    int error = 0;
    socklen_t len = sizeof error;
    getsockopt(r->fd, SOL_SOCKET, SO_ERROR, &error, &len);
    if (error != 0) {
      gCount.failed++;
      finish(r, true);
      return;
    }
    r->connected = true;
    updateInterest(r);
    flushUp(r);
  }
  if (events & EPOLLOUT) flushUp(r);
  if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) pumpDown(r);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5 || inet_pton(AF_INET, argv[2], &gServer) != 1) {
    std::fprintf(stderr, "usage: %s <tun-name> <server-address> [drop-every [copy-every]]\n", argv[0]);
    return 2;
  }
  if (argc >= 4) gDropEvery = std::strtoul(argv[3], nullptr, 10);
  if (argc == 5) gCopyEvery = std::strtoul(argv[4], nullptr, 10);
  PLMError error;
  gTun = PLMTunDevice::open(argv[1], &error);
  if (!gTun) {
    std::fprintf(stderr, "%s\n", error.message.c_str());
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  struct sigaction stop {};
  stop.sa_handler = [](int) { gStop = 1; };
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);

  gEpoll = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;  // the TUN device
  epoll_ctl(gEpoll, EPOLL_CTL_ADD, gTun->descriptor(), &ev);

  lwip_init();
  netif_list->output = onOutput;
  tcp_pcb* pcb = tcp_new();
  tcp_bind(pcb, nullptr, 0);
  tcp_pcb_listen* listener = tcp_listen_with_backlog(pcb, 64);
  tcp_accept(listener, onAccept);
  sys_restart_timeouts();
  uint32_t nextTick = nowMs() + 250;

  std::printf("ready %s\n", gTun->name().c_str());
  std::fflush(stdout);

  epoll_event events[64];
  while (!gStop) {
    const int32_t wait = int32_t(nextTick - nowMs());
    const int n = epoll_wait(gEpoll, events, 64, wait > 0 ? wait : 0);
    for (int i = 0; i < n; i++) {
      if (events[i].data.ptr == nullptr) {
        gTun->readPackets(256, onPacket);
      } else {
        onSocketEvent(static_cast<Relay*>(events[i].data.ptr), events[i].events);
      }
    }
    // Device data of this round goes to the servers in one pass.
    std::vector<Relay*> dirty;
    dirty.swap(gDirty);
    for (Relay* r : dirty) flushUp(r);
    if (int32_t(nowMs() - nextTick) >= 0) {
      sys_check_timeouts();
      nextTick += 250;
      if (int32_t(nowMs() - nextTick) > 1000) nextTick = nowMs() + 250;
    }
    for (auto it = gRelays.begin(); it != gRelays.end();) {
      if ((*it)->dead) {
        delete *it;
        it = gRelays.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Relay* r : gRelays) {
    finish(r, true);
    delete r;
  }
  gRelays.clear();
  lwip_deinit();
  std::printf("packets-in %lu packets-out %lu output-drops %lu accepted %lu failed %lu lost %lu copied %lu\n",
              gCount.packetsIn, gCount.packetsOut, gCount.outputDrops, gCount.accepted, gCount.failed, gCount.lost,
              gCount.copied);
  return 0;
}
