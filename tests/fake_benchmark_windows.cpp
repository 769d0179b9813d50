// Stands in for a Windows benchmark program in the runner's test under Wine:
// prints F(0) .. F(50) with the C runtime's printf, pausing a second before
// F(45), then a time line.

#include <stdio.h> // NOLINT(modernize-deprecated-headers): the C runtime's own printf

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
