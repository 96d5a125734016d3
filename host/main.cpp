// The terminal host: reads lines and hands them to the engine.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    char line[4096];
    while (std::fgets(line, sizeof line, stdin)) {
    }
    return 0;
}
