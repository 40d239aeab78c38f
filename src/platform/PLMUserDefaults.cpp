#include "platform/PLMUserDefaults.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/PLMFiles.h"
#include "platform/PLMPlistFileStore.h"
#include "platform/PLMProcessInfo.h"

struct PLMUserDefaults::Impl : std::enable_shared_from_this<PLMUserDefaults::Impl> {
  explicit Impl(const std::string& path) : store(path, 0600) {}
  ~Impl() {
    if (source) source->cancel();
    if (inotifyFd >= 0) ::close(inotifyFd);
  }

  PLMPlistFileStore store;
  mutable std::mutex mutex;
  PLMDictionary registered;

  struct Watch {
    std::string key;
    PLMDispatchQueuePtr queue;
    Observer observer;
  };
  std::map<uint64_t, Watch> observers;
  std::map<std::string, PLMValue> lastSeen;
  uint64_t nextToken = 1;
  int inotifyFd = -1;
  std::shared_ptr<PLMDispatchSource> source;
  PLMDispatchQueuePtr watchQueue;

  // Compares the observed keys with what they were and tells their observers.
  void checkForChanges() {
    PLMDictionary now = store.snapshot();
    std::vector<std::pair<Watch, PLMValue>> fire;
    {
      std::lock_guard<std::mutex> l(mutex);
      for (auto& [key, last] : lastSeen) {
        auto it = now.find(key);
        PLMValue current = it == now.end() ? PLMValue() : it->second;
        if (current == last) continue;
        last = current;
        for (auto& [token, w] : observers) {
          if (w.key == key) fire.emplace_back(w, current);
        }
      }
    }
    for (auto& entry : fire) {
      auto observer = entry.first.observer;
      auto key = entry.first.key;
      auto value = entry.second;
      entry.first.queue->async([observer, key, value] { observer(key, value); });
    }
  }

  void startWatching() {
    if (inotifyFd >= 0) return;
    std::string dir = PLMFiles::deletingLastPathComponent(store.path());
    PLMFiles::createDirectories(dir, 0700);
    inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) return;
    inotify_add_watch(inotifyFd, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE);
    watchQueue = PLMDispatchQueue::serial("com.ambrelio.pellumo.user-defaults.observer-queue");
    std::weak_ptr<Impl> weak = shared_from_this();
    int fd = inotifyFd;
    std::string name = PLMFiles::lastPathComponent(store.path());
    source = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, fd, watchQueue, [weak, fd, name] {
      alignas(struct inotify_event) char buf[4096];
      bool relevant = false;
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        for (char* p = buf; p < buf + n;) {
          auto* ev = reinterpret_cast<struct inotify_event*>(p);
          if (ev->len && name == ev->name) relevant = true;
          p += sizeof(struct inotify_event) + ev->len;
        }
      }
      if (!relevant) return;
      if (auto self = weak.lock()) self->checkForChanges();
    });
    source->resume();
  }
};

namespace {
std::mutex gInstancesMutex;
std::map<std::string, std::weak_ptr<PLMUserDefaults>>& instances() {
  static auto* m = new std::map<std::string, std::weak_ptr<PLMUserDefaults>>();
  return *m;
}

// Kept for the life of the process, as the platform keeps its suites.
std::vector<std::shared_ptr<PLMUserDefaults>>& keptSuites() {
  static auto* kept = new std::vector<std::shared_ptr<PLMUserDefaults>>();
  return *kept;
}

std::shared_ptr<PLMUserDefaults> instanceFor(const std::string& path) {
  std::lock_guard<std::mutex> l(gInstancesMutex);
  auto& slot = instances()[path];
  if (auto existing = slot.lock()) return existing;
  auto created = std::make_shared<PLMUserDefaults>(path);
  keptSuites().push_back(created);
  slot = created;
  return created;
}
}  // namespace

void PLMUserDefaults::releaseSuitesUnder(const std::string& folder) {
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  std::vector<std::shared_ptr<PLMUserDefaults>> released;  // destroyed outside the lock
  {
    std::lock_guard<std::mutex> l(gInstancesMutex);
    auto& kept = keptSuites();
    for (auto it = kept.begin(); it != kept.end();) {
      if ((*it)->filePath().rfind(prefix, 0) == 0) {
        released.push_back(std::move(*it));
        it = kept.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = instances().begin(); it != instances().end();)
      it = it->first.rfind(prefix, 0) == 0 ? instances().erase(it) : std::next(it);
  }
}

std::shared_ptr<PLMUserDefaults> PLMUserDefaults::suite(const std::string& suiteName) {
  std::string dir = PLMProcessInfo::groupContainerDirectory() + "/Library/Preferences";
  return instanceFor(dir + "/" + suiteName + ".plist");
}

std::shared_ptr<PLMUserDefaults> PLMUserDefaults::group() {
  return suite(kPLMAppGroupIdentifier);
}

std::shared_ptr<PLMUserDefaults> PLMUserDefaults::standard() {
  std::string id = PLMProcessInfo::bundleIdentifier();
  if (id.empty()) id = "pellumo";
  return instanceFor(PLMProcessInfo::libraryDirectory() + "/Preferences/" + id + ".plist");
}

PLMUserDefaults::PLMUserDefaults(const std::string& filePath) : impl_(std::make_shared<Impl>(filePath)) {}
PLMUserDefaults::~PLMUserDefaults() = default;

const std::string& PLMUserDefaults::filePath() const {
  return impl_->store.path();
}

PLMValue PLMUserDefaults::objectForKey(const std::string& key) const {
  PLMValue v = impl_->store.valueForKey(key);
  if (!v.isNull()) return v;
  std::lock_guard<std::mutex> l(impl_->mutex);
  auto it = impl_->registered.find(key);
  return it == impl_->registered.end() ? PLMValue() : it->second;
}

bool PLMUserDefaults::hasValueForKey(const std::string& key) const {
  return !impl_->store.valueForKey(key).isNull();
}

std::optional<std::string> PLMUserDefaults::stringForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (v.string()) return *v.string();
  if (v.isInteger() || v.isReal())
    return v.isInteger() ? std::to_string(v.integerValue()) : std::to_string(v.doubleValue());
  return std::nullopt;
}

std::optional<PLMData> PLMUserDefaults::dataForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (v.data()) return *v.data();
  return std::nullopt;
}

std::optional<PLMArray> PLMUserDefaults::arrayForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (v.array()) return *v.array();
  return std::nullopt;
}

std::optional<PLMDictionary> PLMUserDefaults::dictionaryForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (v.dictionary()) return *v.dictionary();
  return std::nullopt;
}

bool PLMUserDefaults::setObject(const std::string& key, PLMValue value) {
  return impl_->store.update([&](PLMDictionary& d) {
    if (value.isNull()) {
      d.erase(key);
    } else {
      d[key] = value;
    }
  });
}

bool PLMUserDefaults::setValues(const PLMDictionary& values) {
  return impl_->store.update([&](PLMDictionary& d) {
    for (auto& [k, v] : values) {
      if (v.isNull()) {
        d.erase(k);
      } else {
        d[k] = v;
      }
    }
  });
}

void PLMUserDefaults::registerDefaults(const PLMDictionary& values) {
  std::lock_guard<std::mutex> l(impl_->mutex);
  for (auto& [k, v] : values) impl_->registered[k] = v;
}

PLMDictionary PLMUserDefaults::dictionaryRepresentation() const {
  PLMDictionary out;
  {
    std::lock_guard<std::mutex> l(impl_->mutex);
    out = impl_->registered;
  }
  for (auto& [k, v] : impl_->store.snapshot()) out[k] = v;
  return out;
}

uint64_t PLMUserDefaults::addObserver(const std::string& key, PLMDispatchQueuePtr queue, Observer observer) {
  PLMValue current = impl_->store.valueForKey(key);
  uint64_t token;
  {
    std::lock_guard<std::mutex> l(impl_->mutex);
    token = impl_->nextToken++;
    impl_->observers[token] = Impl::Watch{key, std::move(queue), std::move(observer)};
    if (!impl_->lastSeen.count(key)) impl_->lastSeen[key] = current;
  }
  impl_->startWatching();
  return token;
}

void PLMUserDefaults::removeObserver(uint64_t token) {
  std::lock_guard<std::mutex> l(impl_->mutex);
  impl_->observers.erase(token);
}
