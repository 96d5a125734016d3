// Text at positions: the splitting of a text at its line breaks ("!C"), the
// choice between the device's hardware text and the stroke fonts, the
// stroke-text renderers, the width of a text, and the current text position.
//
// Positions are four floats (x, y, z, w) in normal coordinates; widths are
// in normal units along the text. The plot and axis code draws its titles
// and labels with draw_text_lines and measures them with text_width:
//
//     TextAttributes attributes{plot_state.font, 0, size, 0.0f, 0.5f};
//     float at[4] = {x, y, 0.0f, 1.0f};
//     float width = draw_text_lines(at, &context, &attributes, "Time!Ds!N");
#pragma once

#include <cstdint>

#include "include/device.h"

// The current text position (normal x, y, z, w): a text drawn without a
// position starts here, and each string drawn moves it to its end.
extern float text_position[4];

// The text's lines one below the other; returns the widest line's width.
float draw_text_lines(const float* position, const CoordContext* context, const TextAttributes* attributes,
                      const char* text);

// One line: hardware text when the font is 0 or above and the device has a
// text operation, else the stroke fonts. Returns its width.
float draw_text_string(const float* position, const CoordContext* context, const TextAttributes* attributes,
                       const char* text);

// The number of line breaks ("!C" or "!c" whose "!" is not itself after a
// "!"), and in *first (when not null) the offset of the first, else -1.
int32_t count_line_breaks(const char* text, int32_t* first);

// Stroke text on the current device through its line operation (with the
// context's colour, thickness and clipping). A negative size measures only.
// Returns the width. Message -370 unwinds on a ninth save or a restore
// without a save.
float draw_vector_text(const float* position, const CoordContext* context, const TextAttributes* attributes,
                       const char* text);

// The width of the text's widest line as drawing it would give, drawing
// nothing.
float text_width(const CoordContext* context, const TextAttributes* attributes, const char* text);

// The sink renderer's operation table: a caller's table of operations, of
// which the text uses three slots. Begin and end receive (instance, null,
// 0); a segment receives (instance, {x0, y0, unused, x1, y1}, 3).
typedef void (*StrokeSinkOperation)(void* instance, const float* segment, int32_t code);
constexpr int32_t SINK_BEGIN = 40;
constexpr int32_t SINK_END = 41;
constexpr int32_t SINK_SEGMENT = 83;
constexpr int32_t SINK_SLOTS = 84;
struct StrokeSinkTable {
    StrokeSinkOperation slots[SINK_SLOTS];
};

// Stroke text in a plain two-dimensional frame, its segments handed to the
// table's segment operation. Mode 2 brackets the text with begin and end,
// starts at origin with the given size and measures glyphs in units of the
// em width; other modes start at (0, 0) with size 1 in raw stroke units.
// extent receives the width and the height of the drawn strokes, baseline
// the last glyph origin across the text less the lowest y. Returns the width.
float draw_vector_text_to_sink(const StrokeSinkTable* table, void* instance, const float* origin, int32_t mode,
                               float size, float alignment, float orientation, const char* text, int32_t draw,
                               float* extent, float* baseline);
