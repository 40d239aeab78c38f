#pragma once
// The delegate callbacks a socket has made and not yet delivered, when its delegate
// queue is its own socket queue (see the contract in PLMStreamSocket.h): they wait in
// the socket, in order, and are delivered together once the socket's own pass is done,
// so a connection's events cost no queued block each.
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

class PLMStreamSocket;
class PLMStreamSocketDelegate;

namespace plm::socket {

// One call of a delegate, its captures held inline when they fit (a read's buffer, a
// tag, a length, the close's error): no allocation per callback.
class DelegateCall {
 public:
  using Socket = std::shared_ptr<PLMStreamSocket>;

  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, DelegateCall>>>
  explicit DelegateCall(F&& f) {
    using Fn = std::decay_t<F>;
    if constexpr (sizeof(Fn) <= kInline && alignof(Fn) <= alignof(std::max_align_t) &&
                  std::is_nothrow_move_constructible_v<Fn>) {
      ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(f));
      ops_ = &kInlineOps<Fn>;
    } else {
      *reinterpret_cast<Fn**>(storage_) = new Fn(std::forward<F>(f));
      ops_ = &kHeldOps<Fn>;
    }
  }
  DelegateCall(DelegateCall&& other) noexcept : ops_(other.ops_) {
    if (ops_) ops_->move(storage_, other.storage_);
    other.ops_ = nullptr;
  }
  DelegateCall& operator=(DelegateCall&&) = delete;
  DelegateCall(const DelegateCall&) = delete;
  ~DelegateCall() {
    if (ops_) ops_->destroy(storage_);
  }

  void operator()(PLMStreamSocketDelegate& d, const Socket& s) { ops_->call(storage_, d, s); }

 private:
  // Room for an optional PLMError (two texts and two numbers), which every close carries.
  static constexpr size_t kInline = 96;
  struct Ops {
    void (*call)(void*, PLMStreamSocketDelegate&, const Socket&);
    // Moves into raw storage and ends the source.
    void (*move)(void* to, void* from);
    void (*destroy)(void*);
  };
  template <class Fn>
  static constexpr Ops kInlineOps{
      [](void* p, PLMStreamSocketDelegate& d, const Socket& s) { (*static_cast<Fn*>(p))(d, s); },
      [](void* to, void* from) {
        ::new (to) Fn(std::move(*static_cast<Fn*>(from)));
        static_cast<Fn*>(from)->~Fn();
      },
      [](void* p) { static_cast<Fn*>(p)->~Fn(); }};
  template <class Fn>
  static constexpr Ops kHeldOps{
      [](void* p, PLMStreamSocketDelegate& d, const Socket& s) { (**static_cast<Fn**>(p))(d, s); },
      [](void* to, void* from) { *static_cast<Fn**>(to) = *static_cast<Fn**>(from); },
      [](void* p) { delete *static_cast<Fn**>(p); }};

  alignas(std::max_align_t) unsigned char storage_[kInline];
  const Ops* ops_ = nullptr;
};

// A callback and the delegate it was made for (the owner may change the delegate from a
// callback: those made before still go to the one they were made for).
struct WaitingCallback {
  std::shared_ptr<PLMStreamSocketDelegate> delegate;
  DelegateCall call;
};

// The socket's undelivered callbacks and who delivers them next: the pass of the socket
// that runs now (`passes` counts the socket's handlers and blocks under way), the
// delivery under way (`delivering`), or a block queued for them (`queued`).
struct WaitingCallbacks {
  std::vector<WaitingCallback> calls;
  unsigned passes = 0;
  bool delivering = false;
  bool queued = false;
  // The socket, held by itself while the queued block waits.
  std::shared_ptr<PLMStreamSocket> keep;
  // The socket as the innermost pass or delivery under way holds it: a callback made
  // meanwhile needs no reference of its own.
  const std::shared_ptr<PLMStreamSocket>* held = nullptr;
};

}  // namespace plm::socket
