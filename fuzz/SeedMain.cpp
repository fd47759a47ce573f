// Writes a target's seed inputs with the system's own savers: seed-<target> <dir> <source dir>.
#include "fuzz/FuzzSupport.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <seed dir> <source dir>\n", argv[0]);
        return 2;
    }
    try {
        kx::fuzz::Initialize();
        kx::fuzz::TSeedWriter lSeeds(argv[1], argv[2]);
        kx::fuzz::WriteSeeds(lSeeds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
