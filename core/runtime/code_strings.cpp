// String literals out of code that is about to be released or moved: every
// live string whose text lies in a routine's code gets its own copy.
#include "core/runtime/code_strings.h"

#include "core/runtime/routine_records.h"
#include "core/runtime/strings.h"
#include "core/runtime/structures.h"
#include "core/runtime/value_walker.h"

const uint8_t* relocation_low = nullptr;
const uint8_t* relocation_high = nullptr;

namespace {
constexpr const char* RELOCATED_TEXT = "string literal copy";
}  // namespace

// ---------------------------------------------------------------------------
// Relocation
// ---------------------------------------------------------------------------
namespace {

// Every holder whose strings may still point into a routine's code.
constexpr uint32_t RELOCATION_HOLDERS = HOLD_FRAME_LOCALS | HOLD_COMMON_BLOCKS |
                                        HOLD_SYSTEM_VARIABLES | HOLD_HANDLE_VALUES |
                                        HOLD_WIDGET_VALUES | HOLD_HEAP_VALUES;

bool in_relocation_range(const char* text) {
    auto* at = reinterpret_cast<const uint8_t*>(text);
    return relocation_low && at >= relocation_low && at < relocation_high;
}

// A run of string descriptors: each non-empty text in the range gets its
// own copy; the flag at user is set when any was copied.
void relocate_string_run(int32_t, int32_t count, void* data, void* user) {
    auto* descriptors = static_cast<StringDescriptor*>(data);
    for (int32_t i = 0; i < count; ++i) {
        StringDescriptor* d = &descriptors[i];
        if (d->length == 0 || !d->text || !in_relocation_range(d->text)) continue;
        d->owned = 1;
        string_own_copy_quiet(d, 1, RELOCATED_TEXT);
        *static_cast<bool*>(user) = true;
    }
}

}  // namespace

void relocate_variable_strings(VariableRecord* variable, void* data) {
    bool copied = false;
    walk_element_runs(variable, data, type_bit(TYPE_STRING), relocate_string_run, &copied);
    // The declaration of a system variable only describes its storage:
    // the ownership mark goes on variables that hold their own value.
    if (copied && !data && variable->type == TYPE_STRING) variable->flags |= VAR_DYNAMIC;
}

void relocate_structure_strings(const StructureDefinition* definition, void* data, int32_t n) {
    bool copied = false;
    walk_structure_runs(definition, data, n, type_bit(TYPE_STRING), relocate_string_run, &copied);
}

void relocate_holder_strings(VariableRecord* value, void* data, void*) {
    relocate_variable_strings(value, data);
}

void relocate_code_strings(RoutineHeader* routine) {
    if (!routine || !routine->block) return;
    relocation_low = routine->block;
    relocation_high = routine->block + routine_own_code_length(routine);
    visit_value_holders(RELOCATION_HOLDERS, relocate_holder_strings, nullptr);
    relocation_low = relocation_high = nullptr;
}
