#pragma once
// The channel between the application and the running engine: a Unix stream socket in
// the app group (mode 0600, owned by the home's owner), whose peer's user is checked
// with SO_PEERCRED before a byte is read.
//
// Frame (both directions): a 4-byte big-endian length N, then N bytes: a 4-byte
// big-endian request id and the payload. A request's payload is an archived message; a
// reply carries the request's id and the answer as it is: an archive, the one-byte
// acknowledgement, or nothing at all (N = 4), which means the message was not handled.
// Every request gets exactly one reply frame. Several requests may share a connection;
// replies may come in any order. A frame longer than the limit, or any other broken
// frame, closes the connection.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

// Replies may carry logs and traffic tables; requests are small dictionaries (a policy
// map, a list of host names), so the engine, which runs as root, takes far less.
inline constexpr size_t kPLMProviderMessageMaximumFrame = 16 * 1024 * 1024;
inline constexpr size_t kPLMProviderMessageMaximumRequest = 1024 * 1024;

class PLMProviderMessageServer : public std::enable_shared_from_this<PLMProviderMessageServer> {
 public:
  // Called on the server's queue for every request; `reply` must be called exactly
  // once, from any thread.
  using Reply = std::function<void(std::optional<PLMData> answer)>;
  using Handler = std::function<void(PLMData request, Reply reply)>;

  struct Options {
    std::string path;
    // Users whose connections are served; the server's own user always is.
    std::vector<uid_t> allowedUsers;
    // The socket file's owner when the server runs as root (the home's owner).
    std::optional<uid_t> socketOwner;
    // The largest request payload served; a longer frame closes the connection.
    size_t maximumFrame = kPLMProviderMessageMaximumRequest;
  };

  // The socket in the app group of the current home.
  static std::string defaultSocketPath();
  // Listens (replacing a stale socket file); nullptr with the reason on failure.
  static std::shared_ptr<PLMProviderMessageServer> listen(Options options, Handler handler, PLMError* error = nullptr);
  ~PLMProviderMessageServer();
  // Stops accepting, closes every connection and removes the socket file.
  void close();
  const std::string& path() const { return options_.path; }

  struct Connection;

 private:
  PLMProviderMessageServer(Options options, Handler handler, int fd);
  void accept();
  void readable(const std::shared_ptr<Connection>& connection);
  void sendReply(const std::shared_ptr<Connection>& connection, uint32_t id, const std::optional<PLMData>& answer);
  void flush(const std::shared_ptr<Connection>& connection);
  void drop(const std::shared_ptr<Connection>& connection);
  bool allowed(uid_t user) const;

  Options options_;
  Handler handler_;
  int fd_;
  PLMDispatchQueuePtr queue_;
  std::shared_ptr<PLMDispatchSource> acceptSource_;
  std::vector<std::shared_ptr<Connection>> connections_;  // queue only
};

namespace PLMProviderMessageClient {

// One request on a connection of its own; waits for the reply frame. The answer may be
// empty ("not handled"). nullopt, with the reason, when the engine cannot be reached,
// refuses the connection or does not answer in time.
std::optional<PLMData> sendMessage(const std::string& path, const PLMData& message, std::chrono::milliseconds timeout,
                                   PLMError* error = nullptr);

// The same exchange without blocking: connects, sends and waits for the reply frame on
// a queue of the channel's own. `completion` runs once on `queue`: with the answer (an
// empty one means "not handled") and the engine's process id (SO_PEERCRED), or with
// nullopt and the reason when the engine cannot be reached, the connection ends before
// the reply (the engine went away) or the time limit passes.
class Request {
 public:
  using Completion = std::function<void(std::optional<PLMData> answer, pid_t peer, const PLMError& error)>;
  virtual ~Request() = default;
  // Completes at once with ECANCELED unless it completed already.
  virtual void cancel() = 0;
};
std::shared_ptr<Request> sendMessageAsync(const std::string& path, const PLMData& message,
                                          std::chrono::milliseconds timeout, PLMDispatchQueuePtr queue,
                                          Request::Completion completion);

// Whether an engine answers on the socket now (a connection is taken at once).
bool isServing(const std::string& path);

// Frames for tests and tools.
PLMData frame(uint32_t id, const PLMData& payload);

}  // namespace PLMProviderMessageClient

// Reading frames from the bytes a connection received so far.
namespace PLMProviderMessageFrames {

struct Frame {
  uint32_t id = 0;
  PLMData payload;
};
enum class Result { kFrame, kNeedMore, kBroken };
// Reads the frame that starts at `at` in `input` (kFrame: `at` moves past it), or says
// that more must come (kNeedMore) or that the stream is broken (kBroken: a length below
// 4 or a payload over `maximumPayload`; decided as soon as the length arrives).
Result take(const PLMData& input, size_t& at, size_t maximumPayload, Frame& frame);

}  // namespace PLMProviderMessageFrames
