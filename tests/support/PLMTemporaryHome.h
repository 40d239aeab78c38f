#pragma once
// A fresh, empty PELLUMO_HOME for a test or a test tool, without gtest: while the
// object lives the process's PELLUMO_HOME names it; the folder goes and the previous
// value comes back with the object. Read anything of the caller's own home before
// making one.
#include <string>

namespace plm::test {

class TemporaryHome {
 public:
  // `prefix` names the folder under the temporary directory.
  explicit TemporaryHome(const std::string& prefix = "pellumo-test");
  ~TemporaryHome();
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;
  // Empty when no folder could be made; PELLUMO_HOME is then left as it was.
  const std::string& path() const { return path_; }
  // For a home whose owner is never destroyed (a fuzz target's engine lives to the
  // process's end): the folder goes when the process exits.
  void removeAtExit() const;

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace plm::test
