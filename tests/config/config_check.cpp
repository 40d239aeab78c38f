// config-check FILE [--role app|tunnel]
//
// Loads FILE as the configuration text of a fresh, temporary home: first through the
// validation, then through the full reload of the given process kind. Prints "OK", or
// "ERROR <code> <message>" for the first error, with the message exactly as the error
// carries it. Exit status 0 for OK, 1 for an error, 2 for a usage error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PLMTemporaryHome.h"
#include "config/PLMConfigurationManager.h"
#include "config/PLMConfigurationValidation.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: config-check FILE [--role app|tunnel]\n");
  return 2;
}

int report(const PLMError& error) {
  std::printf("ERROR %lld %s\n", static_cast<long long>(error.code), error.message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* file = nullptr;
  std::string role = "app";
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--role") && i + 1 < argc) {
      role = argv[++i];
    } else if (!file && argv[i][0] != '-') {
      file = argv[i];
    } else {
      return usage();
    }
  }
  if (!file || (role != "app" && role != "tunnel")) return usage();

  plm::test::TemporaryHome home("config-check");
  if (home.path().empty()) {
    std::fprintf(stderr, "config-check: cannot create a temporary home\n");
    return 2;
  }
  PLMProcessInfo::setBundleIdentifier(role == "app" ? kPLMBundleIdentifierApp : kPLMBundleIdentifierTunnel);

  auto& manager = PLMConfigurationManager::sharedManager();
  auto bytes = PLMFiles::readFile(file);
  std::optional<std::string> text;
  if (bytes) text = std::string(bytes->begin(), bytes->end());
  if (text && !PLMConfigurationText::isValidUTF8(*text)) text.reset();

  PLMError error;
  if (!manager.validation().validateConfiguration(text ? std::optional<std::string_view>(*text) : std::nullopt,
                                                  &error)) {
    return report(error);
  }
  auto target = PLMFileManager::configurationFileURLForName("default.conf");
  if (!target || !PLMFiles::writeFileAtomically(*target, *text, 0644, &error)) {
    std::fprintf(stderr, "config-check: cannot write the configuration: %s\n", error.message.c_str());
    return 2;
  }
  if (!manager.reloadDefaultConfigurationWithError(&error)) return report(error);
  std::printf("OK\n");
  return 0;
}
