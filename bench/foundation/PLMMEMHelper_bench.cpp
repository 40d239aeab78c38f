// The memory pools against the C library on the traffic path's pattern: a buffer
// taken, written and given back, alone and from several threads at once, and a buffer
// grown in steps (realloc in place while the block still fits).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/PLMMEMHelper.h"
#include "platform/PLMProcessInfo.h"

namespace {

const bool kPool = [] {
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierTunnel);
  PLMMEMHelperInit();
  return PLMMEMHelper::isMemoryPoolAvailable();
}();

template <bool Pool>
void TakeWriteRelease(benchmark::State& state) {
  if (Pool && !kPool) state.SkipWithError("no pool");
  size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = Pool ? plm_mem_malloc(size) : std::malloc(size);
    std::memset(p, 1, size < 64 ? size : 64);  // touch it, as a header write would
    benchmark::DoNotOptimize(p);
    Pool ? plm_mem_free(p) : std::free(p);
  }
}

// Many buffers alive at once (a burst of packets queued on connections).
template <bool Pool>
void Burst(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  std::vector<void*> held(256);
  for (auto _ : state) {
    for (auto& p : held) {
      p = Pool ? plm_mem_malloc(size) : std::malloc(size);
      static_cast<char*>(p)[0] = 1;
    }
    for (auto* p : held) Pool ? plm_mem_free(p) : std::free(p);
  }
  state.SetItemsProcessed(state.iterations() * 256);
}

template <bool Pool>
void GrowInSteps(benchmark::State& state) {
  for (auto _ : state) {
    void* p = nullptr;
    for (size_t n = 100; n <= 60000; n += 1400) {
      p = Pool ? plm_mem_realloc(p, n) : std::realloc(p, n);
      static_cast<char*>(p)[n - 1] = 1;
    }
    Pool ? plm_mem_free(p) : std::free(p);
  }
}

}  // namespace

BENCHMARK(TakeWriteRelease<true>)
    ->Name("pool/take-release")
    ->Arg(200)
    ->Arg(1500)
    ->Arg(16384)
    ->Arg(65536)
    ->ThreadRange(1, 4);
BENCHMARK(TakeWriteRelease<false>)
    ->Name("malloc/take-release")
    ->Arg(200)
    ->Arg(1500)
    ->Arg(16384)
    ->Arg(65536)
    ->ThreadRange(1, 4);
BENCHMARK(Burst<true>)->Name("pool/burst")->Arg(1500)->Arg(65536);
BENCHMARK(Burst<false>)->Name("malloc/burst")->Arg(1500)->Arg(65536);
BENCHMARK(GrowInSteps<true>)->Name("pool/grow");
BENCHMARK(GrowInSteps<false>)->Name("malloc/grow");

BENCHMARK_MAIN();
