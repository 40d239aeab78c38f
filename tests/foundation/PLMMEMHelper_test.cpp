#include "foundation/PLMMEMHelper.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "PLMTestSupport.h"
#include "foundation/PLMManagedData.h"
#include "platform/PLMProcessInfo.h"

namespace {

// The whole test program allocates as the tunnel does: the pool is built before any
// test runs (and before OpenSSL allocates, so its hook is exercised by every suite).
const bool kTunnelPoolBuilt = [] {
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierTunnel);
  PLMMEMHelperInit();
  PLMProcessInfo::setBundleIdentifier("");
  return PLMMEMHelper::isMemoryPoolAvailable();
}();

void useTunnelPool() {
  ASSERT_TRUE(kTunnelPoolBuilt);
}

// Whether the page holding `address` is resident (the block's memory stays mapped after
// it is freed, so this may be asked of a free block).
bool resident(const void* address) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  unsigned char state = 0;
  EXPECT_EQ(::mincore(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~(page - 1)), 1, &state), 0);
  return state & 1;
}

size_t residentCount(const std::vector<void*>& blocks) {
  return static_cast<size_t>(std::count_if(blocks.begin(), blocks.end(), resident));
}

// Every block of the pool's only class, written whole.
std::vector<void*> takeAll(plm::mem::Pool& pool, size_t blockSize, size_t count) {
  std::vector<void*> blocks;
  for (size_t i = 0; i < count; i++) {
    void* p = pool.allocate(blockSize);
    EXPECT_NE(p, nullptr) << i;
    if (!p) break;
    std::memset(p, 0x5a, blockSize);
    blocks.push_back(p);
  }
  EXPECT_EQ(pool.allocate(blockSize), nullptr);
  return blocks;
}

}  // namespace

TEST(PLMMEMHelper, ChoosesTheSmallestClassThatFits) {
  useTunnelPool();
  struct Case {
    size_t request, block;
  } cases[] = {
      {0, 256},
      {1, 256},
      {256, 256},
      {257, 1024},
      {1024, 1024},
      {1025, 8192},
      {8193, 65536},
      {65537, 524288},
      {524289, 2097152},
      {2097153, 4194304},
      {4194305, 16777216},
      {16777216, 16777216},
      {16777217, 0 /* C library */},
  };
  for (auto& c : cases) {
    void* p = plm_mem_malloc(c.request);
    ASSERT_NE(p, nullptr) << c.request;
    EXPECT_EQ(PLMMEMHelper::blockSizeOfPointer(p), c.block) << c.request;
    std::memset(p, 0xab, c.request);  // the whole request is usable
    plm_mem_free(p);
  }
}

TEST(PLMMEMHelper, FreedBlockIsReusedFirst) {
  useTunnelPool();
  void* a = plm_mem_malloc(300);
  void* b = plm_mem_malloc(300);
  plm_mem_free(a);
  EXPECT_EQ(plm_mem_malloc(1000), a);
  plm_mem_free(a);
  plm_mem_free(b);
}

TEST(PLMMEMHelper, ReallocationKeepsOrMovesTheBlock) {
  useTunnelPool();
  auto* p = static_cast<uint8_t*>(plm_mem_malloc(256));
  for (int i = 0; i < 256; i++) p[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(plm_mem_realloc(p, 200), p);  // still fits its class
  p = static_cast<uint8_t*>(plm_mem_realloc(p, 256));
  auto* q = static_cast<uint8_t*>(plm_mem_realloc(p, 300));
  ASSERT_NE(q, nullptr);
  EXPECT_NE(q, p);
  EXPECT_EQ(PLMMEMHelper::blockSizeOfPointer(q), 1024u);
  for (int i = 0; i < 256; i++) ASSERT_EQ(q[i], static_cast<uint8_t>(i)) << i;
  // Past the largest class the C library takes over, contents kept.
  auto* big = static_cast<uint8_t*>(plm_mem_realloc(q, 16777217));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(PLMMEMHelper::blockSizeOfPointer(big), 0u);
  for (int i = 0; i < 256; i++) ASSERT_EQ(big[i], static_cast<uint8_t>(i)) << i;
  big = static_cast<uint8_t*>(plm_mem_realloc(big, 16777300));  // a C-library block stays with it
  EXPECT_EQ(PLMMEMHelper::blockSizeOfPointer(big), 0u);
  EXPECT_EQ(big[255], 255);
  plm_mem_free(big);
  void* fresh = plm_mem_realloc(nullptr, 10);
  EXPECT_EQ(PLMMEMHelper::blockSizeOfPointer(fresh), 256u);
  plm_mem_free(fresh);
  plm_mem_free(nullptr);
}

TEST(PLMMEMHelper, CallocZeroesReusedBlocksAndRefusesOverflow) {
  useTunnelPool();
  void* dirty = plm_mem_malloc(512);
  std::memset(dirty, 0xff, 512);
  plm_mem_free(dirty);
  auto* p = static_cast<uint8_t*>(plm_mem_calloc(16, 32));
  ASSERT_EQ(p, dirty);
  for (int i = 0; i < 512; i++) ASSERT_EQ(p[i], 0) << i;
  plm_mem_free(p);
  EXPECT_EQ(plm_mem_calloc(SIZE_MAX / 2, 3), nullptr);
}

TEST(PLMMEMHelper, ExhaustedClassFallsBackToTheCLibrary) {
  useTunnelPool();
  std::vector<void*> taken;
  for (;;) {
    void* p = plm_mem_malloc(10000000);
    if (PLMMEMHelper::blockSizeOfPointer(p) == 0) {
      taken.push_back(p);
      break;
    }
    taken.push_back(p);
    ASSERT_LE(taken.size(), 30u);
  }
  EXPECT_EQ(taken.size(), 31u);  // 30 blocks of 16 MiB, then the C library; no larger class
  for (void* p : taken) plm_mem_free(p);
  void* again = plm_mem_malloc(10000000);
  EXPECT_EQ(PLMMEMHelper::blockSizeOfPointer(again), 16777216u);
  plm_mem_free(again);
}

TEST(PLMMEMHelper, ConcurrentUseNeverHandsOutABlockTwice) {
  useTunnelPool();
  std::atomic<bool> clash{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2000; round++) {
        auto* p = static_cast<uint8_t*>(plm_mem_malloc(200));
        std::memset(p, t + 1, 200);
        for (int i = 0; i < 200; i++)
          if (p[i] != t + 1) clash = true;
        plm_mem_free(p);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(clash);
}

TEST(PLMMEMHelper, AppAndIntentsUseTheCLibrary) {
  for (const char* kind : {"app", "intents"}) {
    std::string out;
    ASSERT_EQ(plm::test::runCommand(plm::test::binaryPath("plm-foundation-probe") + " mem " + kind, &out), 0);
    EXPECT_EQ(out, "pool=0 block=0\n") << kind;
  }
  std::string out;
  ASSERT_EQ(plm::test::runCommand(plm::test::binaryPath("plm-foundation-probe") + " mem tunnel", &out), 0);
  EXPECT_EQ(out, "pool=1 block=256\n");
}

TEST(PLMMemoryPool, FailedMappingUndoesEverythingMadeSoFar) {
  static int mapped, unmapped;
  mapped = unmapped = 0;
  auto failThird = [](size_t length) -> void* {
    if (++mapped == 3) return nullptr;
    return ::operator new(length);
  };
  auto release = [](void* base, size_t) {
    unmapped++;
    ::operator delete(base);
  };
  plm::mem::Pool::ClassSpec classes[] = {{256, 4}, {1024, 2}, {4096, 2}};
  EXPECT_EQ(plm::mem::Pool::create(classes, 3, failThird, release), nullptr);
  EXPECT_EQ(mapped, 3);
  EXPECT_EQ(unmapped, 2);  // the node array and class 0
}

TEST(PLMMemoryPool, SmallPoolHandsOutEachBlockOnce) {
  plm::mem::Pool::ClassSpec classes[] = {{256, 3}, {1024, 1}};
  auto pool = plm::mem::Pool::create(classes, 2);
  ASSERT_NE(pool, nullptr);
  std::set<void*> seen;
  for (int i = 0; i < 3; i++) EXPECT_TRUE(seen.insert(pool->allocate(100)).second);
  EXPECT_EQ(pool->allocate(100), nullptr);  // class 0 exhausted: no larger class is tried
  EXPECT_EQ(pool->freeBlockCount(1), 1u);
  EXPECT_EQ(pool->allocate(2000), nullptr);  // above every class
  int outside = 0;
  EXPECT_FALSE(pool->release(&outside));
  for (void* p : seen) EXPECT_TRUE(pool->release(p));
  EXPECT_EQ(pool->freeBlockCount(0), 3u);
}

TEST(PLMMemoryPool, AGonePoolLeavesItsMemoryUnmarked) {
  // The memory a pool gave back is written again at once, as a new mapping at the same
  // address may be: no sanitizer mark of a freed block may remain on it.
  auto map = [](size_t length) -> void* { return ::operator new(length); };
  auto unmap = [](void* base, size_t length) {
    std::memset(base, 0, length);
    ::operator delete(base);
  };
  plm::mem::Pool::ClassSpec classes[] = {{256, 4}};
  auto pool = plm::mem::Pool::create(classes, 1, map, unmap);
  ASSERT_NE(pool, nullptr);
  void* block = pool->allocate(100);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(pool->release(block));
  pool.reset();
}

TEST(PLMMemoryPool, FreedBlocksStayWarmUntilASweepFindsThemUnused) {
  // 64 KiB blocks: freeing gives no page back (a busy engine frees thousands a second);
  // a sweep gives back those free since the sweep before, all but about 1 MiB kept for
  // reuse, and every block can be handed out again, once.
  constexpr size_t kBlock = 65536, kCount = 128, kKept = (1 << 20) / kBlock;
  plm::mem::Pool::ClassSpec classes[] = {{kBlock, kCount}};
  auto pool = plm::mem::Pool::create(classes, 1);
  ASSERT_NE(pool, nullptr);
  auto blocks = takeAll(*pool, kBlock, kCount);
  ASSERT_EQ(blocks.size(), kCount);
  for (void* p : blocks) pool->release(p);
  EXPECT_EQ(pool->freeBlockCount(0), kCount);
  EXPECT_EQ(residentCount(blocks), kCount) << "a release gave pages back";
  pool->trimIdle();
  EXPECT_EQ(residentCount(blocks), kCount) << "blocks freed since the last sweep went back";
  pool->trimIdle();
  EXPECT_EQ(residentCount(blocks), kKept) << "free all along: all but the kept ones go back";

  // Used again between two sweeps: a block is not idle, however often it comes and goes.
  std::vector<void*> used;
  for (size_t i = 0; i < kKept + 4; i++) {
    auto* p = static_cast<uint8_t*>(pool->allocate(kBlock));
    ASSERT_NE(p, nullptr);
    p[0] = p[kBlock - 1] = 1;  // a returned page is usable again
    used.push_back(p);
  }
  for (void* p : used) pool->release(p);
  pool->trimIdle();
  EXPECT_EQ(residentCount(blocks), kKept + 4);

  std::set<void*> again;
  for (size_t i = 0; i < kCount; i++) {
    auto* p = static_cast<uint8_t*>(pool->allocate(kBlock));
    ASSERT_NE(p, nullptr) << i;
    EXPECT_TRUE(again.insert(p).second) << "handed out twice: " << static_cast<void*>(p);
  }
  EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()), again);
  EXPECT_EQ(pool->allocate(kBlock), nullptr);
  for (void* p : again) pool->release(p);

  pool->trim();  // an idle pool holds none of its free pages
  EXPECT_EQ(residentCount(blocks), 0u);
}

TEST(PLMMemoryPool, APageGoesBackOnlyWhenEveryBlockOnItIsFree) {
  // Blocks smaller than a page: every other one stays free over two sweeps, yet no page
  // may be dropped under the blocks still in use.
  constexpr size_t kBlock = 256, kCount = 32768;
  plm::mem::Pool::ClassSpec classes[] = {{kBlock, kCount}};
  auto pool = plm::mem::Pool::create(classes, 1);
  ASSERT_NE(pool, nullptr);
  auto blocks = takeAll(*pool, kBlock, kCount);
  ASSERT_EQ(blocks.size(), kCount);
  for (size_t i = 1; i < kCount; i += 2) pool->release(blocks[i]);
  pool->trimIdle();
  pool->trimIdle();
  for (size_t i = 0; i < kCount; i += 2) {
    auto* p = static_cast<uint8_t*>(blocks[i]);
    ASSERT_TRUE(p[0] == 0x5a && p[kBlock - 1] == 0x5a) << "block " << i << " lost its bytes";
  }
  EXPECT_EQ(residentCount(blocks), kCount);
  for (size_t i = 0; i < kCount; i += 2) pool->release(blocks[i]);
  EXPECT_EQ(pool->freeBlockCount(0), kCount);
  pool->trimIdle();
  pool->trimIdle();
  EXPECT_LE(residentCount(blocks) * kBlock, 1u << 20);
}

TEST(PLMMemoryPool, ConcurrentUseWhilePagesGoBackNeverSharesABlock) {
  // Threads hold changing sets of blocks, each stamped with its holder, while sweeps
  // and trims run beside allocations.
  constexpr size_t kBlock = 8192, kCount = 1024;
  plm::mem::Pool::ClassSpec classes[] = {{kBlock, kCount}};
  auto pool = plm::mem::Pool::create(classes, 1);
  ASSERT_NE(pool, nullptr);
  std::atomic<bool> clash{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      std::vector<uint8_t*> held;
      auto check = [&](uint8_t* p) {
        if (p[0] != t + 1 || p[kBlock - 1] != t + 1) clash = true;
      };
      for (int round = 0; round < 3000; round++) {
        if (held.size() < 200 && random() % 3 != 0) {
          auto* p = static_cast<uint8_t*>(pool->allocate(kBlock));
          if (!p) continue;
          std::memset(p, t + 1, kBlock);
          held.push_back(p);
        } else if (!held.empty()) {
          std::swap(held[random() % held.size()], held.back());
          check(held.back());
          pool->release(held.back());
          held.pop_back();
        }
        if (round % 500 == 0) pool->trim();
        if (round % 100 == 0) pool->trimIdle();
      }
      for (auto* p : held) {
        check(p);
        pool->release(p);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(clash);
  EXPECT_EQ(pool->freeBlockCount(0), kCount);
}

TEST(PLMManagedData, GrowsWithinItsLimitAndKeepsBytes) {
  auto d = PLMManagedData::managedMutableDataWithFixedCapacity(10);
  EXPECT_TRUE(d.appendBytes("hello", 5));
  EXPECT_TRUE(d.appendBytes("world", 5));
  EXPECT_FALSE(d.appendBytes("!", 1));
  EXPECT_EQ(d.view(), "helloworld");
  d.removeFront(5);
  EXPECT_EQ(d.view(), "world");
  EXPECT_TRUE(d.setLength(7));
  EXPECT_EQ(d.bytes()[6], 0);
  auto copy = d.copy();
  EXPECT_EQ(copy, d);
  EXPECT_NE(copy.bytes(), d.bytes());
  auto moved = std::move(copy);
  EXPECT_EQ(moved.length(), 7u);
  EXPECT_EQ(PLMManagedData::managedMutableDataWithBytes(nullptr, 4).length(), 0u);
}
