// Calls the benchmark's own fibonacci, linked in from fibonacci.cpp at one
// optimisation level, once for each n in a range, so that callgrind can count
// the calls and instructions of each:
//
//   valgrind --tool=callgrind --toggle-collect='fibonacci(int)'
//            --dump-after='count_one(int)' fibonacci_counting_harness_noopt FIRST LAST
//
// Each call of count_one ends one dump: dump k holds fibonacci(FIRST + k - 1).

#include <cstdint>
#include <cstdio>
#include <cstdlib>

std::uint32_t fibonacci(std::int32_t n);

// Not inlined, so that callgrind sees it end after each n.
__attribute__((noinline)) std::uint32_t count_one(std::int32_t n)
{
    return fibonacci(n);
}

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FIRST LAST\n",
                     argc > 0 ? argv[0] : "fibonacci_counting_harness");
        return 2;
    }
    // From the command line, so that no call can be worked out in advance.
    const auto first = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    const auto last = static_cast<std::int32_t>(std::strtol(argv[2], nullptr, 10));
    for (std::int32_t n = first; n <= last; ++n) {
        std::printf("%d %lu\n", n, static_cast<unsigned long>(count_one(n)));
    }
    return 0;
}
