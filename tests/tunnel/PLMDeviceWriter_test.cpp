#include "tunnel/PLMDeviceWriter.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

namespace {

// A device that records what it was given, and can hold its writer in a write until
// let go (so datagrams wait behind it).
struct RecordingDevice {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> written;
  std::vector<std::thread::id> writers;
  bool held = false;
  bool inWrite = false;
  bool refuse = false;

  PLMDeviceWriter::Sink sink() {
    return [this](std::span<const iovec> pieces, const PLMTunPacketOffload& offload) {
      std::string bytes;
      for (const iovec& piece : pieces) bytes.append(static_cast<const char*>(piece.iov_base), piece.iov_len);
      // The offload travels with its datagram: its segment size tags the record.
      bytes += "/" + std::to_string(offload.segmentSize);
      std::unique_lock lock(mutex);
      inWrite = true;
      changed.notify_all();
      changed.wait(lock, [this] { return !held; });
      inWrite = false;
      written.push_back(std::move(bytes));
      writers.push_back(std::this_thread::get_id());
      changed.notify_all();
      return !refuse;
    };
  }
  void hold() {
    std::lock_guard lock(mutex);
    held = true;
  }
  void letGo() {
    std::lock_guard lock(mutex);
    held = false;
    changed.notify_all();
  }
  void waitInWrite() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return inWrite; });
  }
  void waitWritten(size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return written.size() >= count; });
  }
};

// From this size on the helper below hands a datagram over (copied whole); below it
// the datagram goes in place while nothing waits.
constexpr size_t kHandOverFrom = 16384;

// A datagram of `size` bytes in two pieces, every byte `fill`.
bool writeDatagram(PLMDeviceWriter& writer, size_t size, char fill, uint16_t segmentSize) {
  std::string bytes(size, fill);
  const iovec pieces[2] = {{bytes.data(), size / 2}, {bytes.data() + size / 2, size - size / 2}};
  PLMTunPacketOffload offload;
  offload.segmentSize = segmentSize;
  const bool written = writer.write(std::span<const iovec>(pieces, 2), offload, SIZE_MAX, size < kHandOverFrom);
  // The caller's bytes are its own again once write returns.
  bytes.assign(size, '!');
  return written;
}

std::string expected(size_t size, char fill, uint16_t segmentSize) {
  return std::string(size, fill) + "/" + std::to_string(segmentSize);
}

TEST(PLMDeviceWriter, SmallDatagramsAreWrittenInPlaceWhileNothingWaits) {
  RecordingDevice device;
  PLMDeviceWriter writer(device.sink());
  EXPECT_TRUE(writeDatagram(writer, 52, 'a', 0));
  ASSERT_EQ(device.written.size(), 1u);  // written before write returned
  EXPECT_EQ(device.written[0], expected(52, 'a', 0));
  EXPECT_EQ(device.writers[0], std::this_thread::get_id());
}

TEST(PLMDeviceWriter, KeepsTheOrderOfTheCallsAcrossBothWaysWithTheCallersBytesReused) {
  RecordingDevice device;
  auto writer = std::make_unique<PLMDeviceWriter>(device.sink());
  device.hold();
  const size_t large = kHandOverFrom;
  // The first large datagram holds the thread; everything after waits behind it, the
  // small ones too, and the queue fills up.
  ASSERT_TRUE(writeDatagram(*writer, 60000, 'A', 1448));
  device.waitInWrite();
  std::vector<std::string> sent = {expected(60000, 'A', 1448)};
  for (size_t i = 0; i + 1 < PLMDeviceWriter::kQueued; i++) {
    const char fill = char('b' + i);
    const size_t size = i % 2 ? 40 : large + i;
    ASSERT_TRUE(writeDatagram(*writer, size, fill, uint16_t(i)));
    sent.push_back(expected(size, fill, uint16_t(i)));
  }
  // One more finds every place taken: it waits for the device.
  auto blocked = std::async(std::launch::async, [&] { return writeDatagram(*writer, 40, 'z', 7); });
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  {
    std::lock_guard lock(device.mutex);
    EXPECT_TRUE(device.written.empty());
  }
  device.letGo();
  EXPECT_TRUE(blocked.get());
  sent.push_back(expected(40, 'z', 7));
  device.waitWritten(sent.size());
  EXPECT_EQ(device.written, sent);
  // Once drained, a small datagram goes in place again.
  writer->waitWritten();
  ASSERT_TRUE(writeDatagram(*writer, 40, 'y', 0));
  EXPECT_EQ(device.writers.back(), std::this_thread::get_id());
  EXPECT_NE(device.writers.front(), std::this_thread::get_id());
}

TEST(PLMDeviceWriter, WritesTheBytesPastTheCopiedOnesFromTheCallersMemoryAndCountsThemWritten) {
  RecordingDevice device;
  PLMDeviceWriter writer(device.sink());
  device.hold();
  // A bulk datagram: its 40 header bytes copied, its payload where the caller keeps it.
  std::string header(40, 'h'), payload(30000, 'p');
  const iovec pieces[3] = {{header.data(), 20}, {header.data() + 20, 20}, {payload.data(), payload.size()}};
  PLMTunPacketOffload offload;
  offload.segmentSize = 1448;
  ASSERT_TRUE(writer.write(std::span<const iovec>(pieces, 3), offload, 40, false));
  EXPECT_EQ(writer.handed(), 1u);
  device.waitInWrite();
  // A retransmission rewrites the header in place: the datagram keeps the old one.
  header.assign(40, 'X');
  EXPECT_EQ(writer.written(), 0u);
  // A small one behind it waits its turn, its bytes copied.
  ASSERT_TRUE(writer.write(std::span<const iovec>(pieces, 1), PLMTunPacketOffload{}, SIZE_MAX, true));
  EXPECT_EQ(writer.handed(), 2u);
  device.letGo();
  writer.waitWritten();
  EXPECT_EQ(writer.written(), 2u);
  ASSERT_EQ(device.written.size(), 2u);
  EXPECT_EQ(device.written[0], std::string(40, 'h') + std::string(30000, 'p') + "/1448");
  EXPECT_EQ(device.written[1], std::string(20, 'X') + "/0");
}

TEST(PLMDeviceWriter, EndsByWritingWhatWaitsAndCountsRefusals) {
  RecordingDevice device;
  auto writer = std::make_unique<PLMDeviceWriter>(device.sink());
  device.hold();
  ASSERT_TRUE(writeDatagram(*writer, 30000, 'A', 0));
  device.waitInWrite();
  ASSERT_TRUE(writeDatagram(*writer, 40, 'b', 0));
  ASSERT_TRUE(writeDatagram(*writer, 20000, 'c', 0));
  {
    std::lock_guard lock(device.mutex);
    device.refuse = true;
  }
  device.letGo();
  device.waitWritten(3);
  // The count follows the record of the write by a moment.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (writer->failures() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(writer->failures(), 3u);
  {
    std::lock_guard lock(device.mutex);
    device.refuse = false;
    device.held = true;
  }
  ASSERT_TRUE(writeDatagram(*writer, 30000, 'd', 0));
  device.waitInWrite();
  ASSERT_TRUE(writeDatagram(*writer, 30000, 'e', 0));
  std::thread end([&] { writer.reset(); });
  device.letGo();
  end.join();
  ASSERT_EQ(device.written.size(), 5u);
  EXPECT_EQ(device.written[4], expected(30000, 'e', 0));
  // Nothing beyond the largest datagram is taken.
  RecordingDevice other;
  PLMDeviceWriter small(other.sink());
  EXPECT_FALSE(writeDatagram(small, 70000, 'x', 0));
  EXPECT_TRUE(other.written.empty());
}

}  // namespace
