// The plot builtins: PLOT and its three logarithmic forms and OPLOT, which
// share one worker, and AXIS; the shared plot keyword table and the phases
// of a plot call's working state.
#pragma once

#include <cstdint>

#include "include/builtin.h"

// Caller masks of the plot keyword table.
enum PlotCaller : uint16_t {
    PLOT_CALLER_NEW = 1,
    PLOT_CALLER_SURFACE = 4,
    PLOT_CALLER_AXIS = 8,
    PLOT_CALLER_OVERPLOT = 16,
};

// The table shared by the plot entry points, AXIS and the surface and
// contour services (sorted on first use).
KeywordDescriptor* plot_keyword_table();

// Phase 0 takes the snapshot (and pushes a clean-up mark), 1 builds the
// plot context, 2 writes the axis scaling back and releases the mark.
void plot_keyword_state(int32_t phase, int32_t new_plot, int32_t open_window);

void plot_worker(int32_t argc, VariableRecord** argv, const char* keywords, int32_t x_log, int32_t y_log,
                 int32_t new_plot);

// The range of the y values whose x lies in the x range; pointers to the
// first smallest and first largest. Message -331 without a finite y.
void data_y_range(const float* y, const float* x, int32_t n, const float* x_range, const float** minimum,
                  const float** maximum);
void draw_plot_data(const float* x, const float* y, int32_t n);
void polar_to_xy(const float* radius, const float* angle, float* x, float* y, int32_t n);

VariableRecord* plot_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* plot_log_y_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* plot_log_x_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* plot_log_log_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* overplot_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* axis_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable plot_builtin_procedures;
