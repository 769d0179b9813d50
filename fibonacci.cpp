// A benchmark of plain recursion: F(0) to F(50), each computed afresh by the
// doubly recursive definition in wrapping 32-bit arithmetic, printed as soon as
// it is known, then the processor time the whole run took.

// MinGW-w64 swaps printf for a formatter of its own as soon as any C++ header
// is included. Taking stdio.h first, with that switch off, keeps the C
// runtime's own printf on Windows, the one the benchmark runs against.
#if defined(__MINGW32__)
#define __USE_MINGW_ANSI_STDIO 0 // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#endif
#include <stdio.h> // NOLINT(modernize-deprecated-headers): before any C++ header

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <type_traits>

// F(n) modulo 2^32. Every value is recomputed: the cost of the calls is what
// the benchmark measures.
std::uint32_t fibonacci(std::int32_t n)
{
    // Negative indices have no Fibonacci value; ending them here keeps a stray
    // call from recursing until the stack runs out.
    if (n <= 0) {
        return 0;
    }
    if (n == 1) {
        return 1;
    }
    const std::uint32_t previous = fibonacci(n - 1);
    return previous + fibonacci(n - 2);
}

int main(int argc, char *argv[])
{
    errno = 0;
    const std::clock_t start = std::clock();
    for (std::int32_t index = 0; index <= 50; ++index) {
        // unsigned long may be 64 bits wide; the value printed is still the 32-bit one.
        std::printf("%lu\n", static_cast<unsigned long>(fibonacci(index)));
    }
    const std::clock_t finish = std::clock();

    // The tick counter may roll over between the readings: subtract in the
    // unsigned twin of clock_t, where wrapping is defined, then read the result as signed.
    using clock_bits = std::make_unsigned_t<std::clock_t>;
    const auto elapsed =
        static_cast<std::clock_t>(static_cast<clock_bits>(finish) - static_cast<clock_bits>(start));
    const double seconds = static_cast<double>(elapsed) / static_cast<double>(CLOCKS_PER_SEC);
    std::printf("It took %f seconds to finish the program from 0 to 50.\n", seconds);

    // Checked only after the run, so that the timed loop pays nothing for it.
    const bool write_failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    const int write_error = errno;
    const bool clock_failed =
        start == static_cast<std::clock_t>(-1) || finish == static_cast<std::clock_t>(-1);
    if (!write_failed && !clock_failed) {
        return 0;
    }

    const char *name = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "fibonacci";
    for (const char *rest = name; *rest != '\0'; ++rest) {
        if (*rest == '/' || *rest == '\\') {
            name = rest + 1;
        }
    }
    if (write_failed) {
        std::fprintf(stderr, "%s: error writing standard output: %s\n", name,
                     write_error != 0 ? std::strerror(write_error) : "unknown error");
    }
    if (clock_failed) {
        std::fprintf(stderr, "%s: processor time is not available\n", name);
    }
    return 1;
}
