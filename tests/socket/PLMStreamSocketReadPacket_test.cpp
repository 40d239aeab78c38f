// The terminator search of a read request, without a connection: what a terminator
// read takes from the pre-buffer, and how many bytes a read straight into its buffer
// took past the terminator. A terminator may be split between the bytes already taken
// and the new ones, and one longer than 256 bytes takes another search path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "socket/PLMStreamSocketReader.h"

using plm::socket::ReadPacket;

namespace {

// A terminator read that already took `taken`, bounded by `maxLength` (0: none).
ReadPacket packetHolding(const std::string& taken, const std::string& term, size_t maxLength = 0) {
  ReadPacket packet;
  packet.buffer = std::make_shared<PLMData>(taken.begin(), taken.end());
  packet.bytesDone = taken.size();
  packet.term = PLMData(term.begin(), term.end());
  packet.maxLength = maxLength;
  return packet;
}

struct PreBufferCase {
  const char* name;
  std::string taken;
  std::string preBuffered;
  std::string term;
  size_t maxLength;
  bool found;
  size_t take;
};

const std::string kLongTerm = std::string(150, 'a') + std::string(150, 'b');

}  // namespace

TEST(PLMStreamSocketReadPacket, TerminatorReadTakesFromThePreBufferUpToTheTerminator) {
  const PreBufferCase cases[] = {
      {"terminator inside the pre-buffer", "", "ab\r\ncd", "\r\n", 0, true, 4},
      {"terminator split after the bytes taken", "ab\r", "\ncd", "\r\n", 0, true, 1},
      {"no terminator takes everything", "ab", "cdef", "\r\n", 0, false, 4},
      {"fewer bytes than the terminator", "", "\r", "\r\n", 0, false, 1},
      {"maximum length bounds the take", "ab", "cdefgh\r\n", "\r\n", 5, false, 3},
      {"terminator at the maximum length", "ab", "c\r\nxyz", "\r\n", 5, true, 3},
      {"long terminator split across both", std::string("x") + kLongTerm.substr(0, 100), kLongTerm.substr(100) + "tail",
       kLongTerm, 0, true, 200},
      {"long terminator after other bytes", "", "lead" + kLongTerm + "tail", kLongTerm, 0, true, 304},
      {"long terminator missing its last byte", "", kLongTerm.substr(0, 299) + "c", kLongTerm, 0, false, 300},
  };
  for (const auto& c : cases) {
    ReadPacket packet = packetHolding(c.taken, c.term, c.maxLength);
    PLMStreamSocketPreBuffer preBuffer(16);
    preBuffer.ensureCapacityForWrite(c.preBuffered.size());
    std::memcpy(preBuffer.writeBuffer(), c.preBuffered.data(), c.preBuffered.size());
    preBuffer.didWrite(c.preBuffered.size());
    bool found = !c.found;
    EXPECT_EQ(packet.readLengthForTermWithPreBuffer(preBuffer, &found), c.take) << c.name;
    EXPECT_EQ(found, c.found) << c.name;
  }
}

TEST(PLMStreamSocketReadPacket, ReadStraightIntoTheBufferCountsTheBytesPastTheTerminator) {
  struct Case {
    const char* name;
    std::string taken;
    std::string arrived;
    std::string term;
    long past;
  } const cases[] = {
      {"terminator in the new bytes", "", "abc\r\nde", "\r\n", 2},
      {"terminator split across arrivals", "abc\r", "\nde", "\r\n", 2},
      {"terminator ends the new bytes", "ab", "c\r\n", "\r\n", 0},
      {"no terminator", "ab", "cd\r", "\r\n", -1},
      {"an earlier terminator was taken before", "a\r\n", "bc", "\r\n", -1},
  };
  for (const auto& c : cases) {
    ReadPacket packet = packetHolding(c.taken + c.arrived, c.term);
    packet.bytesDone = c.taken.size();
    EXPECT_EQ(packet.searchForTermAfterPreBuffering(c.arrived.size()), c.past) << c.name;
  }
}
