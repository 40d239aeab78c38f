#include "hub/PLMFolderWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::shared_ptr<PLMFolderWatch> PLMFolderWatch::watch(const std::string& folder, PLMDispatchQueuePtr queue,
                                                      std::function<void()> handler, PLMError* error) {
  return start(folder,
               IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                   IN_MOVE_SELF | IN_ONLYDIR,
               std::move(queue), std::move(handler), error);
}

std::shared_ptr<PLMFolderWatch> PLMFolderWatch::watchSettled(const std::string& folder, PLMDispatchQueuePtr queue,
                                                             std::function<void()> handler, PLMError* error) {
  return start(folder, IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR, std::move(queue), std::move(handler), error);
}

std::shared_ptr<PLMFolderWatch> PLMFolderWatch::watchWrites(const std::string& file, PLMDispatchQueuePtr queue,
                                                            std::function<void()> handler, PLMError* error) {
  return start(file, IN_MODIFY, std::move(queue), std::move(handler), error);
}

std::shared_ptr<PLMFolderWatch> PLMFolderWatch::start(const std::string& path, uint32_t events,
                                                      PLMDispatchQueuePtr queue, std::function<void()> handler,
                                                      PLMError* error) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    plm_setError(error, kPLMPOSIXErrorDomain, errno, std::string("inotify: ") + std::strerror(errno));
    return nullptr;
  }
  if (inotify_add_watch(fd, path.c_str(), events) < 0) {
    plm_setError(error, kPLMPOSIXErrorDomain, errno, "watching " + path + ": " + std::strerror(errno));
    close(fd);
    return nullptr;
  }
  auto watch = std::shared_ptr<PLMFolderWatch>(new PLMFolderWatch());
  watch->folder_ = path;
  watch->source_ = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, fd, std::move(queue),
                                             [fd, handler = std::move(handler)] {
                                               alignas(inotify_event) char buffer[4096];
                                               bool any = false;
                                               while (read(fd, buffer, sizeof buffer) > 0) any = true;
                                               if (any) handler();
                                             });
  watch->source_->resume();
  return watch;
}

PLMFolderWatch::~PLMFolderWatch() {
  cancel();
}

void PLMFolderWatch::cancel() {
  if (!source_) return;
  const int fd = source_->descriptor();
  source_->cancel([fd] { close(fd); });
  source_.reset();
}
