// A fibonacci that calls another function: the runner of Windows code must
// refuse to count it, since it would not run unchanged outside its .exe.

#include <cstdint>
#include <cstdio>

__attribute__((noinline)) std::uint32_t base_case(std::int32_t n)
{
    return static_cast<std::uint32_t>(n);
}

std::uint32_t fibonacci(std::int32_t n)
{
    if (n < 2) {
        return base_case(n);
    }
    return fibonacci(n - 1) + fibonacci(n - 2);
}

int main()
{
    std::printf("%lu\n", static_cast<unsigned long>(fibonacci(3)));
    return 0;
}
