// Buffer chains and the time-out list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "TcpipTestSupport.h"

using namespace tcpiptest;

namespace {

std::vector<uint8_t> contents(const pbuf* p) {
  std::vector<uint8_t> out(p->tot_len);
  pbuf_copy_partial(p, out.data(), p->tot_len, 0);
  return out;
}

class Buffers : public StackTest {};

TEST_F(Buffers, AllocationByLayerAndType) {
  struct Case {
    pbuf_layer layer;
    pbuf_type type;
    uint16_t length;
    uint16_t room;  // header room before the payload
    uint8_t buffers;
  } cases[] = {
      {PBUF_TRANSPORT, PBUF_RAM, 100, 40, 1}, {PBUF_IP, PBUF_RAM, 100, 20, 1},     {PBUF_LINK, PBUF_RAM, 100, 0, 1},
      {PBUF_RAW, PBUF_RAM, 65535, 0, 1},      {PBUF_RAW, PBUF_POOL, 4078, 0, 1},   {PBUF_IP, PBUF_POOL, 4058, 20, 1},
      {PBUF_IP, PBUF_POOL, 4059, 20, 2},      {PBUF_RAW, PBUF_POOL, 65535, 0, 17},
  };
  for (const auto& k : cases) {
    pbuf* p = pbuf_alloc(k.layer, k.length, k.type);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->tot_len, k.length);
    EXPECT_EQ(pbuf_clen(p), k.buffers);
    EXPECT_EQ(p->ref, 1);
    // Exactly the layer's room can be exposed, not a byte more.
    EXPECT_EQ(pbuf_header(p, int16_t(k.room + 1)), 1);
    EXPECT_EQ(p->tot_len, k.length);
    if (k.room > 0) {
      EXPECT_EQ(pbuf_header(p, int16_t(k.room)), 0);
      EXPECT_EQ(p->tot_len, k.length + k.room);
    }
    EXPECT_EQ(pbuf_free(p), k.buffers);
  }
}

TEST_F(Buffers, TakeCopyAndPartialCopy) {
  pbuf* small = pbuf_alloc(PBUF_RAW, 64, PBUF_RAM);
  const auto data = pattern(9000);
  EXPECT_EQ(pbuf_take(small, data.data(), 100), ERR_ARG);
  EXPECT_EQ(pbuf_take(small, data.data(), 64), ERR_OK);
  EXPECT_EQ(contents(small), std::vector<uint8_t>(data.begin(), data.begin() + 64));
  pbuf* chain = pbuf_alloc(PBUF_RAW, 9000, PBUF_POOL);
  ASSERT_EQ(pbuf_take(chain, data.data(), 9000), ERR_OK);
  EXPECT_EQ(contents(chain), data);
  uint8_t piece[300];
  EXPECT_EQ(pbuf_copy_partial(chain, piece, 300, 4000), 300);  // across the first boundary
  EXPECT_EQ(0, std::memcmp(piece, data.data() + 4000, 300));
  EXPECT_EQ(pbuf_copy_partial(chain, piece, 300, 8900), 100);  // stops at the end
  EXPECT_EQ(pbuf_copy_partial(chain, piece, 0, 0), 0);
  pbuf* target = pbuf_alloc(PBUF_RAW, 9000, PBUF_RAM);
  EXPECT_EQ(pbuf_copy(target, chain), ERR_OK);
  EXPECT_EQ(contents(target), data);
  EXPECT_EQ(pbuf_copy(small, chain), ERR_ARG);
  pbuf_free(small);
  pbuf_free(chain);
  pbuf_free(target);
}

TEST_F(Buffers, ReallocCatAndReferences) {
  const auto data = pattern(10000);
  pbuf* chain = pbuf_alloc(PBUF_RAW, 10000, PBUF_POOL);
  pbuf_take(chain, data.data(), 10000);
  pbuf_realloc(chain, 5000);  // ends in the second buffer; the third goes
  EXPECT_EQ(chain->tot_len, 5000);
  EXPECT_EQ(pbuf_clen(chain), 2);
  EXPECT_EQ(chain->next->tot_len, chain->next->len);
  EXPECT_EQ(contents(chain), std::vector<uint8_t>(data.begin(), data.begin() + 5000));
  pbuf_realloc(chain, 6000);  // never grows
  EXPECT_EQ(chain->tot_len, 5000);

  pbuf* tail = pbuf_alloc(PBUF_RAW, 3, PBUF_ROM);
  static const char kText[] = "abc";
  tail->payload = const_cast<char*>(kText);
  pbuf_cat(chain, tail);
  EXPECT_EQ(chain->tot_len, 5003);
  EXPECT_EQ(chain->next->tot_len, chain->next->len + 3);
  // A second reference keeps the buffers alive through one free.
  pbuf_ref(chain);
  EXPECT_EQ(pbuf_free(chain), 0);
  EXPECT_EQ(pbuf_free(chain), 3);
}

TEST_F(Buffers, HidingAndExposingHeaders) {
  pbuf* p = pbuf_alloc(PBUF_IP, 40, PBUF_RAM);
  EXPECT_EQ(pbuf_header(p, -20), 0);
  EXPECT_EQ(p->len, 20);
  EXPECT_EQ(pbuf_header(p, 40), 0);  // 20 of room and the 20 hidden
  EXPECT_EQ(p->len, 60);
  EXPECT_EQ(pbuf_header(p, 1), 1);
  pbuf_free(p);
  pbuf* rom = pbuf_alloc(PBUF_RAW, 10, PBUF_REF);
  static uint8_t memory[10];
  rom->payload = memory;
  EXPECT_EQ(pbuf_header(rom, 1), 1);    // nothing to expose
  EXPECT_EQ(pbuf_header(rom, -11), 1);  // more than it has
  EXPECT_EQ(pbuf_header(rom, -4), 0);
  EXPECT_EQ(rom->payload, memory + 4);
  pbuf_free(rom);
}

TEST_F(Buffers, CustomBufferUsesItsReleaseFunction) {
  static int released = 0;
  struct Holder {
    pbuf_custom pc;
    uint8_t memory[100];
  };
  Holder* h = new Holder();
  h->pc.custom_free_function = [](pbuf* p) {
    released++;
    delete reinterpret_cast<Holder*>(p);
  };
  EXPECT_EQ(pbuf_alloced_custom(PBUF_TRANSPORT, 80, PBUF_REF, &h->pc, h->memory, 100), nullptr);  // 40 + 80 > 100
  pbuf* p = pbuf_alloced_custom(PBUF_IP, 80, PBUF_REF, &h->pc, h->memory, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->payload, h->memory + 20);
  EXPECT_EQ(p->flags & PBUF_FLAG_IS_CUSTOM, PBUF_FLAG_IS_CUSTOM);
  EXPECT_EQ(pbuf_free(p), 1);
  EXPECT_EQ(released, 1);
}

// A buffer over lent bytes: its front can be hidden (an acknowledged prefix) but never
// grown into memory it does not own, and the owner goes with the buffer's last
// reference, however many chains held it.
TEST_F(Buffers, OwnedBufferHidesItsFrontAndReleasesItsOwnerWithTheLastReference) {
  static int releases = 0;
  releases = 0;
  pbuf_owner owner{1, [](pbuf_owner*) { releases++; }};
  const auto bytes = pattern(3000, 5);
  const long blocksBefore = liveBlocks;
  pbuf* p = pbuf_alloc_owned(bytes.data(), 3000, &owner);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(owner.references, 2u);
  pbuf_owner_unref(&owner);  // the lender's own reference
  EXPECT_EQ(pbuf_header(p, -1000), 0);
  EXPECT_EQ(contents(p), std::vector<uint8_t>(bytes.begin() + 1000, bytes.end()));
  EXPECT_EQ(pbuf_header(p, 1), 1) << "nothing before the lent bytes is ours";
  pbuf* head = pbuf_alloc(PBUF_TRANSPORT, 0, PBUF_RAM);
  ASSERT_NE(head, nullptr);
  pbuf_ref(p);
  pbuf_cat(head, p);
  EXPECT_EQ(pbuf_free(head), 1);
  EXPECT_EQ(releases, 0);
  EXPECT_EQ(pbuf_free(p), 1);
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(liveBlocks, blocksBefore);

  allocationsLeft = 0;
  owner.references = 1;
  EXPECT_EQ(pbuf_alloc_owned(bytes.data(), 10, &owner), nullptr);
  EXPECT_EQ(owner.references, 1u) << "no reference taken when allocation fails";
  allocationsLeft = -1;
}

TEST_F(Buffers, AFullSegmentIsOneRequestOfAtMostAPage) {
  // A segment's buffer with its header room and the largest payload lands in an 8 KiB pool
  // block; past 4,096 bytes it would keep two pages of that block resident, not one.
  static size_t largest;
  largest = 0;
  plm_lwip_set_mem_callback(
      [](size_t size) {
        largest = std::max(largest, size);
        return allocate(size);
      },
      release);
  pbuf* p = pbuf_alloc(PBUF_TRANSPORT, tcpip::kMss, PBUF_RAM);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pbuf_header(p, int16_t(tcpip::kIPHeaderLength + tcpip::kTCPHeaderLength)), 0);
  EXPECT_LE(largest, 4096u);
  pbuf_free(p);
  plm_lwip_set_mem_callback(allocate, release);
}

TEST_F(Buffers, AllocationFailureLeavesNothingBehind) {
  allocationsLeft = 3;
  EXPECT_EQ(pbuf_alloc(PBUF_RAW, 20000, PBUF_POOL), nullptr);  // needs 5 buffers
  allocationsLeft = -1;
  // TearDown checks that the three buffers built were released.
}

class Timeouts : public StackTest {};

std::vector<int> fired;
void record(void* arg) {
  fired.push_back(int(reinterpret_cast<intptr_t>(arg)));
}

TEST_F(Timeouts, DueRecordsFireInOrderEqualTimesInTheOrderSet) {
  fired.clear();
  sys_restart_timeouts();
  ASSERT_TRUE(sys_timeout(500, record, reinterpret_cast<void*>(1)));
  ASSERT_TRUE(sys_timeout(100, record, reinterpret_cast<void*>(2)));
  ASSERT_TRUE(sys_timeout(500, record, reinterpret_cast<void*>(3)));
  ASSERT_TRUE(sys_timeout(100, record, reinterpret_cast<void*>(4)));
  ASSERT_TRUE(sys_timeout(300, record, reinterpret_cast<void*>(5)));
  nowMs += 99;
  sys_check_timeouts();
  EXPECT_TRUE(fired.empty());
  nowMs += 1;
  sys_check_timeouts();
  EXPECT_EQ(fired, (std::vector<int>{2, 4}));
  nowMs += 400;
  sys_check_timeouts();
  EXPECT_EQ(fired, (std::vector<int>{2, 4, 5, 1, 3}));
}

TEST_F(Timeouts, RecordThatCannotBeAllocatedIsReported) {
  allocationsLeft = 0;
  EXPECT_FALSE(sys_timeout(100, record, nullptr));
  allocationsLeft = -1;
}

TEST_F(Timeouts, TcpTimerArmsWithTheFirstConnectionAndAgainAfterAFailedRearm) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  send(c, bytes("x"));
  EXPECT_TRUE(take().empty());
  // The timer's record cannot be renewed once: the next check arms it again.
  nowMs += 250;
  failNext = 1;
  sys_check_timeouts();
  failNext = 0;
  take();
  send(c, bytes("y"));
  take();
  send(c, bytes("z"), ACK);
  take();
  ASSERT_EQ(tcp_write(conn->pcb, "q", 1, TCP_WRITE_FLAG_COPY), ERR_OK);
  tcp_output(conn->pcb);
  take();
  tick(13);  // the unacknowledged byte is retransmitted: the timer runs
  bool retransmitted = false;
  for (const auto& s : take()) retransmitted |= s.payload == bytes("q");
  EXPECT_TRUE(retransmitted);
}

}  // namespace
