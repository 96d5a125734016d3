#include "tests/unit/engine_test_support.h"

#include "core/data/console_output.h"
#include "core/data/heap.h"
#include "core/data/names_dictionaries.h"
#include "core/lang/frames.h"
#include "core/lang/startup.h"

namespace engine_test {

std::vector<int32_t> dimensions_of(const VariableRecord* v) {
    if (!is_array(v)) return {};
    const ArrayDescriptor* d = v->value.array.descriptor;
    return std::vector<int32_t>(d->dimensions, d->dimensions + d->dimension_count);
}

VariableRecord int_scalar(int32_t value, int32_t type) {
    VariableRecord v{};
    v.type = static_cast<uint8_t>(type);
    if (type == TYPE_INT16)
        v.value.int16_value = static_cast<int16_t>(value);
    else
        v.value.int32_value = value;
    return v;
}

Symbol* sym(const char* text) { return intern_name(text, 0, INTERN_FOLD, MSG_ERROR); }

std::string captured_output;

void capture_sink(int32_t flags, const char* text, int32_t length) {
    captured_output.append(text, static_cast<size_t>(length));
    if (flags & OUT_END_LINE) captured_output.push_back('\n');
}

void set_up_heap_engine(bool with_builtin_routines) {
    create_global_dictionaries();
    intern_fixed_names();
    frames_initialise();
    if (with_builtin_routines) register_builtin_routines();
    heap_initialise();
}

}   // namespace engine_test
