// The socket reads' kept buffers: what is kept, what comes back, and where.
#include "socket/PLMReadBuffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace {

// Takes every kept buffer: some power of two within the kept capacities fills any of
// them at least half.
void drain() {
  while (PLMReadBuffers::keptOnThisThread() > 0)
    for (size_t wanted = PLMReadBuffers::kSmallest; wanted <= PLMReadBuffers::kLargest; wanted *= 2)
      PLMReadBuffers::take(wanted);
}

// Whether a take hands out the kept buffer whose storage starts at `storage`.
bool takes(size_t wanted, const uint8_t* storage) {
  return PLMReadBuffers::take(wanted).data() == storage;
}
bool takes(size_t wanted, const uint8_t* storage, size_t largest) {
  return PLMReadBuffers::take(wanted, largest).data() == storage;
}

TEST(PLMReadBuffers, AKeptBufferComesBackWithItsStorageAndSize) {
  drain();
  PLMData used(64 * 1024, 0x5a);
  used.resize(1000);
  const uint8_t* storage = used.data();
  PLMReadBuffers::giveBack(std::move(used));
  PLMData again = PLMReadBuffers::take(40000);
  EXPECT_EQ(again.data(), storage);
  EXPECT_EQ(again.size(), 1000u);
  EXPECT_EQ(PLMReadBuffers::keptOnThisThread(), 0u) << "nothing more kept";
}

// A read takes a kept buffer only when its bytes fill at least half of it, and never
// one it would outgrow.
TEST(PLMReadBuffers, AReadTakesABufferItFillsAtLeastHalf) {
  drain();
  const size_t capacity = 64 * 1024;
  const struct {
    size_t wanted;
    bool taken;
  } cases[] = {{capacity / 2 - 1, false}, {capacity / 2, true}, {capacity, true}, {capacity + 1, false}};
  for (const auto& c : cases) {
    PLMData kept(capacity);
    const uint8_t* storage = kept.data();
    PLMReadBuffers::giveBack(std::move(kept));
    EXPECT_EQ(takes(c.wanted, storage), c.taken) << c.wanted;
    drain();
  }
}

// With nothing kept, a read gets an empty buffer with room for its size class, so that
// once given back it serves every read of that class, larger ones included.
TEST(PLMReadBuffers, ANewBufferHasRoomForItsSizeClass) {
  drain();
  const size_t smallest = PLMReadBuffers::kSmallest, largest = PLMReadBuffers::kLargest;
  const struct {
    size_t wanted;
    size_t capacity;
  } cases[] = {{100, 0},       {smallest / 2 - 1, 0}, {smallest / 2, smallest}, {smallest + 1, 2 * smallest},
               {40000, 65536}, {32 * 4024, largest},  {largest, largest},       {largest + 1, 0}};
  for (const auto& c : cases) {
    const PLMData fresh = PLMReadBuffers::take(c.wanted);
    EXPECT_TRUE(fresh.empty()) << c.wanted;
    EXPECT_EQ(fresh.capacity(), c.capacity) << c.wanted;
  }
  EXPECT_EQ(PLMReadBuffers::take(40000, 50000).capacity(), 0u) << "a class above the caller's largest";

  PLMData first = PLMReadBuffers::take(40000);
  first.resize(40000);
  const uint8_t* storage = first.data();
  PLMReadBuffers::giveBack(std::move(first));
  EXPECT_TRUE(takes(60000, storage)) << "a larger read of the same class";
  drain();
}

TEST(PLMReadBuffers, KeepsOnlyCapacitiesWorthItAndAtMostKKept) {
  drain();
  const struct {
    size_t capacity;
    bool kept;
  } cases[] = {{0, false},
               {PLMReadBuffers::kSmallest - 1, false},
               {PLMReadBuffers::kSmallest, true},
               {PLMReadBuffers::kLargest, true},
               {PLMReadBuffers::kLargest + 1, false}};
  for (const auto& c : cases) {
    PLMData buffer;
    buffer.reserve(c.capacity);
    PLMReadBuffers::giveBack(std::move(buffer));
    EXPECT_EQ(PLMReadBuffers::keptOnThisThread(), c.kept ? 1u : 0u) << c.capacity;
    drain();
  }
  for (size_t i = 0; i < PLMReadBuffers::kKept + 3; i++) PLMReadBuffers::giveBack(PLMData(32 * 1024));
  EXPECT_EQ(PLMReadBuffers::keptOnThisThread(), PLMReadBuffers::kKept);
  // A set full of buffers too small for a large read still takes in a large one.
  PLMReadBuffers::giveBack(PLMData(64 * 1024));
  EXPECT_EQ(PLMReadBuffers::keptOnThisThread(), PLMReadBuffers::kKept);
  EXPECT_EQ(PLMReadBuffers::take(64 * 1024).capacity(), 64u * 1024);
  // A caller that pins what it takes asks for no more than it fills.
  PLMData large(120 * 1024);
  const uint8_t* storage = large.data();
  PLMReadBuffers::giveBack(std::move(large));
  EXPECT_FALSE(takes(64 * 1024, storage, 72 * 1024));
  EXPECT_TRUE(takes(64 * 1024, storage));
  drain();
}

// Of the kept buffers a read fits, it gets the one its last use left largest: growing
// a buffer fills the new part with zeros.
TEST(PLMReadBuffers, AReadTakesTheFittingBufferLeftLargest) {
  drain();
  PLMData small(64 * 1024), large(64 * 1024), tooLarge(128 * 1024);
  small.resize(2000);
  large.resize(60000);
  const uint8_t* storage = large.data();
  PLMReadBuffers::giveBack(std::move(tooLarge));
  PLMReadBuffers::giveBack(std::move(large));
  PLMReadBuffers::giveBack(std::move(small));
  const PLMData taken = PLMReadBuffers::take(40000, 80000);
  EXPECT_EQ(taken.data(), storage);
  EXPECT_EQ(taken.size(), 60000u);
  drain();
}

// A thread that trims keeps up to kKeptWhileTrimmed, and each trim frees what stayed
// unused since the one before (the fewest kept meanwhile), oldest first.
TEST(PLMReadBuffers, ATrimFreesWhatStayedUnusedSinceTheLastOne) {
  std::thread([] {
    const size_t kept = PLMReadBuffers::kKeptWhileTrimmed;
    PLMReadBuffers::trimUnused();
    for (size_t i = 0; i < kept + 2; i++) PLMReadBuffers::giveBack(PLMData(32 * 1024));
    EXPECT_EQ(PLMReadBuffers::keptOnThisThread(), kept);
    // Given back after the last trim, so not yet seen unused.
    PLMReadBuffers::trimUnused();
    EXPECT_EQ(PLMReadBuffers::keptOnThisThread(), kept);
    // Three taken (and one of them given back) since: all but the three stayed unused.
    PLMData taken = PLMReadBuffers::take(32 * 1024);
    PLMReadBuffers::take(32 * 1024);
    PLMReadBuffers::take(32 * 1024);
    PLMReadBuffers::giveBack(std::move(taken));
    const uint8_t* newest = nullptr;
    {
      PLMData last(32 * 1024);
      newest = last.data();
      PLMReadBuffers::giveBack(std::move(last));
    }
    PLMReadBuffers::trimUnused();
    EXPECT_EQ(PLMReadBuffers::keptOnThisThread(), 2u);
    EXPECT_EQ(PLMReadBuffers::take(32 * 1024).data(), newest) << "the newest stays";
    // The other one was never needed since: it goes.
    PLMReadBuffers::trimUnused();
    EXPECT_EQ(PLMReadBuffers::keptOnThisThread(), 0u);

    // The largest class (a relay's pinned reads, back in bursts) is kept as the others.
    for (size_t i = 0; i < PLMReadBuffers::kKept + 2; i++) PLMReadBuffers::giveBack(PLMData(PLMReadBuffers::kLargest));
    for (int i = 0; i < 3; i++) PLMReadBuffers::giveBack(PLMData(64 * 1024));
    EXPECT_EQ(PLMReadBuffers::keptOnThisThread(), PLMReadBuffers::kKept + 5);
    PLMReadBuffers::trimUnused();
    PLMReadBuffers::trimUnused();
    EXPECT_EQ(PLMReadBuffers::keptOnThisThread(), 0u) << "unused for a whole period";
  }).join();
}

TEST(PLMReadBuffers, EachThreadKeepsItsOwn) {
  drain();
  PLMReadBuffers::giveBack(PLMData(32 * 1024));
  size_t seenElsewhere = 99;
  std::thread([&] { seenElsewhere = PLMReadBuffers::keptOnThisThread(); }).join();
  EXPECT_EQ(seenElsewhere, 0u);
  EXPECT_EQ(PLMReadBuffers::keptOnThisThread(), 1u);
  drain();
}

// A thread-local object made before the kept buffers is destroyed after them at the
// thread's exit; a buffer it gives back then is freed, not put into a vector that is
// gone (AddressSanitizer would see the write).
TEST(PLMReadBuffers, ABufferGivenBackAfterTheThreadsKeptBuffersWentIsFreed) {
  struct GivesBackLast {
    ~GivesBackLast() { PLMReadBuffers::giveBack(PLMData(32 * 1024)); }
  };
  std::thread([] {
    thread_local GivesBackLast last;
    (void)last;
    PLMReadBuffers::giveBack(PLMData(32 * 1024));
  }).join();
}

}  // namespace
