// The window system's line drawing (line_to into a memory bitmap, as the
// PRINTER device and the display windows draw): random long segments on a
// 1024 x 1024 bitmap with a solid pen of width 1 and of width 2 (the
// printer's thinnest line at 150 dpi) and a dashed pen of width 2. Prints
// the time per pixel step; for instruction counts run it under callgrind
// with a smaller count:
//
//   build/bench/line_drawing_bench [segments] [repetitions] [pen 0..2]
//   valgrind --tool=callgrind --toggle-collect='line_to*' build/bench/line_drawing_bench 5000 1 1
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/gdi_drawing.h"

namespace {

constexpr int32_t SIZE = 1024;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int32_t segments = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int32_t repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
    const int32_t only = argc > 3 ? std::atoi(argv[3]) : -1;
    const PlatformHandle dc = create_compatible_dc(0);
    const PlatformHandle bitmap = create_compatible_bitmap(dc, SIZE, SIZE);
    select_object(dc, bitmap);
    std::mt19937 random(16);
    std::uniform_int_distribution<int32_t> coordinate(0, SIZE - 1);
    std::vector<int32_t> ends(4 * static_cast<size_t>(segments));
    for (int32_t& c : ends) c = coordinate(random);
    uint64_t steps = 0;
    for (int32_t i = 0; i < segments; ++i) {
        const int32_t* e = &ends[4 * static_cast<size_t>(i)];
        steps += static_cast<uint64_t>(std::max(std::abs(e[2] - e[0]), std::abs(e[3] - e[1])) + 1);
    }
    struct Pen {
        const char* name;
        int32_t style, width;
    };
    const Pen pens[] = {{"solid, width 1", PS_SOLID, 1}, {"solid, width 2", PS_SOLID, 2}, {"dashed, width 2", PS_DASH, 2}};
    std::printf("line_to into a %d x %d bitmap, %d segments (%llu pixel steps), best of %d:\n", SIZE, SIZE, segments,
                static_cast<unsigned long long>(steps), repetitions);
    for (int32_t k = 0; k < 3; ++k) {
        if (only >= 0 && k != only) continue;
        const Pen& p = pens[k];
        const PlatformHandle pen = create_pen(p.style, p.width, palette_index(7));
        const PlatformHandle previous = select_object(dc, pen);
        double best = 1e30;
        for (int32_t r = 0; r < repetitions; ++r) {
            const auto start = std::chrono::steady_clock::now();
            for (int32_t i = 0; i < segments; ++i) {
                const int32_t* e = &ends[4 * static_cast<size_t>(i)];
                move_to(dc, e[0], e[1]);
                line_to(dc, e[2], e[3]);
            }
            best = std::min(best, seconds_since(start));
        }
        select_object(dc, previous);
        delete_object(pen);
        std::printf("  %-16s %.3f s, %.2f ns per pixel step\n", p.name, best, best / static_cast<double>(steps) * 1e9);
    }
    uint64_t drawn = 0;
    const PixelFrame* frame = bitmap_frame(bitmap);
    for (int32_t i = 0; i < SIZE * SIZE; ++i) drawn += frame->pixels[i] != 0;
    std::printf("  check: %llu pixels drawn\n", static_cast<unsigned long long>(drawn));
    return 0;
}
