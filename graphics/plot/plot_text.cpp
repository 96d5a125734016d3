// Text of the plot layer, drawn with the text layer's line splitting and
// fonts.
#include "graphics/plot/plot_text.h"

#include "graphics/text/stroke_text.h"

int32_t plot_text_line_breaks(const char* text) { return count_line_breaks(text, nullptr); }

float draw_plot_text(const float* position, const CoordContext* context, const TextAttributes* attributes,
                     const char* text) {
    const float at[4] = {position[0], position[1], position[2], 1.0f};
    return draw_text_lines(at, context, attributes, text);
}
