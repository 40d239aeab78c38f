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
  setDeadline(timeout);
}

void PLMStreamSocketSideTimer::setDeadline(double seconds) {
  const PLMDuration left = plm::socket::seconds(seconds);
  due_ = Clock::now() + left;
  hasDeadline_ = true;
  // A fire due before the deadline re-arms itself for it when it comes.
  if (timerWaits_ && timerAt_ <= due_) return;
  timerAt_ = due_;
  timerWaits_ = true;
  if (!timer_) {
    timer_ = socket_.oneShotTimer(seconds, socket_.whileAlive([this] { timerFired(); }));
    return;
  }
  timer_->schedule(left, PLMDuration::zero());
  if (stopped_) timer_->resume();
  stopped_ = false;
}

void PLMStreamSocketSideTimer::stop() {
  hasDeadline_ = false;
  if (timer_ && timerWaits_) {
    timer_->suspend();
    stopped_ = true;
  }
  timerWaits_ = false;
}

void PLMStreamSocketSideTimer::timerFired() {
  // A fire already queued when the timer was moved earlier is the earlier one's; the
  // one it was moved to follows.
  if (!timerWaits_ || Clock::now() < timerAt_) return;
  timerWaits_ = false;
  if (!hasDeadline_ || armedFor_ != serial_ || !side_.current()) return;
  const auto now = Clock::now();
  if (now < due_) {
    timerAt_ = due_;
    timerWaits_ = true;
    timer_->schedule(due_ - now, PLMDuration::zero());
    return;
  }
  hasDeadline_ = false;
  fire();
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
    armedFor_ = serial_;
    setDeadline(extension);
    paused_ = false;
    side_.resume();
  } else {
    socket_.closeWithError(side_.timeoutError());
  }
}
