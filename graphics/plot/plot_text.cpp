// Text of the plot layer.
//
// Until the stroke fonts are part of the build, a text is measured from the
// device's character width and not drawn.
#include "graphics/plot/plot_text.h"

#include <cstring>

#include "core/runtime/front_end_services.h"

int32_t plot_text_line_breaks(const char* text) {
    int32_t count = 0;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        if (text[i] != '!') continue;
        const char next = text[i + 1];
        if (next == '!') {
            ++i;
        } else if (next == 'C' || next == 'c') {
            ++count;
            ++i;
        }
    }
    return count;
}

float draw_plot_text(const float*, const CoordContext*, const TextAttributes* attributes, const char* text) {
    const DeviceDescriptor* device = current_device;
    if (device == nullptr || device->drawing_size_x <= 0) return 0.0f;
    // The widest line, counting the characters that are not commands.
    int32_t widest = 0, line = 0;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        if (text[i] == '!' && text[i + 1] != '\0') {
            const char next = text[++i];
            if (next == 'C' || next == 'c') {
                line = 0;
                continue;
            }
            if (next != '!') continue;
        }
        if (++line > widest) widest = line;
    }
    const float size = attributes->size != 0.0f ? attributes->size : 1.0f;
    return static_cast<float>(widest) * static_cast<float>(device->character_width) * size /
           static_cast<float>(device->drawing_size_x);
}
