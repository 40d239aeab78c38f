#include "platform/PLMProcessInfo.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/PLMFiles.h"

namespace {
std::mutex gMutex;
std::string& identifierStorage() {
  static auto* s = new std::string();
  return *s;
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string ensured(const std::string& path) {
  PLMFiles::createDirectories(path, 0700);
  return path;
}
}  // namespace

void PLMProcessInfo::setBundleIdentifier(const std::string& identifier) {
  std::lock_guard<std::mutex> l(gMutex);
  identifierStorage() = identifier;
}

std::string PLMProcessInfo::bundleIdentifier() {
  std::lock_guard<std::mutex> l(gMutex);
  return identifierStorage();
}

PLMProcessKind PLMProcessInfo::kind() {
  auto id = bundleIdentifier();
  if (id == kPLMBundleIdentifierApp) return PLMProcessKind::App;
  if (id == kPLMBundleIdentifierTunnel) return PLMProcessKind::Tunnel;
  if (id == kPLMBundleIdentifierIntents) return PLMProcessKind::Intents;
  return PLMProcessKind::Other;
}

std::string PLMProcessInfo::homeDirectory() {
  if (const char* h = std::getenv("PELLUMO_HOME"); h && *h) return h;
  std::string home = envOr("HOME", "/tmp");
  std::string data = envOr("XDG_DATA_HOME", home + "/.local/share");
  return data + "/pellumo";
}

std::string PLMProcessInfo::groupContainerDirectory() {
  return ensured(homeDirectory() + "/group");
}

std::string PLMProcessInfo::containerDirectory() {
  const char* name = "other";
  switch (kind()) {
    case PLMProcessKind::App:
      name = "app";
      break;
    case PLMProcessKind::Tunnel:
      name = "tunnel";
      break;
    case PLMProcessKind::Intents:
      name = "intents";
      break;
    case PLMProcessKind::Other:
      break;
  }
  return ensured(homeDirectory() + "/" + name);
}

std::string PLMProcessInfo::documentsDirectory() {
  return ensured(containerDirectory() + "/Documents");
}
std::string PLMProcessInfo::libraryDirectory() {
  return ensured(containerDirectory() + "/Library");
}
std::string PLMProcessInfo::temporaryDirectory() {
  return ensured(containerDirectory() + "/tmp");
}

std::string PLMProcessInfo::executableDirectory() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  auto slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

std::string PLMProcessInfo::resourceDirectory() {
  return envOr("PELLUMO_RESOURCE_DIR", executableDirectory() + "/resources");
}
