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
  bool isOpen() const { return open_; }
  bool empty() const { return !first_ && (!rest_ || rest_->empty()); }

  // The oldest request waits in a slot of its own; storage for more is made only when a
  // request waits behind another, which most sockets never see.
  void push(Packet packet) {
    if (!open_) return;
    if (empty()) {
      first_.emplace(std::move(packet));
      return;
    }
    if (!rest_) rest_ = std::make_unique<std::deque<Packet>>();
    rest_->push_back(std::move(packet));
  }
  // Both sides queue the marker; the handshake starts once both have reached it.
  void pushTLSStart(std::shared_ptr<const PLMTLSOptions> options) {
    Packet marker;
    marker.special = true;
    marker.tlsOptions = std::move(options);
    push(std::move(marker));
  }
  // The oldest request, left on the queue; nullptr when none waits.
  const Packet* peek() const {
    if (first_) return &*first_;
    return rest_ && !rest_->empty() ? &rest_->front() : nullptr;
  }
  // The oldest request, taken off the queue; nullopt when none waits.
  std::optional<Packet> takeNext() {
    if (first_) {
      std::optional<Packet> next(std::move(first_));
      first_.reset();
      return next;
    }
    if (!rest_ || rest_->empty()) return std::nullopt;
    std::optional<Packet> next(std::move(rest_->front()));
    rest_->pop_front();
    return next;
  }
  void clear() {
    first_.reset();
    if (rest_) rest_->clear();
  }
  void close() {
    open_ = false;
    clear();
    rest_.reset();
  }

 private:
  bool open_ = true;
  std::optional<Packet> first_;
  std::unique_ptr<std::deque<Packet>> rest_;
};
