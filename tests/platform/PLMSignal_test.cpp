// The stores' signals: slots run later on the main queue with the values of the emit,
// in the order they connected, and never once their connection is gone.
#include "platform/PLMSignal.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs what the main queue holds until nothing is left.
void drain() {
  while (PLMMainLoop::runReady() != 0) {
  }
}

TEST(PLMSignalTest, SlotsRunLaterOnTheMainQueueInConnectOrderWithTheEmittedValues) {
  PLMSignal<int, std::string> signal;
  std::vector<std::string> heard;
  const PLMConnection first = signal.connect([&](int n, const std::string& s) {
    EXPECT_TRUE(PLMDispatchQueue::main()->isCurrent());
    heard.push_back("first " + std::to_string(n) + s);
  });
  const PLMConnection second =
      signal.connect([&](int n, const std::string& s) { heard.push_back("second " + std::to_string(n) + s); });
  std::string text = "a";
  signal.emit(1, text);
  text = "changed";
  EXPECT_TRUE(heard.empty()) << "not within the emit";
  std::thread elsewhere([&] { signal.emit(2, "b"); });
  elsewhere.join();
  drain();
  EXPECT_EQ(heard, (std::vector<std::string>{"first 1a", "second 1a", "first 2b", "second 2b"}));
}

// The subscriber may go between an emit and its delivery: what it released must not run.
TEST(PLMSignalTest, AReleasedConnectionHearsNothingEvenOfAnEarlierEmit) {
  struct Case {
    const char* name;
    void (*release)(PLMConnection& connection);
  };
  const Case cases[] = {
      {"destroyed", [](PLMConnection& c) { PLMConnection gone = std::move(c); }},
      {"disconnected", [](PLMConnection& c) { c.disconnect(); }},
      {"assigned over", [](PLMConnection& c) { c = PLMConnection(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PLMSignal<> signal;
    int released = 0, kept = 0;
    PLMConnection connection = signal.connect([&] { released++; });
    const PLMConnection other = signal.connect([&] { kept++; });
    signal.emit();
    c.release(connection);
    EXPECT_FALSE(connection.connected());
    EXPECT_EQ(signal.slotCount(), 1u);
    signal.emit();
    drain();
    EXPECT_EQ(released, 0);
    EXPECT_EQ(kept, 2);
  }
}

// A slot that releases another slot (a screen that closes a child) stops that one's
// delivery of the same emit.
TEST(PLMSignalTest, ASlotMayReleaseALaterSlotOfTheSameEmit) {
  PLMSignal<int> signal;
  std::vector<int> heard;
  PLMConnection later;
  const PLMConnection first = signal.connect([&](int n) {
    heard.push_back(n);
    later.disconnect();
  });
  later = signal.connect([&](int n) { heard.push_back(-n); });
  signal.emit(7);
  drain();
  EXPECT_EQ(heard, (std::vector<int>{7}));
}

// A signal that goes first leaves its connections harmless.
TEST(PLMSignalTest, ConnectionsOutliveTheirSignal) {
  int heard = 0;
  PLMConnection connection;
  {
    PLMSignal<> signal;
    connection = signal.connect([&] { heard++; });
    signal.emit();
  }
  drain();
  EXPECT_EQ(heard, 1) << "an emit made before the signal went is still delivered";
  connection.disconnect();
  EXPECT_FALSE(connection.connected());
}

}  // namespace
