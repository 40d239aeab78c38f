#pragma once
// A console reporter that also keeps each run's times by name, so a benchmark's own
// main can print the ratio of two runs after the table.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace plm::bench {

class TimesReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) times_[run.benchmark_name()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
  }
  // The time per iteration of a run (in its unit), or 0 when it did not run.
  double realTime(const std::string& name) const { return find(name).real; }
  double cpuTime(const std::string& name) const { return find(name).cpu; }

 private:
  struct Times {
    double real = 0;
    double cpu = 0;
  };
  Times find(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? Times{} : it->second;
  }
  std::map<std::string, Times> times_;
};

}  // namespace plm::bench
