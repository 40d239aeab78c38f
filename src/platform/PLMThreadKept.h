// A thread's own kept object (spare buffers, states, recorders), made at its first use
// and destroyed at the thread's exit.
#pragma once

// `get()` answers nullptr once the thread's object is gone: a block freed later in the
// thread's exit (by another of its thread-local objects) is then simply freed. The flag
// is a bool, which needs no destruction, so it can be read to the thread's very end; it
// is set before the object's members go.
template <class T>
class PLMThreadKept {
 public:
  static T* get() {
    if (gone_) return nullptr;
    thread_local Holder holder;
    return &holder.value;
  }

 private:
  struct Holder {
    T value;
    ~Holder() { gone_ = true; }
  };
  static inline thread_local bool gone_ = false;
};
