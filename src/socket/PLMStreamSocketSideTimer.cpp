// The time-out of one side of a stream socket (see the header).
#include "socket/PLMStreamSocketSideTimer.h"

#include "socket/PLMStreamSocketInternal.h"

PLMStreamSocketSideTimer::PLMStreamSocketSideTimer(PLMStreamSocket::Impl& socket, Owner& owner, Side side)
    : socket_(socket), owner_(owner), side_(side), wait_([this] { socket_.whileLives([this] { timerFired(); }); }) {}

PLMStreamSocketSideTimer::~PLMStreamSocketSideTimer() = default;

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
  // A fire due before the deadline waits again for it when it comes.
  if (wait_.isSet() && wait_.dueAt() <= due_) return;
  wait_.setAt(socket_.socketQueue, due_);
}

void PLMStreamSocketSideTimer::stop() {
  hasDeadline_ = false;
  wait_.clear();
}

void PLMStreamSocketSideTimer::timerFired() {
  if (!hasDeadline_ || armedFor_ != serial_ || !owner_.timedRequest()) return;
  const auto now = Clock::now();
  if (now < due_) {
    wait_.set(socket_.socketQueue, due_ - now);
    return;
  }
  hasDeadline_ = false;
  fire();
}

void PLMStreamSocketSideTimer::fire() {
  paused_ = true;
  uint64_t serial = serial_;
  Request request = *owner_.timedRequest();
  socket_.askForTimeoutExtension(side_.read, request.tag, *request.timeout, request.bytesDone,
                                 [this, serial](double extension) {
                                   if (serial_ == serial) extend(extension);
                                 });
}

void PLMStreamSocketSideTimer::extend(double extension) {
  std::optional<Request> request = owner_.timedRequest();
  if (!request) return;
  if (extension > 0) {
    *request->timeout += extension;
    armedFor_ = serial_;
    setDeadline(extension);
    paused_ = false;
    owner_.resumeTimed();
  } else {
    socket_.closeWithError(side_.timeoutError());
  }
}
