// hub-test-engine: a stand-in for pellumo-tunnel that the provider manager starts in the
// hub's tests. It takes the engine's arguments, listens on the home's control socket
// and answers as the engine does, but its behaviour comes from the test:
//
//   $PELLUMO_HOME/test-engine/behaviour.plist (written by the test)
//     "ready":   read at start: "now" (default: report the start as complete at once),
//                "signal" (on SIGUSR1), "never", or "fail" (print a reason, exit 3)
//     "replies": read for every message: type (text) -> raw reply bytes (data), "ack",
//                "none" (an empty reply) or "hang" (never answer)
//
//   $PELLUMO_HOME/test-engine/record.plist (written here, read by the test)
//     "starts":   one array of arguments per start
//     "messages": one {"type", "message"} per message, recorded before it is answered;
//                 an archived object in a message is recorded as {"class": its class}
//
// Without a reply of its own a type gets the engine's usual answer: 0, 2, 6, 8, 10 the
// reply type + 1 with the request's dictionary; 4 the reply 5 with {"path-status": 1};
// other even types below 46 the acknowledgement; anything else an empty reply.
// SIGTERM ends it with status 0.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "entries/PLMURLCheckerResult.h"
#include "foundation/PLMGroupSuiteMessage.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMPlistFileStore.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMProviderMessageChannel.h"

namespace {

std::string folder() {
  return PLMFiles::joinPath(PLMProcessInfo::homeDirectory(), "test-engine");
}

// The value as the record file can hold it: objects by their class.
PLMValue recordable(const PLMValue& value) {
  if (const auto* object = value.object())
    return PLMDictionary{{"class", *object ? (*object)->archiveClassName() : std::string()}};
  if (const auto* dictionary = value.dictionary()) {
    PLMDictionary out;
    for (const auto& [key, inner] : *dictionary) out[key] = recordable(inner);
    return out;
  }
  if (const auto* array = value.array()) {
    PLMArray out;
    for (const auto& inner : *array) out.push_back(recordable(inner));
    return out;
  }
  return value;
}

PLMData reply(uint64_t type, const std::optional<PLMDictionary>& message) {
  return PLMFoundation::archivedDataWithRootObject(PLMValue(std::make_shared<PLMGroupSuiteMessage>(type, message)));
}

std::optional<PLMData> defaultAnswer(uint64_t type, const std::optional<PLMDictionary>& request) {
  switch (type) {
    case 0:
    case 2:
    case 6:
    case 8:
    case 10:
      return reply(type + 1, request.value_or(PLMDictionary{}));
    case 4:
      return reply(5, PLMDictionary{{"path-status", 1}});
    default:
      if (type % 2 == 0 && type < 46) return PLMData{0};
      return PLMData{};
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The check results messages 8 carry unarchive only with their class linked in:
  // a call keeps the linker from leaving it out.
  if (!PLMURLCheckerResult::initWithServerTag(std::string("linked"))) return 1;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  PLMProcessInfo::setBundleIdentifier("com.ambrelio.pellumo.pellumo-tunnel");

  int readyFd = -1;
  std::vector<std::string> arguments(argv, argv + argc);
  for (int i = 1; i + 1 < argc; i++)
    if (!std::strcmp(argv[i], "--ready-fd")) readyFd = std::atoi(argv[i + 1]);

  PLMFiles::createDirectories(folder(), 0700);
  auto record = std::make_shared<PLMPlistFileStore>(PLMFiles::joinPath(folder(), "record.plist"));
  record->update([&](PLMDictionary& root) {
    PLMArray starts = root["starts"].array() ? *root["starts"].array() : PLMArray{};
    starts.push_back(PLMArray(arguments.begin(), arguments.end()));
    root["starts"] = starts;
  });
  auto behaviourStore = std::make_shared<PLMPlistFileStore>(PLMFiles::joinPath(folder(), "behaviour.plist"));
  const PLMValue readyValue = behaviourStore->valueForKey("ready");
  const std::string ready = readyValue.string() ? *readyValue.string() : "now";

  if (ready == "fail") {
    std::fprintf(stderr, "pellumo-tunnel: the test engine refuses to start\n");
    return 3;
  }
  auto reportReady = [readyFd] {
    if (readyFd < 0) return;
    PLMFiles::writeAll(readyFd, "ready\n", 6);
    close(readyFd);
  };

  PLMProviderMessageServer::Options options;
  options.path = PLMProviderMessageServer::defaultSocketPath();
  PLMError error;
  auto server = PLMProviderMessageServer::listen(
      options,
      [record, behaviourStore](PLMData request, PLMProviderMessageServer::Reply answer) {
        auto message = PLMFoundation::unarchiveMessage(request);
        if (!message) return answer(PLMData{});
        record->update([&](PLMDictionary& root) {
          PLMArray messages = root["messages"].array() ? *root["messages"].array() : PLMArray{};
          PLMDictionary entry{{"type", message->type()}};
          if (message->message()) entry["message"] = recordable(*message->message());
          messages.push_back(entry);
          root["messages"] = messages;
        });
        const PLMValue own = behaviourStore->valueForKey("replies")[std::to_string(message->type())];
        if (own.data()) return answer(*own.data());
        const std::string kind = own.stringValue();
        if (kind == "hang") return;
        if (kind == "ack") return answer(PLMData{0});
        if (kind == "none") return answer(PLMData{});
        answer(defaultAnswer(message->type(), message->message()));
      },
      &error);
  if (!server) {
    std::fprintf(stderr, "pellumo-tunnel: %s\n", error.message.c_str());
    return 1;
  }
  std::fprintf(stderr, "hub-test-engine: listening on %s\n", options.path.c_str());
  if (ready == "now") reportReady();

  const int signalDescriptor = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  auto source = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, signalDescriptor, PLMDispatchQueue::main(),
                                          [signalDescriptor, server, ready, reportReady] {
                                            signalfd_siginfo info{};
                                            while (read(signalDescriptor, &info, sizeof info) == sizeof info) {
                                              if (info.ssi_signo == SIGUSR1 && ready == "signal") reportReady();
                                              if (info.ssi_signo == SIGTERM) {
                                                server->close();
                                                std::fflush(nullptr);
                                                _exit(0);
                                              }
                                            }
                                          });
  source->resume();
  PLMMainLoop::run();
  return 0;
}
