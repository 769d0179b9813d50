// Preloaded in place of the C library's clock(): returns the readings listed
// in FAKE_CLOCK_READINGS ("start,finish", in ticks), one per call, so that a
// test can put the program's two readings anywhere, -1 included.

#include <cstdlib>
#include <ctime>

extern "C" std::clock_t clock() noexcept
{
    static int calls = 0;
    const char *readings = std::getenv("FAKE_CLOCK_READINGS");
    if (readings == nullptr) {
        std::abort();
    }
    char *end = nullptr;
    long long value = 0;
    for (int reading = 0; reading <= calls; ++reading) {
        value = std::strtoll(readings, &end, 10);
        if (end == readings) {
            std::abort();
        }
        readings = *end == ',' ? end + 1 : end;
    }
    ++calls;
    return static_cast<std::clock_t>(value);
}
