#pragma once
// PLMQUICRequests: the requests of one QUIC connection whose handler is still due (one
// stream each), kept the same way by DNS over QUIC and HTTP/3: by token until their
// handler runs or is taken back, in order while they wait for the handshake or the
// server's stream limit, and their outcomes found inside library calls until they are
// handed out. Used on the connection's queue only.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"

// What every request stream carries; the protocol's own stream type derives from it.
template <class Outcome>
struct PLMQUICRequest {
  uint64_t token = 0;
  int64_t id = -1;                               // the QUIC stream, once opened
  bool reported = false;                         // its outcome is known: nothing more is read into it
  std::function<void(Outcome outcome)> handler;  // cleared once called or taken back
};

template <class Stream, class Outcome>
class PLMQUICRequests {
 public:
  using Handler = std::function<void(Outcome outcome)>;

  // A new request, due and waiting to be opened.
  std::shared_ptr<Stream> add(Handler handler) {
    auto stream = std::make_shared<Stream>();
    stream->token = nextToken_++;
    stream->handler = std::move(handler);
    pending_[stream->token] = stream;
    waiting.push_back(stream);
    return stream;
  }
  // A new request on a dead connection: it fails soon, on `queue`, not inside the call.
  template <class Owner>
  std::shared_ptr<Stream> addFailed(Handler handler, const PLMDispatchQueuePtr& queue, std::weak_ptr<Owner> owner,
                                    Outcome outcome) {
    auto stream = add(std::move(handler));
    waiting.pop_back();
    stream->reported = true;
    queue->async([this, owner, stream, outcome = std::move(outcome)] {
      if (!stream->handler) return;
      auto handler = std::move(stream->handler);
      stream->handler = nullptr;
      if (auto alive = owner.lock()) pending_.erase(stream->token);
      handler(outcome);
    });
    return stream;
  }
  // Takes the request back: its handler never runs. Answers it when it was opened on a
  // stream (the caller stops that stream), else none.
  std::shared_ptr<Stream> takeBack(uint64_t token) {
    auto it = pending_.find(token);
    if (it == pending_.end()) return nullptr;
    auto stream = it->second;
    pending_.erase(it);
    stream->handler = nullptr;
    stream->reported = true;
    for (auto w = waiting.begin(); w != waiting.end(); ++w) {
      if (*w == stream) {
        waiting.erase(w);
        return nullptr;
      }
    }
    return stream;
  }
  // Records the request's outcome, unless it already has one.
  void report(const std::shared_ptr<Stream>& stream, Outcome outcome) {
    if (stream->reported) return;
    stream->reported = true;
    outcomes_.emplace_back(stream, std::move(outcome));
  }
  // The connection died: every request still due fails with what `make` says.
  void failAll(const std::function<Outcome(Stream& stream)>& make) {
    for (auto& [token, stream] : pending_)
      if (!stream->reported) report(stream, make(*stream));
    waiting.clear();
  }
  // The connection was closed from our side: no handler runs any more.
  void abandon() {
    for (auto& [token, stream] : pending_) stream->handler = nullptr;
    pending_.clear();
    waiting.clear();
    outcomes_.clear();
  }
  // Hands the outcomes out; a handler may add, take back or report requests.
  void deliver() {
    while (!outcomes_.empty()) {
      auto batch = std::move(outcomes_);
      outcomes_.clear();
      for (auto& [stream, outcome] : batch) {
        if (!stream->handler) continue;  // taken back meanwhile
        auto handler = std::move(stream->handler);
        stream->handler = nullptr;
        pending_.erase(stream->token);
        handler(std::move(outcome));
      }
    }
  }

  // Requests not yet opened, in order.
  std::deque<std::shared_ptr<Stream>> waiting;

 private:
  uint64_t nextToken_ = 1;
  std::map<uint64_t, std::shared_ptr<Stream>> pending_;
  std::vector<std::pair<std::shared_ptr<Stream>, Outcome>> outcomes_;
};
