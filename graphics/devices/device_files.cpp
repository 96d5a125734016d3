// The output files of the file drivers.
#include "graphics/devices/device_files.h"

#include <cmath>
#include <cstring>

#include "include/builtin_api.h"
#include "include/file_unit_types.h"
#include "io/file_units.h"

// Opens and closes driver output files through the unit layer, with the unit number living in a
// caller's variable that starts at 0. Opening fills that variable from the pool when it is 0, so a
// later open with the same variable reuses the number. Closing releases the hold before the file,
// and can hand the number back. The page checks raise an error before a bad size reaches the
// drivers' arithmetic.
VariableRecord device_unit_variable() {
    VariableRecord v{};
    v.type = TYPE_INT32;
    v.value.int32_value = 0;
    return v;
}

int32_t device_file_open(VariableRecord* unit_variable, const std::string& name, uint32_t open_flags,
                         int32_t record_length) {
    const bool allocated_here = unit_variable->value.int32_value == 0;
    VariableRecord* numbers[1] = {unit_variable};
    if (allocated_here) unit_allocate_numbers(1, numbers);
    VariableRecord name_variable{};
    name_variable.type = TYPE_STRING;
    name_variable.value.string =
        StringDescriptor{static_cast<uint16_t>(name.size()), 0, const_cast<char*>(name.c_str())};
    VariableRecord length_variable{};
    length_variable.type = TYPE_INT32;
    length_variable.value.int32_value = record_length;
    VariableRecord* request[3] = {unit_variable, &name_variable, &length_variable};
    try {
        unit_open(MSG_IO_ERROR, request, nullptr, UNIT_ACCESS_WRITE, open_flags, record_length > 0 ? 3 : 2);
    } catch (UnwindSignal&) {
        // Only a number taken above goes back to the pool; a number the caller brought stays in
        // its variable. A failure while freeing is swallowed, so the rethrow below still carries
        // the open failure.
        if (allocated_here) {
            try {
                unit_free_numbers(1, numbers);
            } catch (UnwindSignal&) {
            }
            unit_variable->value.int32_value = 0;
        }
        throw;
    }
    const int32_t unit = unit_variable->value.int32_value;
    unit_set_reserved(unit, 0);
    return unit;
}

void device_file_close(VariableRecord* unit_variable, bool free_number) {
    const int32_t unit = unit_variable->value.int32_value;
    if (unit == 0) return;
    FileUnit* record = unit_record(unit);
    // A unit that was already closed elsewhere skips this step, yet its number can still be freed
    // below.
    if (record != nullptr && (record->flags & FU_OPEN)) {
        unit_set_reserved(unit, 1);
        unit_close_number(unit, 0);
    }
    if (free_number) {
        VariableRecord* numbers[1] = {unit_variable};
        unit_free_numbers(1, numbers);
        unit_variable->value.int32_value = 0;
    }
}

std::string device_default_file_name(const char* extension) {
    return std::string(DEVICE_FILE_BASE_NAME) + "." + extension;
}

std::string keyword_text(const StringDescriptor& text) {
    if (text.length == 0 || text.text == nullptr) return std::string();
    return std::string(text.text, text.length);
}

void check_page_length(int32_t given, float value, const char* keyword) {
    if (given && !(std::isfinite(value) && std::fabs(value) <= 10000.0f))
        raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, keyword);
}

void check_page_size(int32_t given, float value, double units_per_length, const char* keyword) {
    check_page_length(given, value, keyword);
    // At 100 units per length, 0.005 gives 0.5, which truncates to 0 and is refused; negative
    // sizes fail too.
    if (given && !(std::trunc(value * units_per_length) >= 1.0)) raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, keyword);
}
