#pragma once
// The requests one side of a stream socket has queued: reads or writes, with the TLS
// start's marker among them. The queue goes away when the socket closes; after that it
// takes nothing and hands nothing out.
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "platform/PLMTLSOptions.h"

template <typename Packet>
class PLMStreamSocketRequestQueue {
 public:
  bool isOpen() const { return queue_ != nullptr; }
  bool empty() const { return !queue_ || queue_->empty(); }

  void push(Packet packet) {
    if (queue_) queue_->push_back(std::move(packet));
  }
  // Both sides queue the marker; the handshake starts once both have reached it.
  void pushTLSStart(std::shared_ptr<const PLMTLSOptions> options) {
    Packet marker;
    marker.special = true;
    marker.tlsOptions = std::move(options);
    push(std::move(marker));
  }
  // The oldest request, taken off the queue; nullopt when none waits.
  std::optional<Packet> takeNext() {
    if (empty()) return std::nullopt;
    std::optional<Packet> next(std::move(queue_->front()));
    queue_->pop_front();
    return next;
  }
  void clear() {
    if (queue_) queue_->clear();
  }
  void close() { queue_.reset(); }

 private:
  std::unique_ptr<std::deque<Packet>> queue_ = std::make_unique<std::deque<Packet>>();
};
