#pragma once
// The one application of a home. While it runs it holds a lock in its own temporary
// folder and serves a socket beside it, on which a second `pellumo` of the same home
// hands it a URL or a file, or asks who it is. A second `pellumo` with nothing to hand
// refuses to start and names the running one: two applications on one home would
// share one configuration file, one engine and one page address.
//
// Socket requests (the channel of PLMProviderMessageChannel.h, this user only): a
// non-empty payload is an argument to open; the reply is "1" when it is taken, or "0"
// followed by the reason it is not. An empty payload asks for the running one's
// description ("process N, page <address>").
//
// claim() and the static calls run on any thread; the opener runs on the main queue.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/PLMError.h"

class PLMProviderMessageServer;

class PLMAppInstance {
 public:
  ~PLMAppInstance();
  PLMAppInstance(const PLMAppInstance&) = delete;
  PLMAppInstance& operator=(const PLMAppInstance&) = delete;

  // Takes the home's lock; nullptr when another application holds it (or the lock
  // file cannot be made, with the reason in `error`).
  static std::unique_ptr<PLMAppInstance> claim(PLMError* error);
  // The running application's description; nullopt when none answers within `wait`.
  static std::optional<std::string> describeRunning(std::chrono::milliseconds wait);
  // Hands an argument to the running application, waiting up to `wait` for it to
  // serve. False with the reason (its refusal, or why it could not be reached).
  static bool handOver(const std::string& argument, std::chrono::milliseconds wait, std::string* reason);

  // Serves the socket. `check` answers the reason an argument cannot be opened (on the
  // socket's queue); `open` gets the arguments taken, on the main queue; `describe`
  // answers the description.
  bool serve(std::function<std::optional<std::string>(const std::string&)> check,
             std::function<void(const std::string&)> open, std::function<std::string()> describe, PLMError* error);
  void close();

 private:
  explicit PLMAppInstance(int lockDescriptor) : lock_(lockDescriptor) {}
  static std::string socketPath();

  int lock_ = -1;
  std::shared_ptr<PLMProviderMessageServer> server_;
};
