// The stream socket writer's sends off the loop: a bulk socket's plain writes go to the
// loop's sender (PLMStreamSocketSender.h) and are answered as they leave it, in order.
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "socket/PLMReadBuffers.h"
#include "socket/PLMStreamSocketInternal.h"
#include "socket/PLMStreamSocketWriter.h"

bool PLMStreamSocketWriter::mayHandOver(const WritePacket& write) const {
  // TLS records and the fast-open check stay on the loop; so does a write waiting for
  // the delegate to give it more time.
  return !write.special && socket_.tlsPhase == plm::socket::TLSPhase::None &&
         (!socket_.tfo || socket_.tfoStatus >= 2) && !timeout_.paused() && socket_.currentFD() >= 0;
}

namespace {
// While the kernel holds unsent bytes the peer's window, not our send, is the limit: a send
// then only copies, and a thread beside the loop would cost wake-ups for nothing (a flow
// its server paces). With little unsent, the kernel transmits inside our send, the cost a
// thread takes off the loop.
constexpr int kMostUnsentToHandOver = 64 * 1024;

bool kernelKeepsUp(int fd) {
  int unsent = 0;
  return ::ioctl(fd, SIOCOUTQNSD, &unsent) == 0 && unsent < kMostUnsentToHandOver;
}
}  // namespace

bool PLMStreamSocketWriter::handOver() {
  while (const WritePacket* next = queue_.peek()) {
    const size_t length = next->buffer.size() - next->bytesDone;
    // A small write with none handed stays in place before any other question: the
    // gate notes only bulk writes, and most of a connection's writes are small.
    if (length < PLMStreamSocketSender::kBulkWrite && handedEmpty()) break;
    if (!mayHandOver(*next)) break;
    const bool bulk = PLMStreamSocketSender::noteWrite(uint32_t(socket_.currentFD()) + 1, length);
    // Once handed, every write follows the ones before through the sender.
    if (handedEmpty() && (!bulk || !kernelKeepsUp(socket_.currentFD()))) break;
    if (!lane_) {
      sender_ = PLMStreamSocketSender::forThisLoop(socket_.socketQueue);
      if (!sender_) break;
      std::weak_ptr<PLMStreamSocket> weak = socket_.owner->weak_from_this();
      lane_ = sender_->lane(socket_.currentFD(), [this, weak](std::vector<PLMData> sent, int error) {
        auto self = weak.lock();
        if (!self) return;
        PLMStreamSocket::Impl::Pass pass(self);
        laneDone(std::move(sent), error);
      });
      if (!lane_->valid()) {
        lane_.reset();
        sender_.reset();
        break;
      }
    }
    // Another socket's writes are with the thread: this one stays on the loop meanwhile.
    if (handedEmpty() && !sender_->take(this)) break;
    WritePacket write = std::move(*queue_.takeNext());
    handed().push_back({write.tag, length, write.timeout, write.bytesDone});
    if (handed_->size() == 1) {
      timeout_.nextRequest();
      timeout_.start(write.timeout);
    }
    lane_->hand(std::move(write.buffer), write.bytesDone);
  }
  return !handedEmpty();
}

std::optional<PLMStreamSocketSideTimer::Request> PLMStreamSocketWriter::handedRequest() {
  if (handedEmpty()) return std::nullopt;
  Handed& oldest = handed_->front();
  return PLMStreamSocketSideTimer::Request{oldest.tag, &oldest.timeout, oldest.bytesDone};
}

void PLMStreamSocketWriter::laneDone(std::vector<PLMData> sent, int error) {
  for (PLMData& buffer : sent) {
    if (handedEmpty()) break;
    const Handed write = handed_->front();
    handed_->pop_front();
    const uint64_t n = write.length;
    socket_.notify(
        [n](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) { d.socketDidWriteRawDataOfLengthToSocket(s, n); },
        true);
    const int64_t tag = write.tag;
    const bool all = handedEmpty() && queue_.empty();
    socket_.notify([tag, all](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
      d.socketDidWriteDataWithTag(s, tag);
      if (all) d.socketDidCompleteWriteAllData(s);
    });
    PLMReadBuffers::giveBack(std::move(buffer));
  }
  timeout_.cancel();
  if (error != 0) {
    errno = error;
    socket_.closeWithError(PLMStreamSocket::errnoErrorWithReason("Error in write() function"));
    return;
  }
  if (!handedEmpty()) {
    timeout_.nextRequest();
    timeout_.start(handed_->front().timeout);
  } else if (sender_) {
    sender_->release(this);
  }
  maybeDequeue();
}

void PLMStreamSocketWriter::dropLane() {
  if (sender_) sender_->release(this);
  if (lane_) lane_->drop();
  lane_.reset();
  sender_.reset();
  if (handed_) handed_->clear();
}
