#include "PLMTemporaryHome.h"

#include <cstdlib>
#include <filesystem>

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

}  // namespace plm::test
