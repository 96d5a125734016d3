// File-associated variables: ASSOC makes a variable whose records lie in an
// open file, and the executor reads and writes its records through
// read_associated_record and write_associated_record.
#include "io/associated_records.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "core/runtime/messages.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/executor.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "include/scope_guard.h"
#include "io/file_units.h"
#include "io/os/system_services.h"

// ---------------------------------------------------------------------------
// File-associated variables
// ---------------------------------------------------------------------------
namespace {

constexpr uint32_t RECORD_READ_NEEDS = UNIT_NEED_INPUT | UNIT_NEED_POSITIONED | UNIT_NEED_SINGLE_STREAM;
constexpr uint32_t RECORD_WRITE_NEEDS = UNIT_NEED_OUTPUT | UNIT_NEED_POSITIONED | UNIT_NEED_SINGLE_STREAM;
constexpr uint32_t STRINGS_AND_HEAP_REFERENCES =
    type_bit(TYPE_STRING) | type_bit(TYPE_POINTER) | type_bit(TYPE_OBJECT);

// Positions the unit's stream at a record (MC_POSITION_FAILED when it cannot be done).
void position_at_record(const ArrayDescriptor* d, int32_t record) {
    const int64_t position = static_cast<int64_t>(file_offset_of(d)) + static_cast<int64_t>(record) * d->data_bytes;
    if (position < 0) {
        errno = EINVAL;
        raise_message(MC_POSITION_FAILED, MSG_IO_ERROR | MSG_SYSTEM_ERROR, static_cast<int>(d->file_unit));
    }
    unit_seek(d->file_unit, position, 0);
}

StructureDefinition* definition_of(const VariableRecord* v) {
    return (v->flags & VAR_STRUCTURE) ? v->value.array.structure : nullptr;
}

}  // namespace

VariableRecord* associate_file_variable(int32_t argc, VariableRecord** argv, const char*) {
    const int32_t unit = scalar_as_int32(argv[0]);
    VariableRecord* model = argv[1];
    if (!is_array(model)) raise_message_var(MC_MUST_BE_ARRAY_OR_STRUCTURE, model, MSG_ERROR);
    check_variable_type(model, STRINGS_AND_HEAP_REFERENCES, 1, 0, 0);
    int32_t offset = 0;
    if (argc >= 3 && argv[2] != nullptr) {
        offset = scalar_as_int32(argv[2]);
        if (offset < 0) raise_message_var(MC_NEGATIVE_OFFSET, argv[2], MSG_ERROR);
    }
    unit_check(MSG_IO_ERROR, unit, UNIT_NEED_OPEN);

    const ArrayDescriptor* shape = model->value.array.descriptor;
    ArrayDescriptor* d = create_array(shape->dimension_count, shape->dimensions, nullptr, shape->element_size);
    d->array_flags = ARRAY_FILE_ASSOCIATED;
    d->file_unit = static_cast<uint16_t>(unit);
    set_file_offset(d, offset);
    VariableRecord* result = new_temporary();
    result->type = model->type;
    result->value.array.descriptor = d;
    result->value.array.structure = nullptr;
    result->flags = VAR_TEMPORARY | VAR_FILE_ASSOCIATED | VAR_DYNAMIC;
    if (StructureDefinition* definition = definition_of(model)) {
        result->flags |= VAR_STRUCTURE;
        result->value.array.structure = definition;
        definition->reference_count++;
    }
    return result;
}

VariableRecord* read_associated_record(VariableRecord* variable, int32_t record) {
    const ArrayDescriptor* d = variable->value.array.descriptor;
    const int32_t unit = d->file_unit;
    unit_check(MSG_IO_ERROR, unit, RECORD_READ_NEEDS);
    unit_set_transfer_mode(unit, 1);

    VariableRecord* result = new_temporary();
    result->type = variable->type;
    ArrayDescriptor* data = create_array(d->dimension_count, d->dimensions, result, d->element_size);
    std::memset(data->data, 0, static_cast<size_t>(data->data_bytes));
    if (StructureDefinition* definition = definition_of(variable)) {
        result->flags |= VAR_STRUCTURE;
        result->value.array.structure = definition;
        definition->reference_count++;
    }
    try {
        position_at_record(d, record);
        FileUnit* file = unit_record(unit);
        const int32_t read = read_chunked(data->data, d->element_size, d->element_count, file->stream);
        if (read < d->element_count) {
            if (std::feof(file->stream))
                raise_message(MC_END_OF_FILE, MSG_IO_ERROR | MSG_SYSTEM_ERROR, unit, file->name);
            raise_message(MC_READ_ERROR, MSG_IO_ERROR | MSG_SYSTEM_ERROR, unit, file->name);
        }
    } catch (UnwindSignal&) {
        release_temporary(result);
        throw;
    }
    return result;
}

void write_associated_record(VariableRecord* variable, int32_t record, VariableRecord* value) {
    if (!is_array(value)) raise_message_var(MC_MUST_BE_ARRAY_OR_STRUCTURE, value, MSG_ERROR);
    const ArrayDescriptor* d = variable->value.array.descriptor;
    const int32_t unit = d->file_unit;
    unit_check(MSG_IO_ERROR, unit, RECORD_WRITE_NEEDS);
    unit_set_transfer_mode(unit, 1);

    VariableRecord* source = value;
    if (StructureDefinition* definition = definition_of(variable)) {
        if (value->type != TYPE_STRUCTURE || definition_of(value) != definition)
            raise_message(MC_STRUCTURE_MISMATCH, MSG_ERROR, variable_display_name(value),
                          variable_display_name(variable));
    } else if (value->type == TYPE_STRUCTURE) {
        raise_message(MC_STRUCTURE_MISMATCH, MSG_ERROR, variable_display_name(value),
                      variable_display_name(variable));
    } else if (value->type != variable->type) {
        VariableRecord* slot[1] = {value};
        source = convert_variable(1, slot, variable->type);
    }
    // A value larger than one record goes on into the records that follow.
    ScopeGuard release_source([&] { if (source != value) release_temporary(source); });
    position_at_record(d, record);
    FileUnit* file = unit_record(unit);
    const ArrayDescriptor* s = source->value.array.descriptor;
    const int32_t written = write_chunked(s->data, s->element_size, s->element_count, file->stream);
    if (written < s->element_count || ((file->flags & FU_FLUSH) && std::fflush(file->stream) != 0))
        raise_message(MC_WRITE_ERROR, MSG_IO_ERROR | MSG_SYSTEM_ERROR, unit, file->name);
}

namespace {
const BuiltinEntry associated_function_entries[] = {
    {associate_file_variable, "ASSOC", 2, 3, 0, 0},
};
}  // namespace

const BuiltinTable associated_builtin_functions = {
    associated_function_entries,
    static_cast<int32_t>(std::size(associated_function_entries)),
};

