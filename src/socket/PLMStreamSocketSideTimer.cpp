// The time-out of one side of a stream socket (see the header).
#include "socket/PLMStreamSocketSideTimer.h"

#include "socket/PLMStreamSocketInternal.h"

PLMStreamSocketSideTimer::PLMStreamSocketSideTimer(PLMStreamSocket::Impl& socket, Side side)
    : socket_(socket), side_(std::move(side)) {}

PLMStreamSocketSideTimer::~PLMStreamSocketSideTimer() {
  if (timer_) timer_->cancel();
}

void PLMStreamSocketSideTimer::start(double timeout) {
  cancel();
  if (timeout < 0) return;
  armedFor_ = serial_;
  due_ = std::chrono::steady_clock::now() + plm::socket::seconds(timeout);
  if (!timer_) {
    // A fire already queued when the timer was re-armed for a later request finds the
    // later request not yet due and is ignored; that request's own fire follows.
    timer_ = socket_.oneShotTimer(timeout, socket_.whileAlive([this] {
      if (armedFor_ == serial_ && side_.current() && std::chrono::steady_clock::now() >= due_) fire();
    }));
    return;
  }
  timer_->schedule(plm::socket::seconds(timeout), PLMDuration::zero());
  timer_->resume();
}

void PLMStreamSocketSideTimer::cancel() {
  if (timer_) timer_->suspend();
}

void PLMStreamSocketSideTimer::fire() {
  paused_ = true;
  uint64_t serial = serial_;
  Request request = *side_.current();
  socket_.askForTimeoutExtension(side_.read, request.tag, *request.timeout, request.bytesDone,
                                 [this, serial](double extension) {
                                   if (serial_ == serial) extend(extension);
                                 });
}

void PLMStreamSocketSideTimer::extend(double extension) {
  std::optional<Request> request = side_.current();
  if (!request) return;
  if (extension > 0) {
    *request->timeout += extension;
    due_ = std::chrono::steady_clock::now() + plm::socket::seconds(extension);
    if (timer_) timer_->schedule(plm::socket::seconds(extension), PLMDuration::zero());
    paused_ = false;
    side_.resume();
  } else {
    socket_.closeWithError(side_.timeoutError());
  }
}
