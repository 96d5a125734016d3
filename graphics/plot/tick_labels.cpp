// Tick labels.
#include "graphics/plot/tick_labels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/builtins/type_conversion.h"
#include "core/runtime/front_end_services.h"
#include "graphics/core/graphics_startup.h"
#include "graphics/plot/axis_scaling.h"
#include "graphics/plot/plot_snapshot.h"
#include "include/builtin_api.h"

// Turns the tick values of an axis into short texts and points the axis' tick names at them. With
// a tick format, tick_labels hands over to formatted_labels, which gets each text from the string
// conversion or a user function. Otherwise it measures the values with measure_digits, picks fixed
// or exponential notation for the whole axis and prints with one common format. The texts live in
// the caller's slots and the names just point there, so the slots must outlive the names. A user
// function may plot in its turn, so the plot layer's working state is saved and put back around
// that call.
TickLabelSlots tick_label_buffer[3];

namespace {

constexpr char NON_FINITE_LABEL[] = "********";   // eight characters
constexpr char ZERO_LABEL[] = "0";
// The exponent suffixes and the exponent-only labels, with text commands
// (stroke fonts or a device that reads them) and plain.
constexpr char COMMAND_SUFFIX[] = "x10!U%d!N";
constexpr char PLAIN_SUFFIX[] = "E%d";
constexpr char COMMAND_POWER[] = "10!U%d!N";
constexpr char PLAIN_POWER[] = "1E%d";

// Copies at most 23 characters, so the terminator lands at the latest on the slot's 24th byte; a
// longer label is cut without a message. The name is set from the slot and not from text, because
// the caller's label is a local array.
void store_label(const char* text, TickLabelSlots slots, int32_t i, StringDescriptor* name) {
    const size_t n = std::min(std::strlen(text), static_cast<size_t>(TICK_LABEL_CHARACTERS));
    std::memcpy(slots[i], text, n);
    slots[i][n] = '\0';
    set_tick_name(slots[i], name);
}

// What a tick function may change of the call in progress: it may plot
// itself, which reuses the plot layer's working state.
struct SavedPlotCall {
    PlotSnapshot snapshot;
    CoordContext context;
    PlotKeywords keywords;
    int32_t flags;
    float character_size[3];
    float default_z;
    int32_t default_z_given;
    TickLabelSlots labels[3];

    // Each item copied here has its counterpart in restore(); state added to one has to be added
    // to the other.
    void save() {
        snapshot = plot_snapshot;
        context = plot_context;
        keywords = plot_keywords;
        flags = plot_call_flags;
        std::memcpy(character_size, plot_character_size, sizeof character_size);
        default_z = plot_default_z;
        default_z_given = plot_default_z_given;
        // Slots filled for earlier ticks may lie in this buffer, and a nested plot that labels its
        // own axes would write over them.
        std::memcpy(labels, tick_label_buffer, sizeof labels);
    }
    void restore() const {
        plot_snapshot = snapshot;
        plot_context = context;
        plot_keywords = keywords;
        plot_call_flags = flags;
        std::memcpy(plot_character_size, character_size, sizeof character_size);
        plot_default_z = default_z;
        plot_default_z_given = default_z_given;
        std::memcpy(tick_label_buffer, labels, sizeof labels);
    }
};

// One label from the explicit format or the user function; the result is a
// scalar string (or a message).
void formatted_labels(AxisRecord* axis, TickLabelSlots slots, int32_t a) {
    const int32_t count = axis->ticks;
    std::string format(axis->tick_format.text, axis->tick_format.length);
    // The caller has checked that the format is not empty. A leading parenthesis marks an explicit
    // format; anything else is taken as the name of a function.
    const bool explicit_format = format[0] == '(';
    CallRecord record{};
    VariableRecord* name = nullptr;
    ScopeGuard release_name([&] { release_if_temporary(name); });
    if (!explicit_format) {
        name = new_string_temporary(format.c_str());
        // The call is prepared once and the record is used again for each tick, with new arguments
        // and an empty result.
        prepare_named_function_call(3, name, &record);
    }
    for (int32_t i = 0; i <= count; ++i) {
        const float value = axis->tick_values[i];
        VariableRecord* result = nullptr;
        ScopeGuard release_result([&] { release_if_temporary(result); });
        if (explicit_format) {
            VariableRecord* arguments[2] = {new_scalar_temporary(TYPE_FLOAT, &value),
                                            new_string_temporary(format.c_str())};
            ScopeGuard release_arguments([&] {
                release_if_temporary(arguments[0]);
                release_if_temporary(arguments[1]);
            });
            static const char format_keyword[] = "\0FORMAT";
            result = to_string_builtin(2, arguments, format_keyword);
        } else {
            const int16_t axis_number = static_cast<int16_t>(a), index = static_cast<int16_t>(i);
            VariableRecord arguments[3] = {};
            arguments[0].type = TYPE_INT16;
            arguments[0].value.int16_value = axis_number;
            arguments[1].type = TYPE_INT16;
            arguments[1].value.int16_value = index;
            arguments[2].type = TYPE_FLOAT;
            arguments[2].value.float_value = value;
            for (VariableRecord& v : arguments) v.flags = VAR_CONSTANT;
            VariableRecord* vector[3] = {&arguments[0], &arguments[1], &arguments[2]};
            // The arguments live for one pass of the loop, which is why the record's pointer to
            // them is cleared after the call.
            record.arguments = vector;
            record.result = nullptr;
            SavedPlotCall saved;
            saved.save();
            {
                // The guard also runs when the user function unwinds with an error, so the outer
                // plot gets its state back on that path too.
                ScopeGuard restore([&] { saved.restore(); });
                call_user_routine(&record);
            }
            record.arguments = nullptr;
            result = record.result;
            // The record lets go of the result here; from now on the guard on result releases it
            // at the end of the pass if it is a temporary.
            record.result = nullptr;
            arm_deferred_device_update();
        }
        if (result == nullptr || result->type != TYPE_STRING) {
            // A function that gave no result leaves nothing for the message to refer to, so an
            // undefined variable is passed instead.
            VariableRecord undefined{};
            raise_error_var(MC_MUST_BE_STRING, result != nullptr ? result : &undefined, MSG_ERROR);
        }
        if (is_array(result)) raise_error_var(MC_MUST_BE_SCALAR, result, MSG_ERROR);
        const StringDescriptor& text = result->value.string;
        // A name given by the TICKNAME keyword is the call's own copy: freed
        // here, since the label takes its place.
        string_free(&axis->tick_names[i], 1);
        if (text.length == 0) {
            axis->tick_names[i] = StringDescriptor{0, 0, nullptr};
        } else {
            // The text is copied because result may be released at the end of this pass. Unlike
            // store_label, this path keeps leading blanks.
            const size_t n = std::min<size_t>(text.length, TICK_LABEL_CHARACTERS);
            std::memcpy(slots[i], text.text, n);
            slots[i][n] = '\0';
            axis->tick_names[i] = StringDescriptor{static_cast<uint16_t>(n), 0, slots[i]};
        }
    }
}

// Digits of the automatic labels over the finite tick values (exponential:
// over their mantissas).
struct LabelDigits {
    int32_t decimals, integers, width;
    bool sign, all_ones, have_step;
    double step;
};

// Finds the digit counts and the smallest step in one walk. For 0, 0.25, 0.5, 0.75, 1 the smallest
// non-zero value needs two decimals, the largest adds no integer digits, and the width is 2.
// Infinite and NaN values are passed over.
LabelDigits measure_digits(const float* values, int32_t n, bool exponential) {
    LabelDigits d{0, 0, 0, false, true, false, 0.0};
    double smallest = HUGE_VAL, largest = 0.0, previous = 0.0;
    bool have_previous = false;
    for (int32_t i = 0; i < n; ++i) {
        const double x = values[i];
        if (!std::isfinite(x)) continue;
        if (x < 0) d.sign = true;
        double magnitude = std::fabs(x), signed_value = x;
        if (exponential && magnitude != 0.0) {
            const double l = std::log10(magnitude);
            double e = std::floor(l), m = std::pow(10.0, l - e);
            // Rounding in log10 can leave a power of ten just under its exponent, so that 1000
            // comes out as 9.9999999 times 10^2. Such a mantissa is taken as 1, and tick_labels
            // does the same when it prints.
            if (std::fabs(m - 10.0) < axis_epsilon) {
                m = 1.0;
                e += 1.0;
            }
            magnitude = m;
            signed_value = x < 0 ? -m : m;
            // Zeros do not come here, so 0, 10, 100 still counts as all ones, while -10 has the
            // mantissa -1 and ends it.
            if (!(std::fabs(signed_value - 1.0) < axis_epsilon)) d.all_ones = false;
        }
        if (magnitude != 0.0) {
            smallest = std::min(smallest, magnitude);
            largest = std::max(largest, magnitude);
        }
        if (have_previous) {
            // The step is taken between neighbouring finite values in tick order. Equal
            // neighbours, such as the mantissas of 10 and 100, bring it to 0, and it then has no
            // say in the decimals.
            const double difference = std::fabs(signed_value - previous);
            d.step = d.have_step ? std::min(d.step, difference) : difference;
            d.have_step = true;
        }
        previous = signed_value;
        have_previous = true;
    }
    // 250 gives 3, but an exact power of ten gives one less than its digits: 10000 gives 4 and so
    // stays within the limit for fixed notation in tick_labels.
    d.integers = largest >= 1.0 ? static_cast<int32_t>(std::ceil(std::log10(largest))) : 0;
    int32_t g = 0;
    if (largest != 0.0 && smallest / largest > k_ratio && smallest < k_small) {
        double x = smallest, rel = 0.0;
        // Multiplies by ten until the value is nearly an integer, then takes back the extra round:
        // 0.25 fails at 0.25 and 2.5, passes at 25 with g at 3, and leaves 2.
        do {
            ++g;
            rel = (x - std::trunc(x + 0.5)) / x;
            x *= 10.0;
        } while (!(k_rel_low <= rel && rel <= k_rel_high) && g < 20);
        --g;
    }
    // A step of 0.25 gives 0.602, rounded up to 1. Taking off axis_epsilon keeps a step a hair
    // below 0.1 from costing a second decimal.
    if (d.have_step && d.step != 0.0 && d.step < 1.0)
        g = std::max(g, static_cast<int32_t>(std::ceil(-std::log10(d.step) - axis_epsilon)));
    d.decimals = std::min(g, 6);
    // The decimal point is not counted here; tick_labels adds it when there are decimals.
    d.width = (d.sign ? 1 : 0) + d.decimals + d.integers;
    return d;
}

}  // namespace

void set_tick_name(const char* text, StringDescriptor* name) {
    while (*text == ' ') ++text;
    *name = StringDescriptor{static_cast<uint16_t>(std::strlen(text)), 0, const_cast<char*>(text)};
}

void tick_labels(AxisRecord* axis, TickLabelSlots slots, int32_t a) {
    const int32_t count = axis->ticks;
    const int32_t n = count + 1;
    if (axis->tick_format.length > 0 && axis->tick_format.text != nullptr) {
        formatted_labels(axis, slots, a);
        return;
    }
    float* values = axis->tick_values;
    if (!axis_is_logarithmic(axis)) {
        double d = HUGE_VAL;
        for (int32_t i = 1; i < n; ++i)
            if (std::isfinite(values[i]) && std::isfinite(values[i - 1]))
                d = std::min(d, std::fabs(static_cast<double>(values[i]) - values[i - 1]));
        // A tick at zero can carry a rounding remnant, which would print as a tiny number and
        // upset the digit count. The zero is written into the axis record itself, so later readers
        // of tick_values see it as well.
        if (d != HUGE_VAL)
            for (int32_t i = 0; i < n; ++i)
                if (std::fabs(values[i]) < d * axis_delta) values[i] = 0.0f;
    }
    bool exponential = false;
    LabelDigits digits = measure_digits(values, n, false);
    // The ticks 0, 5000, 10000, 15000, 20000 have 5 integer digits and switch here. Their
    // mantissas 5, 1, 1.5 and 2 are then measured afresh and call for one decimal.
    if (digits.decimals > 4 || digits.integers > 4 || digits.width > 6) {
        exponential = true;
        digits = measure_digits(values, n, true);
    }
    int32_t g = digits.decimals;
    if (count != 0 && g < 6 && digits.have_step) {
        const double step = digits.step;
        double p = power_of_int(10.0, -g);
        // For ticks 10, 10.25, 10.5 the step gave one decimal, which would write 0.25 as 0.3; the
        // error of 0.05 is too large, so g grows to 2, where 0.25 is exact. The width measured
        // earlier may now be too small, but printf treats it as a minimum.
        while (g < 6 && std::fabs(step - std::trunc(step / p + 0.5) * p) > step * k_step) {
            ++g;
            p = power_of_int(10.0, -g);
        }
    }
    char number_format[32];
    if (g == 0)
        std::snprintf(number_format, sizeof number_format, "%%%d.0f", digits.width);
    else
        std::snprintf(number_format, sizeof number_format, "%%%d.%df", digits.width + 1, g);
    const bool commands = plot_snapshot.state.font < 0 ||
                          (current_device != nullptr && (current_device->capabilities & DEVICE_TEXT_COMMANDS));
    char exponential_format[48];
    std::snprintf(exponential_format, sizeof exponential_format, "%s%s", number_format,
                  commands ? COMMAND_SUFFIX : PLAIN_SUFFIX);
    const char* power_format = commands ? COMMAND_POWER : PLAIN_POWER;

    for (int32_t i = 0; i < n; ++i) {
        // A name that already has a length stays as it is.
        if (axis->tick_names[i].length != 0) continue;
        const double v = values[i];
        char label[64];
        if (!std::isfinite(v)) {
            std::snprintf(label, sizeof label, "%s", NON_FINITE_LABEL);
        } else if (exponential) {
            if (v == 0.0) {
                std::snprintf(label, sizeof label, "%s", ZERO_LABEL);
            } else {
                const double l = std::log10(std::fabs(v));
                double e = std::floor(l), m = std::pow(10.0, l - e);
                if (std::fabs(m - 10.0) < axis_epsilon) {
                    m = 1.0;
                    e += 1.0;
                }
                if (v < 0) m = -m;
                const int exponent = static_cast<int>(e);
                if (digits.all_ones)
                    std::snprintf(label, sizeof label, power_format, exponent);
                else
                    std::snprintf(label, sizeof label, exponential_format, m, exponent);
            }
        } else {
            std::snprintf(label, sizeof label, number_format, v);
        }
        store_label(label, slots, i, &axis->tick_names[i]);
    }
}
