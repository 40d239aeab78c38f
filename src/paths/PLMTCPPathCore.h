#pragma once
// Inside the paths library only: what the parts of the TCP path (its reuse pool,
// routing, connect and rewrite answers) reach of the path itself. Everything here runs
// on the path's queue, the one thread of the path and its parts; only a Way may be
// carried to another thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "paths/PLMOutboundPath.h"
#include "paths/PLMPathServices.h"
#include "paths/PLMTCPPathClients.h"
#include "platform/PLMDispatch.h"

class PLMOutboundConnection;
struct PLMTCPPathFlow;

class PLMTCPPathCore {
 public:
  using Flow = PLMTCPPathFlow;

  // The way back to the path's queue from any thread: the work runs there in a later
  // turn, and only while the path lives (it is held for the work), so a part's work
  // may use the part.
  struct Way {
    std::weak_ptr<void> path;
    PLMDispatchQueuePtr queue;

    // `work` rides in the queued block itself (one allocation, not two).
    template <typename Work>
    void operator()(Work&& work) const {
      queue->async([path = path, work = std::forward<Work>(work)]() mutable {
        if (auto held = path.lock()) work();
      });
    }
    template <typename Work>
    void after(double seconds, Work&& work) const {
      queue->after(std::chrono::duration_cast<PLMDuration>(std::chrono::duration<double>(seconds)),
                   [path = path, work = std::forward<Work>(work)]() mutable {
                     if (auto held = path.lock()) work();
                   });
    }
  };

  virtual Way way() = 0;
  virtual const PLMPathServices& services() const = 0;
  // Seconds a local reject of `key` waits (the path's PLMRejectPacer counts it).
  virtual double rejectDelayFor(const std::string& key) = 0;

  // ---- the flow table
  virtual Flow* flowWithId(PLMFlowId id) = 0;
  // The flow, only while it still carries this codec.
  virtual Flow* flowWithId(PLMFlowId id, const PLMOutboundConnection* codec) = 0;
  // Closes idle flows past the limits and drops stale idle sessions; any flow may be
  // gone after it.
  virtual void checkThenClearConnection() = 0;
  // Removes the flow and tells its client at once; with a reason, by an error of
  // `errorCode` (PLMTCPPathErrorDomain).
  virtual void removeConnectionFromPool(PLMFlowId id, bool shouldDisconnect, bool needCompleteWrite,
                                        const std::optional<std::string>& reason,
                                        int64_t errorCode = PLMTCPPathErrorClosedWithReason) = 0;
  // Removes the flow after a local answer; the client hears of it a second later when
  // `delay`, so the answer reaches it first.
  virtual void removeConnectionDelayCallBack(bool delay, PLMFlowId id, const std::optional<std::string>& reason) = 0;

  // ---- client news
  // Hands `call` (a callable of (PLMOutboundPathDelegate&, PLMOutboundPath&)) to the
  // client of `localSource` on its queue, with the client and the path held; nothing
  // when the client is gone. A local port on the path's own queue hears it in this
  // turn when no news of the path waits there for it and no call of a client into the
  // path is under way (the client's calls meanwhile are queued, as in any operation);
  // else, and for every other client, it is queued there for a later turn.
  template <typename Call>
  void notifyClient(uint64_t localSource, Call&& call) {
    tellClient(
        localSource, [&](PLMOutboundPathDelegate& d, PLMOutboundPath& p) { call(d, p); },
        [&] { return std::forward<Call>(call); });
  }
  // The same for news of one flow: `call` (of the client, the path and the flow's
  // handle) is lent `ref` while the news are told in this turn, and holds a copy of it
  // only when they wait (the handle's text is a block of its own).
  template <typename Call>
  void notifyClientOf(uint64_t localSource, const PLMFlowRef& ref, Call&& call) {
    tellClient(
        localSource, [&](PLMOutboundPathDelegate& d, PLMOutboundPath& p) { call(d, p, ref); },
        [&] {
          return [ref = ref, call = std::forward<Call>(call)](PLMOutboundPathDelegate& d, PLMOutboundPath& p) mutable {
            call(d, p, ref);
          };
        });
  }

 private:
  // `now` tells the news in place; `later()` makes the call that waits for them.
  template <typename Now, typename Later>
  void tellClient(uint64_t localSource, Now&& now, Later&& later) {
    const PLMTCPPathClients::Client& client = clientOf(localSource);
    if (!sharesQueue(localSource, client)) {
      plm_postPathNews(client.delegate, client.queue, newsPath(), later());
      return;
    }
    auto target = client.delegate.lock();
    if (!target) return;
    auto path = newsPath().shared_from_this();
    if (waitingNews_ == 0 && beginTelling()) {
      now(*target, *path);
      endTelling();
      return;
    }
    // Counted until it has run: later news keep their order behind it.
    ++waitingNews_;
    client.queue->async([this, target = std::move(target), path = std::move(path), call = later()]() mutable {
      call(*target, *path);
      --waitingNews_;
    });
  }

 public:
  // The client that hears of a flow of this source, and the path its news name.
  virtual const PLMTCPPathClients::Client& clientOf(uint64_t localSource) const = 0;
  virtual PLMOutboundPath& newsPath() = 0;
  // A client of `localSource` runs on the path's queue, which is this thread's.
  virtual bool sharesQueue(uint64_t localSource, const PLMTCPPathClients::Client& client) const = 0;
  // Starts telling news as an operation of the path; false while one is under way.
  virtual bool beginTelling() = 0;
  virtual void endTelling() = 0;
  // Moves the path's view of the flow forward to `to`; a move the client has no news of
  // (connecting) moves the client's record too, on the client's queue as the news go.
  virtual void moveFlow(Flow& flow, PLMFlowState to, std::string_view why) = 0;
  virtual void handleConnectionRefuseProcess(const Flow& flow, bool forced) = 0;
  // A local answer of the path; the flow's last one unless `hasMorePayload`.
  virtual void sendBackHTTPResponse(PLMData data, PLMFlowId id, bool hasMorePayload = false) = 0;

 protected:
  ~PLMTCPPathCore() = default;

 private:
  // News for a client on the path's queue queued and not yet run (that queue's only).
  uint64_t waitingNews_ = 0;
};
