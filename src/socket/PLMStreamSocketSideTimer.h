#pragma once
// Inside the socket library only: the time-out of one side (reads or writes) of a
// stream socket. Each request that becomes current takes a new serial and, when it has
// a time-out, sets the side's deadline. The side's one dispatch deadline is moved only
// when a deadline comes earlier than the fire it waits for; a request that ends only
// drops the deadline. A fire that finds no deadline does nothing, one that finds a
// later deadline waits again for it, so a connection whose requests each end in time
// arms it once, until the socket closes.
// When the deadline passes the side pauses while the delegate is asked for more time;
// an extension moves the deadline on and resumes the side, a refusal closes the socket.
// An answer left over from an earlier request finds another serial and is ignored. It
// runs on the socket queue only.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/PLMDispatchDeadline.h"
#include "socket/PLMStreamSocket.h"

class PLMStreamSocketSideTimer {
 public:
  // The side's current request as its time-out sees it; `timeout` grows by each
  // extension, so the delegate hears the time-out so far.
  struct Request {
    int64_t tag = 0;
    double* timeout = nullptr;
    uint64_t bytesDone = 0;
  };
  // The side the time-out is of (the reader or the writer, which hold it): asked only
  // when a deadline passes, so a socket's set-up makes no callbacks for it.
  class Owner {
   public:
    // The side's current request, or none.
    virtual std::optional<Request> timedRequest() = 0;
    // Runs the side's pass again once it has more time.
    virtual void resumeTimed() = 0;

   protected:
    ~Owner() = default;
  };
  // What tells the two sides apart.
  struct Side {
    // Asks socketShouldTimeoutReadWithTag when true, socketShouldTimeoutWriteWithTag
    // otherwise.
    bool read = false;
    // The error a refused extension closes the socket with.
    PLMError (*timeoutError)() = nullptr;
  };

  // A request of either side (read or write packet) as a Request.
  template <class Packet>
  static std::optional<Request> requestOf(std::optional<Packet>& packet) {
    if (!packet) return std::nullopt;
    return Request{packet->tag, &packet->timeout, packet->bytesDone};
  }

  PLMStreamSocketSideTimer(PLMStreamSocket::Impl& socket, Owner& owner, Side side);
  ~PLMStreamSocketSideTimer();
  PLMStreamSocketSideTimer(const PLMStreamSocketSideTimer&) = delete;
  PLMStreamSocketSideTimer& operator=(const PLMStreamSocketSideTimer&) = delete;

  // A new request became current: whatever is still under way for the one before goes
  // unheard.
  void nextRequest() { serial_++; }
  uint64_t serial() const { return serial_; }
  // Arms the time-out of the current request; a negative time-out arms none. The sides
  // arm it after the request's first pass, and only if that pass left it unfinished:
  // most requests end in it.
  void start(double timeout);
  // The current request ended: its deadline goes; the wait stays as it is.
  void cancel() { hasDeadline_ = false; }
  // The side closes: the wait ends.
  void stop();
  // The side waits for the delegate's answer and moves no bytes meanwhile.
  bool paused() const { return paused_; }
  // Puts back what a new lifecycle starts with.
  void resetLifecycle() { paused_ = false; }

 private:
  using Clock = std::chrono::steady_clock;

  // Sets the deadline `seconds` from now and makes sure the side's deadline fires by then.
  void setDeadline(double seconds);
  void timerFired();
  void fire();
  void extend(double extension);

  PLMStreamSocket::Impl& socket_;
  Owner& owner_;
  Side side_;
  // Waits for the earliest deadline set since it last fired (due_ may be later).
  PLMDispatchDeadline wait_;
  uint64_t serial_ = 0;
  // The serial of the request the deadline is for.
  uint64_t armedFor_ = 0;
  Clock::time_point due_;
  bool hasDeadline_ = false;
  bool paused_ = false;
};
