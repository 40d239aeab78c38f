// Cost of validating and fully reloading a large configuration: a reload reads the
// file once, but each reader walks it to its own section, so the walk dominates for
// long files. Server sections are measured apart: a subscription brings thousands of
// server lines.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "PLMBenchmarkTimes.h"
#include "config/PLMConfigurationManager.h"
#include "config/PLMConfigurationValidation.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"

namespace {

// Server lines of the kinds a subscription brings, in turn.
std::string serverLine(int i) {
  const std::string n = std::to_string(i);
  const std::string host = "192.0.2." + std::to_string(1 + i % 250);
  switch (i % 4) {
    case 0:
      return "shadowsocks=" + host + ":8388, method=aes-256-gcm, password=pw" + n + ", tag=ss-" + n + "\n";
    case 1:
      return "vmess=" + host +
             ":443, method=aes-128-gcm, password=b831381d-6324-4d53-ad4f-8cda48b30811, obfs=wss, "
             "obfs-host=cdn" +
             n + ".example, obfs-uri=/ws, tag=vmess-" + n + "\n";
    case 2:
      return "trojan=" + host + ":443, password=pw" + n + ", over-tls=true, tls-host=t" + n + ".example, tag=trojan-" +
             n + "\n";
    default:
      return "vless=" + host +
             ":443, method=none, password=7CE9FFEA-0ABC-5989-8CCC-C8B6FBAF3B54, obfs=over-tls, "
             "tag=vless-" +
             n + "\n";
  }
}

std::string largeConfiguration(int filters, int servers = 0) {
  std::string text =
      "[general]\nudp_whitelist = 53, 443\n[dns]\nserver = 192.0.2.53\n[policy]\nstatic=P, direct\n"
      "[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n";
  for (int i = 0; i < servers; i++) text += serverLine(i);
  text += "[filter_local]\n";
  for (int i = 0; i < filters; i++) {
    text += "; rule " + std::to_string(i) + "\nhost-suffix, d" + std::to_string(i) + ".example, P\n";
  }
  return text + "final, direct\n[rewrite_local]\n[mitm]\nhostname = a.example\n";
}

struct Home {
  std::string path;
  Home() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-config-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
    setenv("PELLUMO_HOME", path.c_str(), 1);
    PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierApp);
  }
  ~Home() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

void BM_Validate(benchmark::State& state) {
  Home home;
  std::string text = largeConfiguration(static_cast<int>(state.range(0)));
  auto& manager = PLMConfigurationManager::sharedManager();
  for (auto _ : state) {
    PLMError error;
    if (!manager.validation().validateConfiguration(text, &error)) state.SkipWithError(error.message.c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_FullReload(benchmark::State& state) {
  Home home;
  std::string text = largeConfiguration(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  PLMFiles::writeFileAtomically(*PLMFileManager::configurationFileURLForName("default.conf"), text);
  auto& manager = PLMConfigurationManager::sharedManager();
  for (auto _ : state) {
    PLMError error;
    if (!manager.reloadDefaultConfigurationWithError(&error)) state.SkipWithError(error.message.c_str());
  }
}

}  // namespace

BENCHMARK(BM_Validate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullReload)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({0, 1000})
    ->Args({0, 4000})
    ->Args({0, 16000})
    ->Unit(benchmark::kMillisecond);

// Ends with the cost of a server line in a large list against a small one: about 1
// when reloading grows in step with the servers.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  plm::bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double small = reporter.realTime("BM_FullReload/0/1000");
  double large = reporter.realTime("BM_FullReload/0/16000");
  if (small > 0 && large > 0) {
    std::printf("reload cost per server line, 16000 lines / 1000 lines: %.2f\n", (large / 16000) / (small / 1000));
  }
  benchmark::Shutdown();
  return 0;
}
