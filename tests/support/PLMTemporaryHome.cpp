#include "PLMTemporaryHome.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace plm::test {

TemporaryHome::TemporaryHome(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return;
  path_ = pattern;
  if (const char* previous = std::getenv("PELLUMO_HOME")) {
    previous_ = previous;
    hadPrevious_ = true;
  }
  setenv("PELLUMO_HOME", path_.c_str(), 1);
}

TemporaryHome::~TemporaryHome() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (hadPrevious_) {
    setenv("PELLUMO_HOME", previous_.c_str(), 1);
  } else {
    unsetenv("PELLUMO_HOME");
  }
}

void TemporaryHome::removeAtExit() const {
  if (path_.empty()) return;
  static std::mutex mutex;
  static std::vector<std::string>* paths = new std::vector<std::string>();
  std::lock_guard lock(mutex);
  if (paths->empty()) {
    std::atexit([] {
      std::lock_guard lock(mutex);
      for (const auto& path : *paths) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
      }
    });
  }
  paths->push_back(path_);
}

}  // namespace plm::test
