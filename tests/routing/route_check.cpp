// route-check <configuration file> [--in-order]
//
// Builds the filter database of the configuration in a fresh, temporary home as the
// application does, then reads query lines from standard input,
//   <host or address>\t<user agent or ->
// and prints for each
//   <matched filter line, or NONE>\t<route: names joined by " -> ">\t<error text or ->
// The filter line is the rule as the filter database stores it (its canonical form).
// Names are resolved by the system's resolver; the GeoIP and ASN databases of the
// caller's home (PELLUMO_HOME, else the default home) are used when it has them.
// The outbound mode is rule based; without --in-order host rules match in the
// optimised mode (kinds in turn).
// Exit status 0, 1 when the configuration is refused or no database could be built,
// 2 for a usage error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>

#include "config/PLMConfigurationManager.h"
#include "config/PLMConfigurationText.h"
#include "entries/PLMFilter.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"
#include "routing/PLMFilterDatabaseBuilder.h"
#include "routing/PLMFilterManager.h"
#include "routing/PLMPolicyManager.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: route-check <configuration file> [--in-order]\n");
  return 2;
}

class TemporaryHome {
 public:
  TemporaryHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "route-check-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TemporaryHome() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Copies the database files of one GeoIP folder of the caller's home.
void copyDatabases(const std::string& from, const std::string& to) {
  for (const auto& name : PLMFiles::listDirectory(from).value_or(std::vector<std::string>{})) {
    std::string source = PLMFiles::joinPath(from, name);
    if (!PLMFiles::isRegularFile(source)) continue;
    auto bytes = PLMFiles::readFile(source);
    if (!bytes) continue;
    std::string target = PLMFiles::joinPath(to, name);
    PLMFiles::writeFile(target, bytes->data(), bytes->size());
    if (auto created = PLMFiles::creationDate(source)) PLMFiles::setCreationDate(target, *created);
  }
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : " -> ") + name;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* file = nullptr;
  bool inOrder = false;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--in-order")) {
      inOrder = true;
    } else if (!file && argv[i][0] != '-') {
      file = argv[i];
    } else {
      return usage();
    }
  }
  if (!file) return usage();

  std::string callerGroup = PLMProcessInfo::homeDirectory() + "/group/Documents";
  TemporaryHome home;
  if (home.path().empty()) {
    std::fprintf(stderr, "route-check: cannot create a temporary home\n");
    return 2;
  }
  setenv("PELLUMO_HOME", home.path().c_str(), 1);
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierApp);
  copyDatabases(callerGroup + "/GeoLite2", PLMFileManager::MMDBDirectoryURL());
  copyDatabases(callerGroup + "/ASNGeoLite2", PLMFileManager::ASNMMDBDirectoryURL());
  PLMUserDefaults::group()->setBool(kPLMFilterMatchOptimization, !inOrder);
  PLMUserDefaults::group()->setInteger(kPLMOutboundMode, 2);  // by the rules

  auto bytes = PLMFiles::readFile(file);
  if (!bytes) {
    std::fprintf(stderr, "route-check: cannot read %s\n", file);
    return 1;
  }
  std::string text(bytes->begin(), bytes->end());
  auto target = PLMFileManager::configurationFileURLForName("default.conf");
  PLMError error;
  if (!target || !PLMFiles::writeFileAtomically(*target, text, 0600, &error)) {
    std::fprintf(stderr, "route-check: cannot write the configuration: %s\n", error.message.c_str());
    return 1;
  }
  auto& configuration = PLMConfigurationManager::sharedManager();
  if (!configuration.reloadDefaultConfigurationWithError(&error)) {
    std::fprintf(stderr, "route-check: the configuration is refused: %s\n", error.message.c_str());
    return 1;
  }
  double stamp = 0;
  if (PLMFilterDatabaseBuilder::setupFilterDatabaseForFilters(*configuration.filters(), &stamp, &error) < 0) {
    std::fprintf(stderr, "route-check: the filter database could not be built: %s\n", error.message.c_str());
    return 1;
  }
  auto filters = PLMFilterManager::create(stamp);
  auto policies = PLMPolicyManager::create();

  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    size_t tab = line.find('\t');
    std::string host = line.substr(0, tab);
    std::optional<std::string> userAgent;
    if (tab != std::string::npos && line.substr(tab + 1) != "-") userAgent = line.substr(tab + 1);

    std::promise<PLMFilterLookupResult> looked;
    filters->filterForTargetAddress(host, std::nullopt, userAgent, nullptr,
                                    [&looked](const PLMFilterLookupResult& r) { looked.set_value(r); });
    PLMFilterLookupResult result = looked.get_future().get();
    std::string filterText = result.filter ? result.filter->filterConfigurationString() : "NONE";
    std::string routeText = "-";
    std::string errorText = result.error ? result.error->message : "-";
    if (result.filter) {
      std::promise<PLMPolicyRoute> routed;
      policies->policyRouteForTarget(host, result.filter, [&routed](const PLMPolicyRoute& r) { routed.set_value(r); });
      PLMPolicyRoute route = routed.get_future().get();
      routeText = joined(route.matchedPolicyRoute);
      if (route.policyErrorReason) errorText = *route.policyErrorReason;
    }
    std::printf("%s\t%s\t%s\n", filterText.c_str(), routeText.c_str(), errorText.c_str());
    std::fflush(stdout);
  }
  return 0;
}
