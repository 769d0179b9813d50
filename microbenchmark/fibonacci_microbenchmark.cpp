// Time per call of the benchmark's own fibonacci, linked in from fibonacci.cpp
// at one program's optimisation level.

#include <benchmark/benchmark.h>

#include <cstdint>

std::uint32_t fibonacci(std::int32_t n);

namespace {

// The calls that fibonacci(n) makes, itself included: 2 F(n + 1) - 1.
double calls_for(std::int64_t n)
{
    double previous = 0;
    double current = 1;
    for (std::int64_t i = 0; i < n; ++i) {
        const double next = previous + current;
        previous = current;
        current = next;
    }
    return 2 * current - 1;
}

void fibonacci_calls(benchmark::State &state)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): drives the timed loop
        // Hidden from the optimiser, so that no call can be folded or hoisted.
        std::int32_t argument = n;
        benchmark::DoNotOptimize(argument);
        benchmark::DoNotOptimize(fibonacci(argument));
    }
    state.counters["calls"] = calls_for(n);
    state.SetLabel(FIBONACCI_LEVEL);
}

// The n that the report times, from CMake.
BENCHMARK(fibonacci_calls)
    ->DenseRange(FIBONACCI_FIRST_N, FIBONACCI_LAST_N)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
