// The time-out of one side of a stream socket (see the header).
#include "socket/PLMStreamSocketSideTimer.h"

#include "socket/PLMStreamSocketInternal.h"

PLMStreamSocketSideTimer::PLMStreamSocketSideTimer(PLMStreamSocket::Impl& socket, Side side)
    : socket_(socket), side_(std::move(side)) {}

PLMStreamSocketSideTimer::~PLMStreamSocketSideTimer() = default;

void PLMStreamSocketSideTimer::start(double timeout) {
  cancel();
  if (timeout < 0) return;
  uint64_t serial = serial_;
  timer_ = socket_.oneShotTimer(timeout, socket_.whileAlive([this, serial] {
    if (serial_ == serial && side_.current()) fire();
  }));
}

void PLMStreamSocketSideTimer::cancel() {
  if (!timer_) return;
  timer_->cancel();
  timer_.reset();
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
    if (timer_) timer_->schedule(plm::socket::seconds(extension), PLMDuration::zero());
    paused_ = false;
    side_.resume();
  } else {
    socket_.closeWithError(side_.timeoutError());
  }
}
