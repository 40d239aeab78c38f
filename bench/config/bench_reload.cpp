// Cost of validating and fully reloading a large configuration: every reader reads
// and walks the file afresh, so the walk dominates for long filter sections.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/PLMConfigurationManager.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"

namespace {

std::string largeConfiguration(int filters) {
  std::string text =
      "[general]\nudp_whitelist = 53, 443\n[dns]\nserver = 192.0.2.53\n[policy]\nstatic=P, direct\n"
      "[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n[filter_local]\n";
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
    if (!manager.validateConfiguration(text, &error)) state.SkipWithError(error.message.c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_FullReload(benchmark::State& state) {
  Home home;
  std::string text = largeConfiguration(static_cast<int>(state.range(0)));
  PLMFiles::writeFileAtomically(*PLMFileManager::configurationFileURLForName("default.conf"), text);
  auto& manager = PLMConfigurationManager::sharedManager();
  for (auto _ : state) {
    PLMError error;
    if (!manager.reloadDefaultConfigurationWithError(&error)) state.SkipWithError(error.message.c_str());
  }
}

}  // namespace

BENCHMARK(BM_Validate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullReload)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
