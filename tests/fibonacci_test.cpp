// The benchmark's own fibonacci, compiled at one program's optimisation level
// and linked in here.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

std::uint32_t fibonacci(std::int32_t n);

namespace {

// F(0) .. F(last) modulo 2^32 by a loop in 64 bits, independent of the recursion.
std::vector<std::uint32_t> reference(std::int32_t last)
{
    std::vector<std::uint32_t> values;
    std::uint64_t a = 0;
    std::uint64_t b = 1;
    for (std::int32_t n = 0; n <= last; ++n) {
        values.push_back(static_cast<std::uint32_t>(a % (std::uint64_t{1} << 32)));
        const std::uint64_t next = (a + b) % (std::uint64_t{1} << 32);
        a = b;
        b = next;
    }
    return values;
}

// Indices whose recursion is cheap enough to run here; the programs themselves
// check 46 to 50, where the values reach and pass 2^32.
constexpr std::int32_t last_cheap_index = 30;

TEST(Fibonacci, FirstValues)
{
    const std::vector<std::uint32_t> expected{0,  1,  1,  2,   3,   5,   8,   13, 21,
                                              34, 55, 89, 144, 233, 377, 610, 987};
    for (std::int32_t n = 0; n < static_cast<std::int32_t>(expected.size()); ++n) {
        EXPECT_EQ(fibonacci(n), expected[static_cast<std::size_t>(n)]) << "n = " << n;
    }
}

TEST(Fibonacci, MatchesReferenceAndRecurrence)
{
    const std::vector<std::uint32_t> expected = reference(last_cheap_index);
    for (std::int32_t n = 0; n <= last_cheap_index; ++n) {
        const std::uint32_t value = fibonacci(n);
        EXPECT_EQ(value, expected[static_cast<std::size_t>(n)]) << "n = " << n;
        if (n >= 2) {
            EXPECT_EQ(value, static_cast<std::uint32_t>(fibonacci(n - 1) + fibonacci(n - 2)))
                << "n = " << n;
        }
    }
}

TEST(Fibonacci, SameResultWhateverCameBefore)
{
    const std::uint32_t first = fibonacci(25);
    for (std::int32_t n = last_cheap_index; n >= 0; --n) {
        fibonacci(n);
    }
    EXPECT_EQ(fibonacci(25), first);
    EXPECT_EQ(fibonacci(25), 75025U);
}

TEST(Fibonacci, NegativeIndexEndsAtZero)
{
    for (const std::int32_t n : {-1, -2, -50, std::numeric_limits<std::int32_t>::min()}) {
        EXPECT_EQ(fibonacci(n), 0U) << "n = " << n;
    }
}

} // namespace
