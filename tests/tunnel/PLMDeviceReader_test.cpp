#include "tunnel/PLMDeviceReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/PLMDispatch.h"
#include "tunnel/PLMLinuxPacketDevice.h"
#include "tunnel/PLMLoopBusyGate.h"
#include "tunnel/PLMSteeringGate.h"

namespace {

// A device of packets: a packet socket pair, the test writing at one end (waiting for
// room) and the reader reading the other, one packet per read.
struct PacketDevice {
  int ends[2] = {-1, -1};
  std::atomic<size_t> reads{0};
  PacketDevice() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    EXPECT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  }
  ~PacketDevice() {
    ::close(ends[0]);
    ::close(ends[1]);
  }
  // Packet `number`: its number in the head, `size` bytes in all.
  void send(uint32_t number, size_t size = 1000) {
    std::string bytes(size, char('a' + number % 26));
    std::memcpy(bytes.data(), &number, sizeof number);
    ASSERT_EQ(::send(ends[0], bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  }
  PLMDeviceReader::Read read() {
    return [this](PLMDeviceReader::Slot& slot) -> long {
      iovec pieces[2] = {{slot.head, sizeof slot.head}, {slot.block.data(), slot.block.size()}};
      msghdr message{};
      message.msg_iov = pieces;
      message.msg_iovlen = 2;
      const ssize_t n = ::recvmsg(ends[1], &message, MSG_DONTWAIT);
      if (n < 0) return errno == EAGAIN ? 0 : -1;
      reads++;
      return long(n);
    };
  }
  // What is left at the reader's end, read by the test.
  std::vector<uint32_t> left() {
    std::vector<uint32_t> numbers;
    uint8_t bytes[70000];
    for (ssize_t n; (n = ::recv(ends[1], bytes, sizeof bytes, MSG_DONTWAIT)) > 0;) {
      uint32_t number;
      std::memcpy(&number, bytes, sizeof number);
      numbers.push_back(number);
    }
    return numbers;
  }
};

void readyBlocks(PLMDeviceReader& reader) {
  for (size_t i = 0; i < PLMDeviceReader::kSlots; i++) reader.slot(i).block.resize(65536);
}

// The loop's side: takes the packets as the notifier shows them until the reader lets
// go with at least `count` taken (a reader that let go sooner, the sender having paused,
// is handed the device again), checking each packet's bytes; the numbers in the order
// taken.
std::vector<uint32_t> takeUntilLetGo(PLMDeviceReader& reader, size_t count) {
  std::vector<uint32_t> numbers;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd wait{reader.notifier(), POLLIN, 0};
    if (::poll(&wait, 1, 100) <= 0) continue;
    while (PLMDeviceReader::Slot* slot = reader.next()) {
      uint32_t number;
      std::memcpy(&number, slot->head, sizeof number);
      const char fill = char('a' + number % 26);
      EXPECT_EQ(slot->block[0], fill);
      EXPECT_EQ(slot->block[slot->length - PLMDeviceReader::kHead - 1], fill);
      numbers.push_back(number);
      // The loop may take a slot's block as the packet's payload: it readies another.
      slot->block = PLMData(65536);
      reader.handled();
    }
    if (!reader.settle()) continue;
    if (numbers.size() >= count) return numbers;
    reader.start();
  }
  ADD_FAILURE() << "the reader never let go";
  return numbers;
}

std::vector<uint32_t> upTo(uint32_t end, uint32_t from = 0) {
  std::vector<uint32_t> numbers;
  for (uint32_t i = from; i < end; i++) numbers.push_back(i);
  return numbers;
}

TEST(PLMDeviceReader, HandsOverThePacketsInOrderAndLetsGoOnceTheDeviceRests) {
  PacketDevice device;
  PLMDeviceReader reader(device.ends[1], device.read(), [](const PLMDeviceReader::Slot&) { return true; });
  readyBlocks(reader);
  // More than the slots hold: the thread waits for the loop and reads on.
  std::thread sender([&] {
    for (uint32_t i = 0; i < 100; i++) device.send(i, i % 3 ? 60000 : 100);
  });
  reader.start();
  EXPECT_EQ(takeUntilLetGo(reader, 100), upTo(100));
  sender.join();
  // Taken again, it reads what came since.
  const uint64_t starts = reader.starts();
  for (uint32_t i = 100; i < 120; i++) device.send(i, 3000);
  reader.start();
  EXPECT_EQ(takeUntilLetGo(reader, 20), upTo(120, 100));
  EXPECT_EQ(reader.starts(), starts + 1);
}

TEST(PLMDeviceReader, FillsAtMostItsSlotsAheadOfTheLoop) {
  PacketDevice device;
  PLMDeviceReader reader(device.ends[1], device.read(), [](const PLMDeviceReader::Slot&) { return true; });
  readyBlocks(reader);
  for (uint32_t i = 0; i < 40; i++) device.send(i);
  reader.start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (device.reads < PLMDeviceReader::kSlots && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(device.reads, PLMDeviceReader::kSlots);
  EXPECT_FALSE(reader.settle());
  EXPECT_EQ(takeUntilLetGo(reader, 40), upTo(40));
}

TEST(PLMDeviceReader, LetsGoAfterThePacketItsGateRefusesAndLeavesTheRestToTheLoop) {
  PacketDevice device;
  PLMDeviceReader reader(device.ends[1], device.read(), [](const PLMDeviceReader::Slot& slot) {
    uint32_t number;
    std::memcpy(&number, slot.head, sizeof number);
    return number != 5;
  });
  readyBlocks(reader);
  for (uint32_t i = 0; i < 10; i++) device.send(i);
  reader.start();
  EXPECT_EQ(takeUntilLetGo(reader, 6), upTo(6));
  // The loop reads the device itself from here, in the device's order.
  EXPECT_EQ(device.left(), upTo(10, 6));
}

TEST(PLMDeviceReader, EndsWhileItsSlotsWaitForTheLoop) {
  PacketDevice device;
  auto reader = std::make_unique<PLMDeviceReader>(device.ends[1], device.read(),
                                                  [](const PLMDeviceReader::Slot&) { return true; });
  readyBlocks(*reader);
  for (uint32_t i = 0; i < 40; i++) device.send(i);
  reader->start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (device.reads < PLMDeviceReader::kSlots && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  reader.reset();
  // The packets it did not read stay with the device.
  EXPECT_EQ(device.left(), upTo(40, PLMDeviceReader::kSlots));
}

TEST(PLMBulkGate, OpensOnlyForOneOrTwoFlowsFastEnough) {
  using std::chrono::microseconds;
  struct Case {
    const char* what;
    std::vector<uint32_t> flows;  // repeated in turn
    microseconds apart;
    size_t packets;
    bool open;
  };
  const Case cases[] = {
      {"one flow, fast", {7}, microseconds(50), 16, true},
      {"two flows, fast", {7, 9}, microseconds(50), 40, true},
      {"fewer packets than it weighs", {7}, microseconds(10), 15, false},
      {"three flows", {7, 9, 11}, microseconds(10), 40, false},
      {"one flow, slower than the window", {7}, microseconds(300), 40, false},
  };
  for (const Case& c : cases) {
    PLMBulkGate gate(16, microseconds(4000));
    auto now = std::chrono::steady_clock::now();
    bool open = false;
    for (size_t i = 0; i < c.packets; i++, now += c.apart) open = gate.note(c.flows[i % c.flows.size()], now);
    EXPECT_EQ(open, c.open) << c.what;
  }
}

TEST(PLMLoopBusyGate, OpensOnlyAfterAWholeSpanInWhichTheLoopWorkedNearlyAllTheTime) {
  using std::chrono::milliseconds;
  struct Step {
    milliseconds after;   // since the step before
    milliseconds worked;  // of that time, on a processor
    bool busy;            // the verdict
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int inARow = 1;  // busy spans in a row it takes
  };
  const milliseconds none(0);
  const milliseconds span(8);
  const Step full{span, span, false};
  const Case cases[] = {
      {"no span ended yet", {{none, none, false}, {milliseconds(7), milliseconds(7), false}}},
      {"worked all of a span", {{none, none, false}, {milliseconds(8), milliseconds(8), true}}},
      {"worked seven eighths", {{none, none, false}, {milliseconds(8), milliseconds(7), true}}},
      {"worked three quarters", {{none, none, false}, {milliseconds(8), milliseconds(6), false}}},
      {"a longer span", {{none, none, false}, {milliseconds(40), milliseconds(33), true}}},
      {"the verdict stands until the next span ends",
       {{none, none, false},
        {milliseconds(8), milliseconds(8), true},
        {milliseconds(3), none, true},
        {milliseconds(5), milliseconds(2), false}}},
      {"a busy span after an idle one",
       {{none, none, false}, {milliseconds(8), milliseconds(1), false}, {milliseconds(9), milliseconds(9), true}}},
      {"three busy spans of the four it takes", {{none, none, false}, full, full, full}, 4},
      {"four busy spans in a row",
       {{none, none, false}, full, full, full, {span, span, true}, {span, milliseconds(7), true}},
       4},
      {"a span with time left breaks the row",
       {{none, none, false}, full, full, full, {span, milliseconds(5), false}, full, full, full, {span, span, true}},
       4},
  };
  for (const Case& c : cases) {
    PLMLoopBusyGate gate(span, 80, c.inARow);
    auto now = std::chrono::steady_clock::now();
    std::chrono::nanoseconds worked(123456789);
    for (size_t i = 0; i < c.steps.size(); i++) {
      now += c.steps[i].after;
      worked += c.steps[i].worked;
      EXPECT_EQ(gate.note(now, worked), c.steps[i].busy) << c.what << ", step " << i;
    }
  }
  // A reset judges afresh: the span before it counts for nothing.
  PLMLoopBusyGate gate(milliseconds(8), 80);
  const auto now = std::chrono::steady_clock::now();
  gate.note(now, none);
  EXPECT_TRUE(gate.note(now + milliseconds(8), milliseconds(8)));
  gate.reset();
  EXPECT_TRUE(gate.due(now + milliseconds(9)));
  EXPECT_FALSE(gate.note(now + milliseconds(9), milliseconds(9)));
  EXPECT_FALSE(gate.due(now + milliseconds(16)));
  EXPECT_FALSE(gate.note(now + milliseconds(16), milliseconds(16)));
  EXPECT_TRUE(gate.note(now + milliseconds(17), milliseconds(17)));
}

// What the device hands the gate, on a real loop: the loop thread's own processor time.
// A block that computes for the span leaves the loop no time; one that waits off the
// processor (as a loop waiting on a lock or a stolen processor does) leaves it time.
TEST(PLMLoopBusyGate, CountsTheLoopThreadsProcessorTime) {
  using namespace std::chrono_literals;
  auto loop = PLMDispatchQueue::loop("com.ambrelio.pellumo.test.busy-gate");
  const auto worked = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  for (const bool computes : {false, true}) {
    bool busy = !computes;
    loop->sync([&] {
      // A twentieth, not the device's share, and a block that computes for 30 ms of its
      // own processor time: a loaded machine may take the processor for most of the span.
      PLMLoopBusyGate gate(20ms, 5);
      const auto start = worked();
      gate.note(std::chrono::steady_clock::now(), start);
      if (computes) {
        while (worked() - start < 30ms) {
        }
      } else {
        std::this_thread::sleep_for(30ms);
      }
      busy = gate.note(std::chrono::steady_clock::now(), worked());
    });
    EXPECT_EQ(busy, computes) << computes;
  }
}

TEST(PLMSteeringGate, StopsOnlyWhileDownloadsAreWrittenFastWithoutALockToWaitFor) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  struct Phase {
    size_t data;   // datagrams with payload the loop writes itself, per millisecond
    size_t other;  // every other write (ACKs)
    milliseconds lasting;
    uint32_t flows = 50;  // the data's flows, in turn
    size_t handed = 0;    // bulk datagrams handed to the writer thread, per millisecond
  };
  struct Case {
    const char* what;
    std::vector<Phase> phases;
    bool steers;
  };
  const Case cases[] = {
      {"downloads in place, 20 a millisecond", {{20, 0, milliseconds(40)}}, false},
      {"downloads in place, not yet three windows", {{20, 0, milliseconds(25)}}, true},
      {"one download in place, 20 a millisecond", {{20, 0, milliseconds(50), 1}}, true},
      {"two downloads in place", {{20, 0, milliseconds(50), 2}}, true},
      {"three downloads in place", {{20, 0, milliseconds(50), 3}}, false},
      {"uploads' ACKs alone", {{0, 40, milliseconds(50)}}, true},
      {"downloads a server paces, 4 a millisecond", {{4, 0, milliseconds(50)}}, true},
      {"downloads in place, 10 a millisecond", {{10, 0, milliseconds(40)}}, false},
      {"downloads beside as many other writes", {{20, 20, milliseconds(50)}}, true},
      {"downloads with a few ACKs beside", {{20, 4, milliseconds(50)}}, false},
      {"downloads, then uploads' ACKs", {{20, 0, milliseconds(50)}, {0, 40, milliseconds(20)}}, true},
      {"downloads with a slow spell between",
       {{20, 0, milliseconds(50)}, {2, 0, milliseconds(30)}, {20, 0, milliseconds(5)}},
       false},
      {"downloads, then a flow its server paces", {{20, 0, milliseconds(50)}, {4, 0, milliseconds(120)}}, true},
      {"downloads, then one left", {{20, 0, milliseconds(50)}, {20, 0, milliseconds(120), 1}}, true},
      {"downloads, then a few ACKs in a slow window", {{20, 0, milliseconds(50)}, {0, 1, milliseconds(20)}}, false},
      {"downloads, a pause, then downloads again",
       {{20, 0, milliseconds(50)}, {0, 0, milliseconds(500)}, {20, 0, milliseconds(5)}},
       false},
      {"one download through the writer thread", {{0, 1, milliseconds(40), 1, 17}}, false},
      {"the writer thread, not yet three windows", {{0, 1, milliseconds(25), 1, 17}}, true},
      {"the writer thread, beside as many ACKs", {{0, 17, milliseconds(50), 1, 17}}, true},
      {"the writer thread, slowly", {{0, 0, milliseconds(50), 1, 4}}, true},
      {"the writer thread and the loop sharing a download", {{14, 0, milliseconds(50), 1, 6}}, false},
      {"a download in place, the writer taking a few", {{20, 0, milliseconds(50), 1, 2}}, true},
      {"the writer thread, then uploads' ACKs", {{0, 1, milliseconds(50), 1, 17}, {0, 40, milliseconds(20)}}, true},
      {"the writer thread, then a flow its server paces",
       {{0, 1, milliseconds(50), 1, 17}, {4, 0, milliseconds(120), 1}},
       true},
  };
  for (const Case& c : cases) {
    PLMSteeringGate gate;
    auto now = std::chrono::steady_clock::now();
    bool steers = true;
    uint32_t turn = 0;
    for (const Phase& phase : c.phases) {
      const auto end = now + phase.lasting;
      if (phase.data + phase.handed + phase.other == 0) now = end;
      for (; now < end; now += milliseconds(1)) {
        const size_t writes = phase.data + phase.handed + phase.other;
        for (size_t i = 0; i < writes; i++) {
          const auto write = i < phase.data                  ? PLMSteeringGate::Write::kDataInPlace
                             : i < phase.data + phase.handed ? PLMSteeringGate::Write::kHanded
                                                             : PLMSteeringGate::Write::kOther;
          const uint32_t ports = write != PLMSteeringGate::Write::kOther ? 1000 + turn++ % phase.flows : 0;
          steers = gate.note(write, ports, now + microseconds(1000 * i / writes));
        }
      }
    }
    EXPECT_EQ(steers, c.steers) << c.what;
    EXPECT_EQ(gate.steers(), c.steers) << c.what;
  }
}

}  // namespace
