// Times the machine code of several builds' fibonacci in one process, so that
// the speed of the machine, which drifts, falls on all of them alike:
//
//   fibonacci_timing OUT N SECONDS SLICE_MS SEED CODE OFFSET [CODE OFFSET ...]
//
// CODE is a file with one build's bytes (extracted from its binary and checked
// to refer to nothing outside them), OFFSET (hexadecimal) where its entry lies
// in them. Each code is copied to four places, its entry at 0, 16, 32 and 48
// modulo 64, since where code lies moves its speed by a few percent. Every copy
// is checked to compute fibonacci(0 .. 25) before anything is timed. Then the
// copies take turns, in slices of SLICE_MS milliseconds, in a random order each
// pass, for SECONDS: each slice calls fibonacci(N) until its time is up. OUT
// gets one line per copy ("entry CODE PLACEMENT ADDRESS") and one per slice
// ("slice ORDER START CODE PLACEMENT CALLS SECONDS CPU_SECONDS"), then the
// processor it ended on ("processor CPU"), written once the timing is over, so
// that no output disturbs it.

#include "code_file.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <set>
#include <string>
#include <vector>

using fibonacci_code = std::uint32_t (*)(std::int32_t);

namespace {

constexpr std::array<std::uintptr_t, 4> placements{0, 16, 32, 48};
constexpr std::uintptr_t line = 64;
constexpr std::int32_t checked_last = 25;

struct Variant {
    std::size_t code;
    std::uintptr_t placement;
    fibonacci_code entry;
    std::uintptr_t address;
};

struct Slice {
    std::size_t order;
    double start;
    std::size_t variant;
    std::uint64_t calls;
    double seconds;
    double cpu_seconds;
};

double thread_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A copy of code on pages of its own, its entry at placement modulo 64, then made
// executable and no longer writable; 0 where it cannot be mapped.
std::uintptr_t place(const std::vector<unsigned char> &code, std::uintptr_t offset,
                     std::uintptr_t placement)
{
    const std::uintptr_t shift = (placement + line - offset % line) % line;
    const std::size_t length = shift + code.size();
    void *mapped =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return 0;
    }
    auto *start = static_cast<unsigned char *>(mapped) + shift;
    std::memcpy(start, code.data(), code.size());
    // Where instruction fetch does not see data writes (ARM), the copy must reach the
    // instruction cache before it runs; elsewhere (x86) this compiles to nothing.
    __builtin___clear_cache(reinterpret_cast<char *>(start),
                            reinterpret_cast<char *>(start + code.size()));
    if (mprotect(mapped, length, PROT_READ | PROT_EXEC) != 0 ||
        std::memcmp(start, code.data(), code.size()) != 0) {
        return 0;
    }
    return reinterpret_cast<std::uintptr_t>(start) + offset;
}

// F(n) modulo 2^32, the way the program computes it, by iteration.
std::uint32_t true_fibonacci(std::int32_t n)
{
    std::uint32_t previous = 1; // F(-1)
    std::uint32_t current = 0;
    for (std::int32_t index = 0; index < n; ++index) {
        const std::uint32_t next = previous + current;
        previous = current;
        current = next;
    }
    return current;
}

// The checks that the copies are the same bytes at distinct places, each computing fibonacci.
bool checked(const std::vector<Variant> &variants, const std::vector<std::string> &files)
{
    std::set<std::uintptr_t> addresses;
    for (const Variant &variant : variants) {
        if (variant.address % line != variant.placement ||
            !addresses.insert(variant.address).second) {
            std::fprintf(stderr, "fibonacci_timing: the copy of %s at 0x%lx is misplaced\n",
                         files[variant.code].c_str(), static_cast<unsigned long>(variant.address));
            return false;
        }
        for (std::int32_t n = 0; n <= checked_last; ++n) {
            const std::uint32_t value = variant.entry(n);
            if (value != true_fibonacci(n)) {
                std::fprintf(
                    stderr, "fibonacci_timing: the code in %s gives fibonacci(%d) = %lu, not %lu\n",
                    files[variant.code].c_str(), n, static_cast<unsigned long>(value),
                    static_cast<unsigned long>(true_fibonacci(n)));
                return false;
            }
        }
    }
    return true;
}

// One slice: fibonacci(n) called until the slice's time is up.
Slice run_slice(const Variant &variant, std::int32_t n, std::chrono::nanoseconds length,
                std::chrono::steady_clock::time_point began)
{
    const double cpu_before = thread_seconds();
    const auto start = std::chrono::steady_clock::now();
    auto now = start;
    std::uint64_t calls = 0;
    do {
        variant.entry(n); // a call through a pointer to code of its own: never left out
        ++calls;
        now = std::chrono::steady_clock::now();
    } while (now - start < length);
    const double cpu_after = thread_seconds();
    return Slice{
        0,     std::chrono::duration<double>(start - began).count(), 0,
        calls, std::chrono::duration<double>(now - start).count(),   cpu_after - cpu_before};
}

int usage(const char *name)
{
    std::fprintf(stderr, "usage: %s OUT N SECONDS SLICE_MS SEED CODE OFFSET [CODE OFFSET ...]\n",
                 name);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    const char *name = argc > 0 ? argv[0] : "fibonacci_timing";
    if (argc < 8 || (argc - 6) % 2 != 0) {
        return usage(name);
    }
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto began = std::chrono::steady_clock::now();
    const auto n = static_cast<std::int32_t>(std::strtol(arguments[1].c_str(), nullptr, 10));
    const double seconds = std::strtod(arguments[2].c_str(), nullptr);
    const double slice_ms = std::strtod(arguments[3].c_str(), nullptr);
    std::mt19937_64 random(std::strtoull(arguments[4].c_str(), nullptr, 10));
    if (n < 0 || seconds <= 0 || slice_ms <= 0) {
        return usage(name);
    }
    std::vector<std::string> files;
    std::vector<Variant> variants;
    for (std::size_t index = 5; index + 1 < arguments.size(); index += 2) {
        files.push_back(arguments[index]);
        const std::vector<unsigned char> code = read_code(arguments[index].c_str());
        const std::uintptr_t offset = std::strtoul(arguments[index + 1].c_str(), nullptr, 16);
        if (code.empty() || offset >= code.size()) {
            std::fprintf(stderr, "fibonacci_timing: cannot read the code in %s, or its entry\n",
                         arguments[index].c_str());
            return 2;
        }
        for (const std::uintptr_t placement : placements) {
            const std::uintptr_t address = place(code, offset, placement);
            if (address == 0) {
                std::fprintf(stderr, "fibonacci_timing: cannot map the code in %s\n",
                             arguments[index].c_str());
                return 1;
            }
            // NOLINTNEXTLINE(performance-no-int-to-ptr): the copy's entry
            const auto entry = reinterpret_cast<fibonacci_code>(address);
            variants.push_back(Variant{files.size() - 1, placement, entry, address});
        }
    }
    if (!checked(variants, files)) {
        return 1;
    }

    const auto length = std::chrono::nanoseconds(static_cast<std::int64_t>(slice_ms * 1e6));
    const auto end = began + std::chrono::duration<double>(seconds);
    std::vector<std::size_t> order(variants.size());
    for (std::size_t index = 0; index < order.size(); ++index) {
        order[index] = index;
    }
    for (const std::size_t index : order) { // a pass untimed: the caches and predictors warmed
        run_slice(variants[index], n, length, began);
    }
    std::vector<Slice> slices;
    while (std::chrono::steady_clock::now() < end) {
        std::shuffle(order.begin(), order.end(), random);
        for (const std::size_t index : order) {
            Slice slice = run_slice(variants[index], n, length, began);
            slice.order = slices.size();
            slice.variant = index;
            slices.push_back(slice);
        }
    }

    std::FILE *out = std::fopen(arguments[0].c_str(), "w");
    if (out == nullptr) {
        std::fprintf(stderr, "fibonacci_timing: cannot write %s\n", arguments[0].c_str());
        return 1;
    }
    for (const Variant &variant : variants) {
        std::fprintf(out, "entry %zu %lu 0x%lx\n", variant.code,
                     static_cast<unsigned long>(variant.placement),
                     static_cast<unsigned long>(variant.address));
    }
    for (const Slice &slice : slices) {
        const Variant &variant = variants[slice.variant];
        std::fprintf(out, "slice %zu %.9f %zu %lu %llu %.9f %.9f\n", slice.order, slice.start,
                     variant.code, static_cast<unsigned long>(variant.placement),
                     static_cast<unsigned long long>(slice.calls), slice.seconds,
                     slice.cpu_seconds);
    }
    std::fprintf(out, "processor %d\n", sched_getcpu());
    return std::fclose(out) == 0 ? 0 : 1;
}
