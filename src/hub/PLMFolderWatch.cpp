#include "hub/PLMFolderWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::shared_ptr<PLMFolderWatch> PLMFolderWatch::watch(const std::string& folder, PLMDispatchQueuePtr queue,
                                                      std::function<void()> handler, PLMError* error) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    plm_setError(error, kPLMPOSIXErrorDomain, errno, std::string("inotify: ") + std::strerror(errno));
    return nullptr;
  }
  const uint32_t events = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                          IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  if (inotify_add_watch(fd, folder.c_str(), events) < 0) {
    plm_setError(error, kPLMPOSIXErrorDomain, errno, "watching " + folder + ": " + std::strerror(errno));
    close(fd);
    return nullptr;
  }
  auto watch = std::shared_ptr<PLMFolderWatch>(new PLMFolderWatch());
  watch->folder_ = folder;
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
