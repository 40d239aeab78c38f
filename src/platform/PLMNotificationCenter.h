#pragma once
// In-process notifications by name, as the platform's notification center.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"

class PLMNotificationCenter {
 public:
  static PLMNotificationCenter& defaultCenter();

  using Handler = std::function<void(const std::string& name, const PLMValue& userInfo)>;
  // With a queue the handler runs there; without one it runs on the posting thread.
  uint64_t addObserver(const std::string& name, PLMDispatchQueuePtr queue, Handler handler);
  void removeObserver(uint64_t token);
  void post(const std::string& name, const PLMValue& userInfo = PLMValue());

  struct Impl;

 private:
  PLMNotificationCenter();
  Impl* impl_;
};
