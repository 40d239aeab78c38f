#include "dns/PLMDoQSession.h"

#include "platform/PLMDownloadSession.h"
#include "platform/PLMLog.h"

struct PLMDoQSession::Task {
  Request request;
  Completion completion;
  std::shared_ptr<PLMDoQConnection> connection;
  uint64_t stream = 0;
  bool newConnection = false;
  bool keptConnection = false;  // sent on a connection that was already established
  bool retried = false;
};

std::shared_ptr<PLMDoQSession> PLMDoQSession::create(PLMDispatchQueuePtr queue) {
  return std::shared_ptr<PLMDoQSession>(new PLMDoQSession(std::move(queue)));
}

PLMDoQSession::PLMDoQSession(PLMDispatchQueuePtr queue) : queue_(std::move(queue)) {}

PLMDoQSession::~PLMDoQSession() {
  for (auto& [key, connection] : quicMasterConnectionPool_) connection->close();
}

uint64_t PLMDoQSession::start(Request request, Completion completion) {
  const uint64_t identifier = nextIdentifier_++;
  auto task = std::make_unique<Task>();
  task->request = std::move(request);
  task->completion = std::move(completion);
  tasks_.emplace(identifier, std::move(task));
  dispatch(identifier);
  return identifier;
}

std::shared_ptr<PLMDoQConnection> PLMDoQSession::masterConnection(const Request& request, bool* created,
                                                                  PLMError* error) {
  *created = false;
  if (auto it = quicMasterConnectionPool_.find(request.key); it != quicMasterConnectionPool_.end()) {
    if (!it->second->closed()) return it->second;
    quicMasterConnectionPool_.erase(it);
  }
  auto connection = PLMDoQConnection::create(queue_, request.host, request.address, request.port, error);
  if (!connection) return nullptr;
  *created = true;
  quicMasterConnectionPool_[request.key] = connection;
  std::weak_ptr<PLMDoQSession> weak = weak_from_this();
  std::weak_ptr<PLMDoQConnection> weakConnection = connection;
  connection->setClosedHandler([weak, weakConnection, key = request.key](const PLMError& reason) {
    auto self = weak.lock();
    if (!self) return;
    PLMLogDebug("[PLMDomainResolver] DoQ connection {} ended: {}", key, reason.message);
    auto it = self->quicMasterConnectionPool_.find(key);
    if (it != self->quicMasterConnectionPool_.end() && it->second == weakConnection.lock())
      self->quicMasterConnectionPool_.erase(it);
  });
  return connection;
}

void PLMDoQSession::dispatch(uint64_t identifier) {
  Task& task = *tasks_.at(identifier);
  bool created = false;
  PLMError error;
  auto connection = masterConnection(task.request, &created, &error);
  if (!connection) {
    Reply reply;
    reply.error = error;
    queue_->async([weak = weak_from_this(), identifier, reply] {
      if (auto self = weak.lock()) self->finish(identifier, reply);
    });
    return;
  }
  task.connection = connection;
  task.newConnection = task.newConnection || created;
  task.keptConnection = !created && connection->established();
  std::weak_ptr<PLMDoQSession> weak = weak_from_this();
  task.stream = connection->openStream(task.request.payload, [weak, identifier](PLMDoQConnection::Outcome outcome) {
    auto self = weak.lock();
    if (!self) return;
    auto it = self->tasks_.find(identifier);
    if (it == self->tasks_.end()) return;
    Task& task = *it->second;
    if (outcome.status == Status::Failed && outcome.connectionLost && outcome.answer.empty() && task.keptConnection &&
        !task.retried) {
      // The kept connection was gone (a restart): once more on a new one.
      task.retried = true;
      return self->dispatch(identifier);
    }
    Reply reply;
    reply.status = outcome.status;
    if (outcome.status == Status::Answer) reply.answer = std::move(outcome.answer);
    reply.error = std::move(outcome.error);
    self->finish(identifier, std::move(reply));
  });
}

void PLMDoQSession::cancel(const std::vector<uint64_t>& identifiers) {
  for (uint64_t identifier : identifiers) {
    auto it = tasks_.find(identifier);
    if (it == tasks_.end()) continue;
    auto task = std::move(it->second);
    tasks_.erase(it);
    if (task->connection) task->connection->cancelStream(task->stream);
    Reply reply;
    reply.error = PLMError(kPLMURLErrorDomain, PLMURLErrorCancelled, "cancelled");
    reply.newConnection = task->newConnection;
    queue_->async([completion = std::move(task->completion), reply] {
      if (completion) completion(reply);
    });
  }
}

void PLMDoQSession::finish(uint64_t identifier, Reply reply) {
  auto it = tasks_.find(identifier);
  if (it == tasks_.end()) return;
  auto task = std::move(it->second);
  tasks_.erase(it);
  reply.newConnection = task->newConnection;
  if (task->completion) task->completion(std::move(reply));
}
