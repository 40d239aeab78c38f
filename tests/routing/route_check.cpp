// route-check <configuration file> [--in-order]
//
// Builds the filter database of the configuration in a fresh, temporary home as the
// application does, then reads query lines from standard input,
//   <host or address>\t<user agent or ->
// and prints for each
//   <matched filter line, or NONE>\t<route: names joined by " -> ">\t<error text or ->
// The filter line is the rule as the filter database stores it (its canonical form).
// Lines starting with "!" are selection commands, as the application and scripts give
// them, answered with one line each (or one per item for !snapshot):
//   !select\t<policy>\t<member>     a script's selection
//     -> select\t<yes|no: anything changed>\t<last problem or ->
//   !prefer\t<policy>\t<member>     the application's choice for a checkable policy
//     -> prefer\tyes
//   !latency\t<policy>\t<tag>=<ms> ...   latencies the application measured
//     -> latency\tyes
//   !snapshot                        what the application reads back: the stored
//     selections, then the servers-and-policies reply after archiving
//     -> selected\t<policy>\t<member>, package\t<name>\t<tags joined by ",">,
//        policy\t<name>\t<type code>\t<candidates joined by ",">, then end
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
#include <future>
#include <iostream>
#include <string>

#include "PLMTemporaryHome.h"
#include "config/PLMConfigurationManager.h"
#include "config/PLMConfigurationText.h"
#include "entries/PLMFilter.h"
#include "entries/PLMPolicyInfo.h"
#include "entries/PLMServerPackage.h"
#include "entries/PLMURLCheckerResult.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMArchiver.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"
#include "routing/PLMFilterDatabaseBuilder.h"
#include "routing/PLMFilterManager.h"
#include "routing/PLMPolicyManager.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: route-check <configuration file> [--in-order]\n");
  return 2;
}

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

std::string joined(const std::vector<std::string>& names, const char* separator = " -> ") {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : separator) + name;
  return out;
}

template <class T, class Call>
T await(Call call) {
  std::promise<T> done;
  auto answer = done.get_future();
  call([&done](T value) { done.set_value(std::move(value)); });
  return answer.get();
}

// The snapshot as the application receives it: archived into the reply, read back.
void printSnapshot(PLMPolicyManager& policies) {
  if (auto stored = PLMUserDefaults::group()->dictionaryForKey(kPLMPolicyMap)) {
    for (const auto& [name, member] : *stored) {
      if (member.string()) std::printf("selected\t%s\t%s\n", name.c_str(), member.string()->c_str());
    }
  }
  using Snapshot =
      std::pair<std::vector<std::shared_ptr<PLMServerPackage>>, std::vector<std::shared_ptr<PLMPolicyInfo>>>;
  auto snapshot = await<Snapshot>([&](auto done) {
    policies.fetchAllServerAndPolicyWithCompletionHandler(
        [done](auto packages, auto infos) { done(Snapshot(std::move(packages), std::move(infos))); });
  });
  PLMValue::Array packages, infos;
  for (auto& package : snapshot.first) packages.emplace_back(PLMValue::Object(package));
  for (auto& info : snapshot.second) infos.emplace_back(PLMValue::Object(info));
  PLMDictionary reply;
  reply["server-info"] = PLMValue(std::move(packages));
  reply["policy-info"] = PLMValue(std::move(infos));
  auto read = PLMArchiver::unarchiveObjectWithData(PLMArchiver::archivedDataWithRootObject(PLMValue(std::move(reply))));
  const PLMDictionary* fields = read ? read->dictionary() : nullptr;
  if (!fields) {
    std::printf("snapshot\tunreadable\n");
    return;
  }
  auto each = [&](const char* key, auto print) {
    if (const auto* list = plm_value(*fields, key).array()) {
      for (const auto& item : *list) print(item);
    }
  };
  each("server-info", [](const PLMValue& item) {
    auto package = item.objectAs<PLMServerPackage>();
    if (!package) return;
    std::printf("package\t%s\t%s\n", package->packageName().value_or("").c_str(),
                joined(package->items().value_or(std::vector<std::string>()), ",").c_str());
  });
  each("policy-info", [](const PLMValue& item) {
    auto info = item.objectAs<PLMPolicyInfo>();
    if (!info) return;
    std::printf("policy\t%s\t%llu\t%s\n", info->policyName().value_or("").c_str(),
                static_cast<unsigned long long>(info->type()), joined(info->candidates(), ",").c_str());
  });
  std::printf("end\n");
}

// One "!" line; false for a command that is not known.
bool runCommand(PLMPolicyManager& policies, const std::string& line) {
  std::vector<std::string> fields = plm_split(line, "\t");
  const std::string& command = fields[0];
  if (command == "!snapshot") {
    printSnapshot(policies);
    return true;
  }
  if (fields.size() != 3) return false;
  const std::string &policy = fields[1], &argument = fields[2];
  if (command == "!select") {
    using Outcome = std::pair<bool, std::optional<std::string>>;
    auto outcome = await<Outcome>([&](auto done) {
      policies.setSelectedPolicyMap({{policy, argument}}, [done](bool changed, std::optional<std::string> message) {
        done(Outcome(changed, std::move(message)));
      });
    });
    std::printf("select\t%s\t%s\n", outcome.first ? "yes" : "no", outcome.second.value_or("-").c_str());
    return true;
  }
  if (command == "!prefer") {
    await<bool>([&](auto done) { policies.reloadCheckablePolicy(policy, argument, done); });
    std::printf("prefer\tyes\n");
    return true;
  }
  if (command == "!latency") {
    // Each member answered `ms` milliseconds after its request went out.
    std::map<std::string, std::shared_ptr<PLMURLCheckerResult>> results;
    for (const auto& item : plm_split(argument, " ")) {
      size_t equals = item.find('=');
      if (equals == std::string::npos) return false;
      auto result = PLMURLCheckerResult::initWithServerTag(item.substr(0, equals));
      result->setConnectingTime(1000);
      result->setConnectedTime(1000);
      result->setWriteTime(1000);
      result->setReadTime(1000 + std::atof(item.c_str() + equals + 1) / 1000);
      results[item.substr(0, equals)] = result;
    }
    await<bool>([&](auto done) { policies.reloadLatencyBenchmarkPolicy(policy, results, done); });
    std::printf("latency\tyes\n");
    return true;
  }
  return false;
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
  plm::test::TemporaryHome home("route-check");
  if (home.path().empty()) {
    std::fprintf(stderr, "route-check: cannot create a temporary home\n");
    return 2;
  }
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
  if (PLMFilterDatabaseBuilder::setupFilterDatabaseForFilters(*configuration.rules().filters(), &stamp, &error) < 0) {
    std::fprintf(stderr, "route-check: the filter database could not be built: %s\n", error.message.c_str());
    return 1;
  }
  auto filters = PLMFilterManager::create(stamp);
  auto policies = PLMPolicyManager::create();

  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '!') {
      if (!runCommand(*policies, line)) {
        std::fprintf(stderr, "route-check: unknown command line: %s\n", line.c_str());
        return 2;
      }
      std::fflush(stdout);
      continue;
    }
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
