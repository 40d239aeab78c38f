#include "PLMTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/PLMProcessInfo.h"

namespace plm::test {

TemporaryHome::TemporaryHome() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "pellumo-test-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  char* made = mkdtemp(buf.data());
  path_ = made ? made : "/tmp/pellumo-test-fallback";
  if (const char* prev = std::getenv("PELLUMO_HOME")) {
    previous_ = prev;
    hadPrevious_ = true;
  }
  setenv("PELLUMO_HOME", path_.c_str(), 1);
}

TemporaryHome::~TemporaryHome() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (hadPrevious_) {
    setenv("PELLUMO_HOME", previous_.c_str(), 1);
  } else {
    unsetenv("PELLUMO_HOME");
  }
}

void HomeTest::SetUp() {
  home_ = std::make_unique<TemporaryHome>();
  PLMProcessInfo::setBundleIdentifier(bundleIdentifier());
}

void HomeTest::TearDown() { home_.reset(); }

std::string HomeTest::bundleIdentifier() const { return kPLMBundleIdentifierApp; }

int runCommand(const std::string& command, std::string* output) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  std::string out;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveProgram(const std::string& name) {
  return runCommand("command -v '" + name + "' >/dev/null 2>&1") == 0;
}

PLMData bytesFromHex(const std::string& hex) {
  PLMData out;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int hi = -1;
  for (char c : hex) {
    int v = nib(c);
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

std::string hexFromBytes(const PLMData& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

bool isRoot() { return geteuid() == 0; }

}  // namespace plm::test
