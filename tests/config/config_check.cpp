// config-check FILE [--role app|tunnel]
//
// Loads FILE as the configuration of a fresh, temporary home through the full reload of
// the given process kind, and reports every error of it as the application does at its
// start: each line the validation refuses, the missing sections, the names nothing
// defines. Prints "OK", or one "ERROR <code> <message>" line per error, with the
// message exactly as the error carries it. Exit status 0 for OK, 1 for errors, 2 for a
// usage error.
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
#include "script/PLMScripting.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: config-check FILE [--role app|tunnel]\n");
  return 2;
}

int report(const std::vector<PLMError>& errors) {
  for (const auto& error : errors)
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

  // The [task_local] parser, as every program installs it.
  PLMScripting::install();

  auto& manager = PLMConfigurationManager::sharedManager();
  auto bytes = PLMFiles::readFile(file);
  std::optional<std::string> text;
  if (bytes) text = std::string(bytes->begin(), bytes->end());
  if (text && !PLMConfigurationText::isValidUTF8(*text)) text.reset();
  if (!text) return report(manager.validation().configurationErrors(std::nullopt));

  PLMError error;
  auto target = PLMFileManager::configurationFileURLForName("default.conf");
  if (!target || !PLMFiles::writeFileAtomically(*target, *text, 0644, &error)) {
    std::fprintf(stderr, "config-check: cannot write the configuration: %s\n", error.message.c_str());
    return 2;
  }
  std::optional<PLMError> reloadError;
  if (!manager.reloadDefaultConfigurationWithError(&error)) reloadError = error;
  auto errors = manager.validation().defaultConfigurationErrors(reloadError);
  if (!errors.empty()) return report(errors);
  std::printf("OK\n");
  return 0;
}
