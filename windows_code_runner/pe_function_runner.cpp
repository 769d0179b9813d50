// Runs the machine code of a Windows program's fibonacci on 32-bit Linux, so
// that callgrind can count the very instructions that the .exe holds:
//
//   valgrind --tool=callgrind --toggle-collect=count_one --dump-after=count_one
//            fibonacci_pe_runner CODE ADDRESS FIRST LAST
//
// CODE is a file with the function's bytes, ADDRESS (hexadecimal) where the
// .exe puts them. They are mapped at that very address, so that every
// instruction keeps the address it has in the .exe's disassembly. The code
// must use only its stack and call only itself by relative calls (the tool
// that extracts it checks that); it then runs unchanged, since 32-bit MinGW
// and Linux pass an int and return an unsigned 32-bit value alike (cdecl).
// Each call of count_one ends one dump: dump k holds fibonacci(FIRST + k - 1).

#include "code_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using fibonacci_code = std::uint32_t (*)(std::int32_t);

// Not inlined, so that callgrind sees it end after each n.
extern "C" __attribute__((noinline)) std::uint32_t count_one(fibonacci_code code, std::int32_t n)
{
    return code(n);
}

int main(int argc, char *argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s CODE ADDRESS FIRST LAST\n",
                     argc > 0 ? argv[0] : "fibonacci_pe_runner");
        return 2;
    }
    const std::vector<unsigned char> code = read_code(argv[1]);
    if (code.empty()) {
        std::fprintf(stderr, "fibonacci_pe_runner: cannot read the code in %s\n", argv[1]);
        return 2;
    }
    const std::uintptr_t address = std::strtoul(argv[2], nullptr, 16);
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t start = address & ~(page - 1);
    const std::size_t length = address - start + code.size();
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is where the .exe keeps the code
    void *mapped = mmap(reinterpret_cast<void *>(start), length, PROT_READ | PROT_WRITE | PROT_EXEC,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (mapped == MAP_FAILED || reinterpret_cast<std::uintptr_t>(mapped) != start) {
        std::fprintf(stderr, "fibonacci_pe_runner: cannot map the code at 0x%lx\n",
                     static_cast<unsigned long>(address));
        return 1;
    }
    std::memcpy(static_cast<unsigned char *>(mapped) + (address - start), code.data(), code.size());
    // NOLINTNEXTLINE(performance-no-int-to-ptr,cppcoreguidelines-pro-type-reinterpret-cast)
    const auto fibonacci = reinterpret_cast<fibonacci_code>(address);

    const auto first = static_cast<std::int32_t>(std::strtol(argv[3], nullptr, 10));
    const auto last = static_cast<std::int32_t>(std::strtol(argv[4], nullptr, 10));
    for (std::int32_t n = first; n <= last; ++n) {
        std::printf("%d %lu\n", n, static_cast<unsigned long>(count_one(fibonacci, n)));
    }
    return 0;
}
