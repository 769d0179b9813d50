// Stands in for a Windows benchmark program in the runner's test under Wine:
// prints F(0) .. F(50) with the C runtime's own printf, as the programs do,
// pausing a second before F(45), then a time line.

#define __USE_MINGW_ANSI_STDIO 0 // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#include <stdio.h>               // NOLINT(modernize-deprecated-headers): before any C++ header

#include <windows.h>

int main()
{
    unsigned long previous = 1;
    unsigned long current = 0;
    for (int index = 0; index <= 50; ++index) {
        if (index == 45) {
            Sleep(1000);
        }
        printf("%lu\n", current);
        const unsigned long next = (previous + current) & 0xffffffffUL;
        previous = current;
        current = next;
    }
    printf("It took 1.000000 seconds to finish the program from 0 to 50.\n");
    return 0;
}
