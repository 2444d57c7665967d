// Gathering the General section's facts and refreshing the processes list: both run
// in every crash, so both must stay well under 50 ms.
#include <benchmark/benchmark.h>

#include "report/ProcessesList.h"
#include "report/SystemInformation.h"

using namespace dz;

namespace {
void GatherAllItems(benchmark::State& state) {
  TFailureObject failure = TFailureObject::Named("EAccessViolation", "Access violation");
  TGeneralInput in;
  in.failure = &failure;
  in.failureAddress = reinterpret_cast<std::uintptr_t>(&GatherAllItems);
  for (auto _ : state) benchmark::DoNotOptimize(GatherGeneralItems(in));
}
BENCHMARK(GatherAllItems)->Unit(benchmark::kMillisecond);

void RefreshProcesses(benchmark::State& state) {
  TVaviroProcessesList list;
  for (auto _ : state) {
    list.Refresh();
    benchmark::DoNotOptimize(list.Count());
  }
}
BENCHMARK(RefreshProcesses)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
