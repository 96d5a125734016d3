// Z-buffer throughput: 10^4 random filled triangles and 10^6 random line
// segments on a 1024 x 1024 frame with depth, through the device's own
// operations (no interpreter in between). Prints the time per primitive.
//
//   build/bench/graphics_bench [repetitions]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "graphics/devices/builtin_devices.h"
#include "graphics/devices/zbuffer_device.h"

namespace {

// Times the Z-buffer's polygon fill and line drawing by calling the device functions directly. The
// frame is sized and allocated, and the random vertices are prepared, before a clock starts. Each
// repetition erases the frame, times the whole triangle loop and then the whole line loop over the
// same frame. The lowest time of each loop is divided by its primitive count, and a last scan
// counts the non-zero pixels left in the frame.
constexpr int32_t SIZE = 1024;
constexpr int32_t TRIANGLES = 10000;
constexpr int32_t SEGMENTS = 1000000;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int32_t repetitions = argc > 1 ? std::atoi(argv[1]) : 3;
    // The device state and the descriptor both take the new size between the free and the
    // allocation, so the buffers are made for the size the drawing calls will see.
    zbuffer_free();
    zbuffer_state.width = zbuffer_descriptor.full_size_x = zbuffer_descriptor.drawing_size_x = SIZE;
    zbuffer_state.height = zbuffer_descriptor.full_size_y = zbuffer_descriptor.drawing_size_y = SIZE;
    zbuffer_alloc();
    // The fixed seed repeats the same vertices from run to run with one standard library, so times
    // and the pixel count can be compared.
    std::mt19937 random(16);
    std::uniform_int_distribution<int32_t> coordinate(0, SIZE - 1);
    std::uniform_real_distribution<float> depth(0.0f, 1.0f);
    std::vector<int32_t> tx(3 * TRIANGLES), ty(3 * TRIANGLES);
    std::vector<float> tz(3 * TRIANGLES);
    for (size_t i = 0; i < tx.size(); ++i) {
        tx[i] = coordinate(random);
        ty[i] = coordinate(random);
        tz[i] = depth(random);
    }
    std::vector<DevicePoint> ends(2 * static_cast<size_t>(SEGMENTS));
    for (DevicePoint& p : ends) p = DevicePoint{coordinate(random), coordinate(random), depth(random), 1.0f};
    CoordContext context{};
    PolygonFill fill{};
    fill.mode = FILL_FLAT;
    fill.context = &context;
    double best_fill = 1e30, best_lines = 1e30;
    uint64_t pixels_set = 0;
    for (int32_t r = 0; r < repetitions; ++r) {
        CoordContext erase_context{};
        zbuffer_erase(&erase_context);
        auto start = std::chrono::steady_clock::now();
        for (int32_t i = 0; i < TRIANGLES; ++i) {
            // Colours run from 1 to 250 (i = 249 gives 250, i = 250 gives 1 again). Zero is left
            // out because the final check counts non-zero pixels as drawn.
            context.colour = 1 + i % 250;
            int32_t x[3] = {tx[3 * i], tx[3 * i + 1], tx[3 * i + 2]};
            int32_t y[3] = {ty[3 * i], ty[3 * i + 1], ty[3 * i + 2]};
            // Points into the shared depth array at this triangle's three values: i = 2 uses tz[6]
            // to tz[8].
            fill.z = &tz[3 * static_cast<size_t>(i)];
            zbuffer_fill_polygon(x, y, 3, &fill);
        }
        best_fill = std::min(best_fill, seconds_since(start));
        start = std::chrono::steady_clock::now();
        for (int32_t i = 0; i < SEGMENTS; ++i) {
            context.colour = 1 + i % 250;
            zbuffer_draw_line(&ends[2 * static_cast<size_t>(i)], &ends[2 * static_cast<size_t>(i) + 1], &context);
        }
        best_lines = std::min(best_lines, seconds_since(start));
    }
    for (int32_t i = 0; i < SIZE * SIZE; ++i) pixels_set += zbuffer_state.frame[i] != 0;
    std::printf("Z-buffer 1024 x 1024 with depth, best of %d:\n", repetitions);
    std::printf("  %d filled triangles: %.3f s, %.2f us per triangle\n", TRIANGLES, best_fill,
                best_fill / TRIANGLES * 1e6);
    std::printf("  %d line segments:    %.3f s, %.3f us per segment\n", SEGMENTS, best_lines,
                best_lines / SEGMENTS * 1e6);
    std::printf("  check: %llu pixels set\n", static_cast<unsigned long long>(pixels_set));
    return 0;
}
