#pragma once
// A typed change announcement: the state hub's stores emit one when their state
// changed, and screens subscribe for as long as they live.
//
// Contract
// --------
// * connect() answers a PLMConnection; the slot stays subscribed while that object
//   lives (or until its disconnect()). Keep it beside the subscriber (a member), so
//   the subscription goes with the subscriber: no token to remove by hand.
// * Slots run on the main queue, in a turn after the emit() (as the notification
//   center's observers on the main queue do), in the order they connected. A slot
//   never runs once its connection is released, even when the emit came before.
// * emit() and connect() may be called from any thread; the arguments are copied at
//   the emit.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/PLMDispatch.h"

// One subscription; move-only, released on destruction.
class PLMConnection {
 public:
  PLMConnection() = default;
  explicit PLMConnection(std::function<void()> release) : release_(std::move(release)) {}
  PLMConnection(PLMConnection&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
  PLMConnection& operator=(PLMConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      release_ = std::exchange(other.release_, nullptr);
    }
    return *this;
  }
  PLMConnection(const PLMConnection&) = delete;
  PLMConnection& operator=(const PLMConnection&) = delete;
  ~PLMConnection() { disconnect(); }

  void disconnect() {
    if (auto release = std::exchange(release_, nullptr)) release();
  }
  bool connected() const { return release_ != nullptr; }

 private:
  std::function<void()> release_;
};

// What a subscriber keeps: all its subscriptions, released together.
using PLMConnections = std::vector<PLMConnection>;

template <class... Args>
class PLMSignal {
 public:
  using Slot = std::function<void(const Args&...)>;

  PLMSignal() = default;
  PLMSignal(const PLMSignal&) = delete;
  PLMSignal& operator=(const PLMSignal&) = delete;

  [[nodiscard]] PLMConnection connect(Slot slot) const {
    auto entry = std::make_shared<Entry>(std::move(slot));
    {
      std::lock_guard guard(state_->mutex);
      state_->entries.push_back(entry);
    }
    std::weak_ptr<State> weak = state_;
    return PLMConnection([weak, entry] {
      entry->live = false;
      if (auto state = weak.lock()) {
        std::lock_guard guard(state->mutex);
        std::erase(state->entries, entry);
      }
    });
  }

  void emit(Args... args) const {
    std::vector<std::shared_ptr<Entry>> entries;
    {
      std::lock_guard guard(state_->mutex);
      entries = state_->entries;
    }
    if (entries.empty()) return;
    PLMDispatchQueue::main()->async([entries = std::move(entries), values = std::make_tuple(std::move(args)...)] {
      for (const auto& entry : entries)
        if (entry->live) std::apply(entry->slot, values);
    });
  }

  size_t slotCount() const {
    std::lock_guard guard(state_->mutex);
    return state_->entries.size();
  }

 private:
  struct Entry {
    explicit Entry(Slot s) : slot(std::move(s)) {}
    Slot slot;
    std::atomic<bool> live{true};
  };
  struct State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};
