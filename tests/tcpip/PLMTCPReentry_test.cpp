// Closing and aborting from inside the stack's own hooks. The block of a connection
// closed or aborted inside one of its own hooks is released after the hook returned;
// nothing touches it afterwards (AddressSanitizer reports any use), no further hook
// runs for it, and the fixture's allocator proves that nothing leaks.
#include "TcpipTestSupport.h"

using namespace tcpiptest;

namespace {

enum class Action { Close, AbortAnswered, AbortUnanswered };
const char* nameOf(Action a) {
  return a == Action::Close ? "close" : a == Action::AbortAnswered ? "abort (ERR_ABRT)" : "abort (ERR_OK)";
}

// Runs the action on the hook's own connection and answers what the hook returns.
err_t act(Action a, tcp_pcb* pcb) {
  switch (a) {
    case Action::Close:
      tcp_close(pcb);
      return ERR_OK;
    case Action::AbortAnswered:
      tcp_abort(pcb);
      return ERR_ABRT;
    case Action::AbortUnanswered:
      tcp_abort(pcb);  // and, against the contract, claims success
      return ERR_OK;
  }
  return ERR_OK;
}

class Reentry : public StackTest {
 protected:
  // Counts every hook call for the connection after the action ran.
  void watch(Conn* conn, bool* acted, int* callsAfter) {
    auto recv = conn->onRecv;
    conn->onRecv = [=](Conn& self, pbuf* p) -> err_t {
      if (*acted) ++*callsAfter;
      return recv ? recv(self, p) : recvHook(&self, self.pcb, p, ERR_OK);
    };
    auto sent = conn->onSent;
    conn->onSent = [=](Conn& self, uint16_t n) -> err_t {
      if (*acted) ++*callsAfter;
      return sent ? sent(self, n) : err_t(ERR_OK);
    };
  }
};

TEST_F(Reentry, InsideTheReceiveHook) {
  struct Case {
    Action action;
    uint8_t flags;  // of the segment that carries the data
    bool consume;
    uint8_t expectFlags;  // what the device sees
  } cases[] = {
      {Action::Close, ACK | PSH, true, FIN},
      {Action::Close, ACK | PSH, false, RST},
      {Action::Close, ACK | FIN, false, RST},  // CLOSE-WAIT with unread data: the delayed free
      // The FIN's sequence number is given back only after the data hook: closing
      // inside it still counts as unread.
      {Action::Close, ACK | FIN, true, RST},
      {Action::AbortAnswered, ACK | PSH, true, RST},
      {Action::AbortAnswered, ACK | FIN, false, RST},
      {Action::AbortUnanswered, ACK | PSH, false, RST},
      {Action::AbortUnanswered, ACK | FIN, true, RST},
  };
  uint16_t port = 41000;
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(nameOf(k.action)) + " flags " + std::to_string(k.flags) +
                 (k.consume ? " consumed" : " unread"));
    Client c = client("203.0.113.9", 8443, port++);
    Conn* conn = connect(c);
    ASSERT_NE(conn, nullptr);
    bool acted = false;
    int callsAfter = 0;
    conn->onRecv = [&, k](Conn& self, pbuf* p) -> err_t {
      if (acted) {
        ++callsAfter;
        if (p) pbuf_free(p);
        return ERR_OK;
      }
      if (p == nullptr) return ERR_OK;
      const uint16_t n = p->tot_len;
      pbuf_free(p);
      if (k.consume) tcp_recved(self.pcb, n);
      acted = true;
      tcp_pcb* pcb = self.pcb;
      tcp_arg(pcb, nullptr);  // the user lets go of the block first, as the engine does
      self.pcb = nullptr;
      return act(k.action, pcb);
    };
    send(c, bytes("payload"), k.flags);
    EXPECT_TRUE(acted);
    EXPECT_EQ(callsAfter, 0);
    EXPECT_EQ(conn->errorCalls, 0);
    auto out = take();
    bool sawExpected = false;
    for (const auto& s : out) sawExpected |= s.has(k.expectFlags);
    EXPECT_TRUE(sawExpected);
    tick(4);  // nothing of the block is touched by the timers either
    for (const auto& s : take()) EXPECT_FALSE(s.has(RST)) << "a second reset";
  }
}

TEST_F(Reentry, InsideTheSentHookBeforeTheDataOfTheSameSegment) {
  for (Action action : {Action::Close, Action::AbortAnswered, Action::AbortUnanswered}) {
    SCOPED_TRACE(nameOf(action));
    Client c = client("203.0.113.9", 8443, uint16_t(41000 + int(action)));
    Conn* conn = connect(c);
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(tcp_write(conn->pcb, "request", 7, TCP_WRITE_FLAG_COPY), ERR_OK);
    tcp_output(conn->pcb);
    auto out = take();
    bool acted = false;
    int callsAfter = 0;
    watch(conn, &acted, &callsAfter);
    conn->onSent = [&, action](Conn& self, uint16_t) -> err_t {
      if (acted) {
        ++callsAfter;
        return ERR_OK;
      }
      acted = true;
      tcp_pcb* pcb = self.pcb;
      self.pcb = nullptr;
      tcp_arg(pcb, nullptr);
      return act(action, pcb);
    };
    // One segment acknowledges our data and carries data and a FIN.
    c.rcvNxt = out[0].seq + 7;
    send(c, bytes("answer"), ACK | PSH | FIN);
    EXPECT_TRUE(acted);
    EXPECT_EQ(callsAfter, 0);
    EXPECT_TRUE(conn->received.empty());
    EXPECT_FALSE(conn->eof);
    take();
  }
}

TEST_F(Reentry, InsideTheAcceptHook) {
  for (Action action : {Action::Close, Action::AbortAnswered, Action::AbortUnanswered}) {
    SCOPED_TRACE(nameOf(action));
    onAccept = [action](tcp_pcb* pcb) { return act(action, pcb); };
    Client c = client("203.0.113.9", 8443, uint16_t(41000 + int(action)));
    feed(c.seg(SYN));
    auto sa = take();
    ASSERT_EQ(sa.size(), 1u);
    c.sndNxt = c.iss + 1;
    c.rcvNxt = sa[0].seq + 1;
    const size_t activeBefore = activeCount();
    send(c, bytes("early data"));  // the handshake's ACK carries data
    auto out = take();
    ASSERT_FALSE(out.empty());
    if (action == Action::Close) {
      // The default receiver takes the data; the FIN follows.
      EXPECT_TRUE(out.back().has(FIN | ACK)) << int(out.back().flags);
      EXPECT_EQ(out.back().ack, c.sndNxt);
      EXPECT_EQ(activeCount(), activeBefore);
    } else {
      EXPECT_TRUE(out[0].has(RST));
      EXPECT_EQ(activeCount(), activeBefore - 1);
    }
  }
}

TEST_F(Reentry, FastTimerOfferOfRefusedDataClosesAndTheWalkGoesOn) {
  // Three connections: the middle one refuses its data, then closes when offered it
  // again; the others owe a delayed ACK that the same timer pass must still send.
  std::vector<Client> clients;
  std::vector<Conn*> list;
  for (uint16_t i = 0; i < 3; i++) {
    clients.push_back(client("203.0.113.9", 8443, uint16_t(41000 + i)));
    list.push_back(connect(clients.back()));
    ASSERT_NE(list.back(), nullptr);
  }
  for (Action action : {Action::Close, Action::AbortAnswered, Action::AbortUnanswered}) {
    SCOPED_TRACE(nameOf(action));
    Conn* middle = list[1];
    int offers = 0;
    int callsAfter = 0;
    middle->onRecv = [&, action](Conn& self, pbuf* p) -> err_t {
      if (offers++ == 0) return ERR_MEM;
      if (self.pcb == nullptr) {
        ++callsAfter;
        if (p) pbuf_free(p);
        return ERR_OK;
      }
      pbuf_free(p);
      tcp_pcb* pcb = self.pcb;
      self.pcb = nullptr;
      tcp_arg(pcb, nullptr);
      tcp_recv(pcb, nullptr);
      return act(action, pcb);
    };
    send(clients[1], bytes("refused at first"));
    send(clients[0], bytes("a"));
    send(clients[2], bytes("c"));
    take();
    tick();
    auto out = take();
    EXPECT_EQ(offers, 2);
    EXPECT_EQ(callsAfter, 0);
    int acks = 0;
    for (const auto& s : out) acks += (s.dport == 41000 || s.dport == 41002) && !s.has(RST);
    EXPECT_EQ(acks, 2) << "the walk stopped at the closed connection";
    // A new middle connection for the next round.
    clients[1] = client("203.0.113.9", 8443, uint16_t(41100 + int(action)));
    list[1] = connect(clients[1]);
    ASSERT_NE(list[1], nullptr);
  }
}

TEST_F(Reentry, ErrorHookAbortsOtherConnections) {
  std::vector<Client> clients;
  std::vector<Conn*> list;
  for (uint16_t i = 0; i < 4; i++) {
    clients.push_back(client("203.0.113.9", 8443, uint16_t(41000 + i)));
    list.push_back(connect(clients.back()));
    ASSERT_NE(list.back(), nullptr);
  }
  // A reset on the first: its error hook aborts the second.
  list[0]->onError = [&](Conn&, err_t) {
    if (list[1]->pcb) tcp_abort(list[1]->pcb);
  };
  feed(clients[0].seg(RST));
  EXPECT_EQ(list[0]->lastError, ERR_RST);
  EXPECT_EQ(list[1]->lastError, ERR_ABRT);
  // The slow timer removes the third (FIN-WAIT-2 time-out); its error hook aborts
  // the fourth while the timer walks the list.
  ASSERT_EQ(tcp_close(list[2]->pcb), ERR_OK);
  ackAll(clients[2], take());
  list[2]->onError = [&](Conn&, err_t) {
    if (list[3]->pcb) tcp_abort(list[3]->pcb);
  };
  tick(12);
  EXPECT_EQ(list[2]->errorCalls, 1);
  EXPECT_EQ(list[3]->errorCalls, 1);
  EXPECT_EQ(activeCount(), 0u);
}

TEST_F(Reentry, ReceiveHookAbortsAnotherConnection) {
  Client a = client("203.0.113.9", 8443, 41000);
  Client b = client("203.0.113.9", 8443, 41001);
  Conn* first = connect(a);
  Conn* second = connect(b);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(tcp_write(second->pcb, "pending", 7, TCP_WRITE_FLAG_COPY), ERR_OK);
  first->onRecv = [&](Conn& self, pbuf* p) -> err_t {
    if (p) {
      tcp_recved(self.pcb, p->tot_len);
      pbuf_free(p);
    }
    if (second->pcb) tcp_abort(second->pcb);
    return ERR_OK;
  };
  send(a, bytes("x"));
  EXPECT_EQ(second->lastError, ERR_ABRT);
  EXPECT_NE(first->pcb, nullptr);
  EXPECT_EQ(first->pcb->state, tcp_state::ESTABLISHED);
}

TEST_F(Reentry, SynTimeoutHookAbortsItsConnection) {
  onSynTimeout = [](tcp_pcb* pcb) { tcp_abort(pcb); };
  Client c = client();
  feed(c.seg(SYN));
  Client d = client("203.0.113.9", 8443, 41001);
  feed(d.seg(SYN));
  take();
  tick(84);  // past the 20 s limit
  EXPECT_EQ(synTimeoutCalls, 2);
  EXPECT_EQ(activeCount(), 0u);
}

TEST_F(Reentry, HooksMustNotFeedTheStackAgain) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  const auto again = build(c.seg(ACK, bytes("x")));
  conn->onRecv = [&](Conn&, pbuf* p) -> err_t {
    pbuf_free(p);
    pbuf* q = pbuf_alloc(PBUF_RAW, uint16_t(again.size()), PBUF_RAM);
    pbuf_take(q, again.data(), uint16_t(again.size()));
    ip_input(q, netif_list);
    return ERR_OK;
  };
  EXPECT_DEATH(send(c, bytes("x")), "re-entered from a hook");
}

}  // namespace
