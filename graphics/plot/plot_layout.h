// Plot layout: the multi-plot page with its erase and page counter, the plot
// window along each axis with the region around it, and the plot's title and
// subtitle. Both work on the plot snapshot and context.
#pragma once

#include <cstdint>

// Places the plot: windows, regions, character size and clip rectangle of
// the snapshot; the live page counter and clip rectangle.
void plot_layout();

// Draws the snapshot's title and subtitle (3-D flag: text in the 3-D plane).
void plot_titles(int32_t three_d);

// Region and window values above it are clamped to it.
constexpr float k_upper_clamp = 0.99999f;
// The title's baseline: (line breaks + k_title_lines) x character height x
// k_title_step above the window top; its size is the character size times
// k_title_size. The subtitle's baseline lies k_subtitle_lines character
// heights below the window bottom (a negative number).
constexpr float k_title_lines = 0.5f;
constexpr float k_title_step = 1.25f;
constexpr float k_title_size = 1.25f;
constexpr float k_subtitle_lines = -3.75f;
