#include "appnet/PLMTunnelMessaging.h"

#include <mutex>

#include "foundation/PLMGroupSuiteMessage.h"
#include "platform/PLMLog.h"
#include "platform/PLMProviderMessageChannel.h"

namespace {

std::mutex gLock;
std::shared_ptr<PLMTunnelMessaging> gShared;
// The control socket's messenger, made again only when the home (and so the path) changed.
std::shared_ptr<PLMControlSocketMessenger> gControlSocket;

}  // namespace

std::shared_ptr<PLMTunnelMessaging> PLMTunnelMessaging::shared() {
  std::lock_guard guard(gLock);
  if (gShared) return gShared;
  const std::string path = PLMProviderMessageServer::defaultSocketPath();
  if (!gControlSocket || gControlSocket->path() != path)
    gControlSocket = std::make_shared<PLMControlSocketMessenger>(path);
  return gControlSocket;
}

void PLMTunnelMessaging::setShared(std::shared_ptr<PLMTunnelMessaging> messenger) {
  std::lock_guard guard(gLock);
  gShared = std::move(messenger);
}

PLMControlSocketMessenger::PLMControlSocketMessenger(std::string path)
    : path_(std::move(path)),
      queue_(PLMDispatchQueue::serial("com.ambrelio.pellumo.tunnel-messenger.reply-queue", PLMQos::UserInitiated)) {}

bool PLMControlSocketMessenger::isTunnelConnected() {
  return PLMProviderMessageClient::isServing(path_);
}

void PLMControlSocketMessenger::sendMessage(const PLMGroupSuiteMessage& message, Reply reply) {
  const PLMData request = PLMFoundation::archivedDataWithRootObject(
      PLMValue(std::make_shared<PLMGroupSuiteMessage>(message.type(), message.message())));
  PLMProviderMessageClient::sendMessageAsync(
      path_, request, kReplyTimeout, queue_,
      [reply = std::move(reply)](std::optional<PLMData> answer, pid_t, const PLMError& error) {
        if (!answer) {
          PLMLogDebug("[PLMTunnelMessaging] The engine did not answer: {}", error.message);
          return reply(false, nullptr);
        }
        // An empty answer: the engine did not handle the message (not ready yet).
        if (answer->empty()) return reply(false, nullptr);
        if (answer->size() == 1) return reply(true, nullptr);
        auto decoded = PLMFoundation::unarchiveMessage(*answer);
        reply(decoded != nullptr, decoded);
      });
}
