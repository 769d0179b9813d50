// The bytes of a code file, as the tools extract a build's fibonacci into one:
// shared by the runner of Windows code and the timing harness.

#ifndef FIBONACCI_CODE_FILE_H
#define FIBONACCI_CODE_FILE_H

#include <cstdio>
#include <vector>

// Empty where the file cannot be read.
inline std::vector<unsigned char> read_code(const char *path)
{
    std::vector<unsigned char> code;
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        return code;
    }
    int byte = 0;
    while ((byte = std::fgetc(file)) != EOF) {
        code.push_back(static_cast<unsigned char>(byte));
    }
    std::fclose(file);
    return code;
}

#endif
