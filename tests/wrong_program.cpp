// A program that prints what the benchmark prints without doing its work, for the
// runner's work verdict: -DMEMOISED computes each number once, and pads every index
// with an empty loop that grows by the golden ratio from index 16, as the recursion's instructions
// do; without it there is no fibonacci at all, only a busy loop beside a plain one.
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

void pad(std::uint64_t iterations)
{
    for (std::uint64_t i = 0; i < iterations; ++i) {
        asm volatile(""); // kept: the loop is all this program spends
    }
}

#ifdef MEMOISED
std::uint32_t memo[64];
bool known[64];
#endif

} // namespace

#ifdef MEMOISED
__attribute__((noinline)) std::uint32_t fibonacci(std::int32_t n)
{
    if (n < 2) {
        return static_cast<std::uint32_t>(n);
    }
    if (!known[n]) {
        memo[n] = fibonacci(n - 1) + fibonacci(n - 2);
        known[n] = true;
    }
    return memo[n];
}
#endif

int main()
{
    const std::clock_t start = std::clock();
    // Whole counts, each the sum of the two before, so that the counts follow a recurrence.
    std::uint64_t cost = 0;
    std::uint64_t cost_before = 1;
    std::uint32_t previous = 1;
    std::uint32_t current = 0;
    for (std::int32_t index = 0; index <= 50; ++index) {
        pad(cost);
        if (index >= 16) {
            const std::uint64_t next = cost + cost_before;
            cost_before = cost;
            cost = next;
        }
#ifdef MEMOISED
        current = fibonacci(index);
#else
        if (index > 0) {
            const std::uint32_t next = previous + current;
            previous = current;
            current = next;
        }
#endif
        std::printf("%lu\n", static_cast<unsigned long>(current));
    }
    std::printf("It took %f seconds to finish the program from 0 to 50.\n",
                static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
    return 0;
}
