// Lists internal code: reads a file holding the bytes of a code block (or
// standard input when no file is named) and prints one line per instruction.
//
//     oriel_listing [FILE]
#include <cstdio>
#include <vector>

#include "core/vm/instructions.h"

namespace {

void print_line(const char* line, void*) { std::printf("%s\n", line); }

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [FILE]\n", argv[0]);
        return 2;
    }
    std::FILE* in = stdin;
    if (argc == 2) {
        in = std::fopen(argv[1], "rb");
        if (!in) {
            std::perror(argv[1]);
            return 1;
        }
    }
    std::vector<uint8_t> code;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) code.insert(code.end(), buffer, buffer + n);
    if (in != stdin) std::fclose(in);
    if (code.size() > 0x7fffffff) {
        std::fprintf(stderr, "%s: code too large\n", argv[0]);
        return 1;
    }
    // A trailing margin so that a truncated last instruction is never read past the end.
    code.resize(code.size() + 64, 0);
    list_code(code.data(), static_cast<int32_t>(code.size() - 64), print_line, nullptr);
    return 0;
}
