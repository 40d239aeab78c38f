// One jq filter applied to many response bodies, as a rewrite does: the wrapper (which
// keeps compiled programs per thread) against a fresh jq state compiled for every
// body, the plain way to call libjq. Ends with the ratio of the two.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <jq.h>
}

#include "PLMBenchmarkTimes.h"
#include "foundation/PLMJQWrapper.h"

namespace {

const char* const kFilter = ".items |= map(select(.ad != true))";

std::string body(int64_t items) {
  std::string text = "{\"items\":[";
  for (int64_t i = 0; i < items; i++) {
    if (i) text += ',';
    text += "{\"id\":" + std::to_string(i) + ",\"title\":\"entry " + std::to_string(i) + "\"" +
            (i % 3 == 0 ? ",\"ad\":true}" : "}");
  }
  return text + "]}";
}

void Wrapper(benchmark::State& state) {
  std::string json = body(state.range(0));
  for (auto _ : state) {
    auto answer = PLMJQWrapper::processJSON(json, kFilter);
    if (!answer) state.SkipWithError("no answer");
    benchmark::DoNotOptimize(answer);
  }
}

// More filters in turn than the wrapper keeps: every call compiles again.
void WrapperRotatingFilters(benchmark::State& state) {
  std::string json = body(state.range(0));
  std::vector<std::string> filters;
  for (int i = 0; i < 32; i++) filters.push_back(std::string(kFilter) + " | .n" + std::to_string(i) + " = 1");
  size_t next = 0;
  for (auto _ : state) {
    auto answer = PLMJQWrapper::processJSON(json, filters[next++ % filters.size()]);
    if (!answer) state.SkipWithError("no answer");
    benchmark::DoNotOptimize(answer);
  }
}

void FreshState(benchmark::State& state) {
  std::string json = body(state.range(0));
  for (auto _ : state) {
    jq_state* jq = jq_init();
    if (!jq || !jq_compile(jq, kFilter)) state.SkipWithError("jq set-up failed");
    jq_start(jq, jv_parse_sized(json.data(), static_cast<int>(json.size())), 0);
    jv first = jq_next(jq);
    if (!jv_is_valid(first)) state.SkipWithError("no answer");
    jv text = jv_dump_string(first, 0);
    benchmark::DoNotOptimize(jv_string_value(text));
    jv_free(text);
    jq_teardown(&jq);
  }
}

}  // namespace

BENCHMARK(Wrapper)->Name("jq/wrapper")->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(FreshState)->Name("jq/fresh-state")->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(WrapperRotatingFilters)->Name("jq/wrapper-32-filters")->Arg(10)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  PLMJQWrapperInit();
  benchmark::Initialize(&argc, argv);
  plm::bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* items : {"10", "1000"}) {
    double wrapper = reporter.cpuTime(std::string("jq/wrapper/") + items);
    double fresh = reporter.cpuTime(std::string("jq/fresh-state/") + items);
    if (wrapper > 0 && fresh > 0) std::printf("fresh state / wrapper, %s items: %.1fx\n", items, fresh / wrapper);
  }
  benchmark::Shutdown();
  return 0;
}
