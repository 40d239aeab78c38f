// The write requests of the stream socket; the writer serves them
// (PLMStreamSocketWriter).
#include <cmath>

#include "socket/PLMStreamSocketInternal.h"

using namespace plm::socket;

void PLMStreamSocket::writeData(PLMData data, double timeout, int64_t tag, bool sslPassthroughEnabled,
                                std::vector<uint32_t> preferredTLSChunkSizes) {
  if (data.empty()) return;
  WritePacket packet;
  packet.buffer = std::move(data);
  packet.tag = tag;
  packet.timeout = timeout;
  packet.sslPassthroughEnabled = sslPassthroughEnabled;
  packet.tlsChunkSizes.assign(preferredTLSChunkSizes.begin(), preferredTLSChunkSizes.end());
  impl_->writer->enqueue(std::move(packet));
}

double PLMStreamSocket::progressOfWrite(int64_t* tag, uint64_t* bytesDone, uint64_t* total) const {
  return impl_->socketQueue->syncValue([&] {
    const auto& write = impl_->writer->current();
    if (!write || write->special) {
      if (tag) *tag = 0;
      if (bytesDone) *bytesDone = 0;
      if (total) *total = 0;
      return std::nan("");
    }
    if (tag) *tag = write->tag;
    if (bytesDone) *bytesDone = write->bytesDone;
    if (total) *total = write->buffer.size();
    return double(write->bytesDone) / double(write->buffer.size());
  });
}
