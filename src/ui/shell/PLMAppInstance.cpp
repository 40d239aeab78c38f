#include "ui/shell/PLMAppInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMProviderMessageChannel.h"

namespace {

constexpr auto kAnswerTime = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(50);

std::string lockPath() {
  return PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), "pellumo.lock");
}

// Waits until an application serves the socket, or the time is up.
bool waitForServing(const std::string& path, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!PLMProviderMessageClient::isServing(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

}  // namespace

std::string PLMAppInstance::socketPath() {
  return PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), "pellumo-open.sock");
}

PLMAppInstance::~PLMAppInstance() {
  close();
  if (lock_ >= 0) ::close(lock_);
}

std::unique_ptr<PLMAppInstance> PLMAppInstance::claim(PLMError* error) {
  // Close-on-exec: the engine the application starts outlives it and must not keep
  // the lock.
  const int fd = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    plm_setError(error, kPLMPOSIXErrorDomain, errno,
                 "the lock " + lockPath() + " cannot be made: " + std::strerror(errno));
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(fd);
    plm_setError(error, kPLMPOSIXErrorDomain, code, "another pellumo runs on this home");
    return nullptr;
  }
  return std::unique_ptr<PLMAppInstance>(new PLMAppInstance(fd));
}

std::optional<std::string> PLMAppInstance::describeRunning(std::chrono::milliseconds wait) {
  if (!waitForServing(socketPath(), wait)) return std::nullopt;
  auto answer = PLMProviderMessageClient::sendMessage(socketPath(), PLMData{}, kAnswerTime);
  if (!answer || answer->empty()) return std::nullopt;
  return std::string(answer->begin(), answer->end());
}

bool PLMAppInstance::handOver(const std::string& argument, std::chrono::milliseconds wait, std::string* reason) {
  if (!waitForServing(socketPath(), wait)) {
    if (reason) *reason = "the running pellumo does not take arguments yet";
    return false;
  }
  PLMError error;
  auto answer = PLMProviderMessageClient::sendMessage(socketPath(), PLMData(argument.begin(), argument.end()),
                                                      kAnswerTime, &error);
  if (!answer) {
    if (reason) *reason = "the running pellumo did not answer: " + error.message;
    return false;
  }
  if (!answer->empty() && (*answer)[0] == '1') return true;
  if (reason)
    *reason = answer->empty() ? std::string("the running pellumo did not take it")
                              : std::string(answer->begin() + 1, answer->end());
  return false;
}

bool PLMAppInstance::serve(std::function<std::optional<std::string>(const std::string&)> check,
                           std::function<void(const std::string&)> open, std::function<std::string()> describe,
                           PLMError* error) {
  PLMProviderMessageServer::Options options;
  options.path = socketPath();
  server_ = PLMProviderMessageServer::listen(
      options,
      [check = std::move(check), open = std::move(open), describe = std::move(describe)](
          PLMData request, PLMProviderMessageServer::Reply reply) {
        if (request.empty()) {
          const std::string text = describe();
          reply(PLMData(text.begin(), text.end()));
          return;
        }
        std::string argument(request.begin(), request.end());
        if (auto why = check(argument)) {
          const std::string answer = "0" + *why;
          reply(PLMData(answer.begin(), answer.end()));
          return;
        }
        PLMDispatchQueue::main()->async([open, argument] { open(argument); });
        reply(PLMData{'1'});
      },
      error);
  return server_ != nullptr;
}

void PLMAppInstance::close() {
  if (server_) server_->close();
  server_.reset();
}
