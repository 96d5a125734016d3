// Core operations on variable records.
#include "core/runtime/variables.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>

#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "core/runtime/memory.h"
#include "core/runtime/strings.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/messages.h"
#include "include/recovery_point.h"

// Types refused in numeric context (strings convert to numbers).
const int32_t numeric_refusal_codes[TYPE_COUNT] = {
    MC_UNDEFINED_VARIABLE, 0, 0, 0, 0, 0, 0, 0, MC_STRUCTURE_REFUSED, 0, MC_FROM_POINTER,
    MC_FROM_OBJECT,
};

namespace {

// Refusal codes of check_variable_type: for the variable's own type, and for
// a type found among the tags of a structure.
const int32_t refused_type_codes[TYPE_COUNT] = {
    MC_UNDEFINED_VARIABLE, 0, 0, 0, 0, 0, MC_COMPLEX_REFUSED, MC_STRING_REFUSED,
    MC_STRUCTURE_REFUSED, MC_COMPLEX_REFUSED, MC_FROM_POINTER, MC_FROM_OBJECT,
};
// Indexed by type code. A 0 means there is no refusal message for that type, and
// check_variable_type then ends in an internal error if such a type was forbidden.
const int32_t refused_tag_type_codes[TYPE_COUNT] = {
    MC_UNDEFINED_VARIABLE, 0, 0, 0, 0, 0, MC_COMPLEX_REFUSED, MC_STRING_REFUSED,
    MC_STRUCTURE_REFUSED, MC_COMPLEX_REFUSED, MC_FROM_POINTER, MC_FROM_OBJECT,
};

constexpr uint32_t STRUCTURE_ITSELF_BIT = type_bit(TYPE_STRUCTURE);   // in a mask: match a structure itself, not its tags

// TYPE_UNDEFINED passes this test, since only the range is checked. Code that needs an actual
// value has to test for undefined separately.
bool valid_type(int32_t type) { return type >= 0 && type < TYPE_COUNT; }

// Rounds up to the next multiple of four: 5 becomes 8, and 8 stays 8.
int64_t round_up_4(int64_t n) { return (n + 3) & ~static_cast<int64_t>(3); }

// Meaningful only when the record is an array or file-associated; for other records the same bytes
// hold a scalar.
ArrayDescriptor* descriptor_of(const VariableRecord* variable) {
    return variable->value.array.descriptor;
}

// Returns null for a record that is not a structure, so callers use the result itself as the test.
StructureDefinition* structure_of(const VariableRecord* variable) {
    return (variable->flags & VAR_STRUCTURE) ? variable->value.array.structure : nullptr;
}

// Data that follows the descriptor in its own block.
char* owned_data_position(ArrayDescriptor* descriptor) {
    // create_array puts header and elements into one block when it is given a variable, so the
    // elements start directly after the header.
    return reinterpret_cast<char*>(descriptor + 1);
}

// The foreign flag alone is not enough: the data pointer must also point right behind the header.
// Only then does a second guard exist.
bool owns_data(ArrayDescriptor* descriptor) {
    return !(descriptor->array_flags & ARRAY_FOREIGN_DATA) &&
           descriptor->data == owned_data_position(descriptor);
}

uint32_t* trailing_guard(ArrayDescriptor* descriptor) {
    // The guard sits at the rounded-up end of the data, not at its last byte. With 10 data bytes
    // it starts 12 bytes after the data pointer, which is the place create_array reserves for it.
    return reinterpret_cast<uint32_t*>(static_cast<char*>(descriptor->data) +
                                       round_up_4(descriptor->data_bytes));
}

// Both guards of an array: the header's, and the one behind owned data.
bool guards_intact(ArrayDescriptor* descriptor) {
    // The header guard is tested first because finding the second guard relies on the data pointer
    // and size in that header.
    if (descriptor == nullptr || descriptor->guard != ARRAY_GUARD) return false;
    if (!owns_data(descriptor)) return true;
    uint32_t guard;
    std::memcpy(&guard, trailing_guard(descriptor), sizeof guard);
    return guard == ARRAY_GUARD;
}

// Duplicates the owned texts of the string elements of a copy.
void own_string_elements(VariableRecord* variable) {
    // Expects a record whose string descriptors still point at the source's texts, as they do
    // right after a plain memory copy. Other types hold no texts and need nothing.
    if (variable->type != TYPE_STRING) return;
    if (variable->flags & VAR_ARRAY) {
        ArrayDescriptor* descriptor = descriptor_of(variable);
        StringDescriptor* strings = static_cast<StringDescriptor*>(descriptor->data);
        int32_t count = descriptor->element_count;
        for (int32_t i = 0; i < count; ++i) {
            try {
                RecoveryScope scope("copy_variable");
                string_own_copy(&strings[i], 1);
            } catch (UnwindSignal&) {
                // The texts not yet copied still belong to the source.
                for (int32_t j = i + 1; j < count; ++j) strings[j] = StringDescriptor{0, 0, nullptr};
                throw;
            }
        }
    } else {
        string_own_copy(&variable->value.string, 1);
    }
}

// The value of a record that was just copied from source becomes its own.
void duplicate_value(VariableRecord* source, VariableRecord* destination) {
    // On entry the destination is a plain copy of the source record, so both point to the same
    // descriptor or text. Each branch has to end that sharing before the destination can be freed
    // on its own.
    if (destination->flags & VAR_FILE_ASSOCIATED) {
        ArrayDescriptor* original = descriptor_of(source);
        // Until the copy exists the destination owns nothing.
        uint8_t flags = destination->flags;
        uint8_t type = destination->type;
        // allocate_block may unwind. If the destination still carried its flags then, a later free
        // would release the source's descriptor.
        destination->flags = 0;
        destination->type = TYPE_UNDEFINED;
        ArrayDescriptor* copy = static_cast<ArrayDescriptor*>(
            allocate_block(sizeof(ArrayDescriptor), "file variable descriptor", MSG_ERROR));
        std::memcpy(copy, original, sizeof(ArrayDescriptor));
        // The callback stays with the original descriptor alone, so freeing the copy cannot
        // trigger it a second time.
        copy->free_callback = nullptr;
        destination->value.array.descriptor = copy;
        destination->flags = flags;
        destination->type = type;
        if (StructureDefinition* definition = structure_of(destination))
            definition->reference_count++;
        return;
    }
    if (destination->flags & VAR_ARRAY) {
        ArrayDescriptor* original = descriptor_of(source);
        // create_array reads type and flags from the destination and clears them until it
        // succeeds, so a failure here leaves an undefined record and not a shared one. It replaces
        // only the descriptor; the structure pointer taken from the source stays, and the
        // structure_of test below relies on it.
        ArrayDescriptor* copy = create_array(original->dimension_count, original->dimensions,
                                             destination, original->element_size);
        if (StructureDefinition* definition = structure_of(destination)) {
            copy_structure_data(source, original->data, copy->data);
            definition->reference_count++;
        } else {
            // The byte counts agree because the copy was made with the same dimensions and element
            // size. For strings this copies only the descriptors, which still share the source's
            // texts until own_string_elements runs.
            std::memcpy(copy->data, original->data, static_cast<size_t>(original->data_bytes));
            own_string_elements(destination);
        }
        return;
    }
    if (destination->type == TYPE_STRING) own_string_elements(destination);
}

// Copies a record's flags onto a destination, keeping the destination's own
// temporary bit.
void take_record(VariableRecord* source, VariableRecord* destination) {
    // The temporary bit says that the record itself is a pool node, so it has to stay with the
    // record and not travel with the value.
    uint8_t keep = destination->flags & VAR_TEMPORARY;
    *destination = *source;
    // A constant's value can be stored in a variable without making that variable constant. All
    // other flags describe the value and go along with it.
    destination->flags = static_cast<uint8_t>((source->flags & ~(VAR_CONSTANT | VAR_TEMPORARY)) | keep);
}

}  // namespace

// A temporary source gives its value away and is used up by the call; any other source is left
// unchanged and its dynamic value is duplicated.
void copy_variable(VariableRecord* source, VariableRecord* destination) {
    if (source == destination) return;
    if (source->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, source, MSG_ERROR);
    // Constants cannot be stored into, and neither can a temporary that already holds a dynamic
    // value. An empty or plain scalar temporary is accepted as a destination.
    if ((destination->flags & VAR_CONSTANT) ||
        ((destination->flags & VAR_TEMPORARY) && (destination->flags & VAR_DYNAMIC)))
        raise_message_var(MC_STORE_INTO_EXPRESSION, destination, MSG_ERROR);
    // The old value has to go before take_record overwrites the only pointer to it.
    if (destination->flags & VAR_DYNAMIC) free_variable_value(destination);
    take_record(source, destination);
    if (source->flags & VAR_TEMPORARY) {
        // Only the node goes back to the pool. Its value now belongs to the destination, so it
        // must not be freed here, and the caller must not use the source again.
        recycle_temporary_node(source);
        return;
    }
    // A value without the dynamic flag lies wholly inside the record, so the record copy was
    // already enough.
    if (destination->flags & VAR_DYNAMIC) duplicate_value(source, destination);
}

// A temporary source is emptied and a named one is too when steal is set, so no elements or texts
// are duplicated. Without steal, a named source goes through copy_variable and keeps its value.
void move_variable(VariableRecord* source, VariableRecord* destination, bool steal) {
    if (source == destination) return;
    if (source->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, source, MSG_ERROR);
    if (destination->flags & VAR_DYNAMIC) free_variable_value(destination);
    if (source->flags & VAR_TEMPORARY) {
        take_record(source, destination);
        // Unlike in copy_variable, the node is not recycled: it stays a temporary without a value,
        // and whoever holds it still has to release it.
        source->type = TYPE_UNDEFINED;
        source->flags = VAR_TEMPORARY;
        return;
    }
    if (steal) {
        // The record moves as it is; a destination that is a pool node stays one.
        uint8_t keep = destination->flags & VAR_TEMPORARY;
        *destination = *source;
        destination->flags |= keep;
        // Both records point to the same block at this moment. Clearing the source leaves the
        // destination as the only owner, so the block is freed once.
        source->type = TYPE_UNDEFINED;
        source->flags = 0;
        return;
    }
    copy_variable(source, destination);
}

namespace {

// Bytes of one scalar of the type; 0 when the type has no scalar form.
size_t scalar_size(int32_t type) {
    switch (type) {
    case TYPE_BYTE: return 1;
    case TYPE_INT16: return 2;
    case TYPE_INT32:
    case TYPE_FLOAT:
    case TYPE_POINTER:
    case TYPE_OBJECT: return 4;
    case TYPE_DOUBLE:
    case TYPE_COMPLEX: return 8;
    case TYPE_DOUBLE_COMPLEX: return 16;
    case TYPE_STRING: return sizeof(StringDescriptor);
    // TYPE_UNDEFINED and TYPE_STRUCTURE end up here. Callers turn the 0 into an internal error
    // before they touch a record.
    default: return 0;
    }
}

// Stores the scalar into a record whose old value is gone; flags are the
// record's flags apart from the value's own.
void store_scalar(VariableRecord* variable, int32_t type, const void* value, size_t size,
                  uint8_t flags) {
    // The whole value field is cleared first, so a one-byte scalar leaves no remains of the old
    // value in the bytes behind it.
    std::memset(&variable->value, 0, sizeof variable->value);
    std::memcpy(&variable->value, value, size);
    variable->type = static_cast<uint8_t>(type);
    variable->flags = flags;
    if (type == TYPE_STRING) {
        variable->flags = static_cast<uint8_t>(flags | VAR_DYNAMIC);
        // The descriptor copied above still points at the caller's text. This gives the record its
        // own copy, which the dynamic flag marks as something to be freed later.
        string_own_copy(&variable->value.string, 1);
    }
}

}  // namespace

// The value must not point into the variable itself, because the old contents are freed and
// cleared before the new scalar is copied in.
void set_scalar(VariableRecord* variable, int32_t type, const void* value) {
    if (variable->flags & VAR_NOT_NAMED)
        raise_message_var(MC_STORE_INTO_EXPRESSION, variable, MSG_ERROR);
    // The type is checked before the old value is freed, so a refused type leaves the variable as
    // it was.
    size_t size = scalar_size(type);
    if (size == 0) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "set_scalar: no scalar of this type");
    if (variable->flags & VAR_DYNAMIC) free_variable_value(variable);
    store_scalar(variable, type, value, size, 0);
}

VariableRecord* new_scalar_temporary(int32_t type, const void* value) {
    // Checked before a node is taken from the pool, so the error path has no temporary to give
    // back.
    size_t size = scalar_size(type);
    if (size == 0) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "new_scalar_temporary: no scalar of this type");
    VariableRecord* temporary = new_temporary();
    store_scalar(temporary, type, value, size, VAR_TEMPORARY);
    return temporary;
}

VariableRecord* new_array_temporary(int32_t type, int32_t dimension_count, const int32_t* dimensions,
                                    bool clear) {
    // A structure array needs a definition, which this function has no argument for, so structures
    // are refused along with undefined and invalid codes.
    if (type == TYPE_UNDEFINED || type == TYPE_STRUCTURE || !valid_type(type))
        raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "new_array_temporary: no array of this type");
    VariableRecord* temporary = new_temporary();
    // create_array takes the element type from the record, so it must be set before the call.
    temporary->type = static_cast<uint8_t>(type);
    ArrayDescriptor* descriptor = nullptr;
    try {
        descriptor = create_array(dimension_count, dimensions, temporary, type_element_sizes[type]);
    } catch (UnwindSignal&) {
        // The caller never receives this node when creation fails, so it is released here before
        // the unwinding goes on.
        release_temporary(temporary);
        throw;
    }
    // Strings, pointers and objects are cleared even when the caller did not ask for it. For
    // strings, leftover bytes would look like descriptors, and freeing the array would try to free
    // texts that do not exist.
    if (clear || type == TYPE_STRING || type == TYPE_POINTER || type == TYPE_OBJECT)
        std::memset(descriptor->data, 0, static_cast<size_t>(descriptor->data_bytes));
    return temporary;
}

ElementView element_view(VariableRecord* variable, bool numeric) {
    int32_t count = 0;
    void* data = nullptr;
    // Called for its checks alone: it raises the error for undefined, file-associated or
    // non-numeric values. The count and address are dropped because view_elements reads them again
    // along with type and element size.
    get_elements(variable, &count, &data, numeric);
    return view_elements(variable);
}

// Makes no checks of its own, so the variable must already be known to hold a usable value. The
// view borrows the data and goes stale once the variable is freed or stored into.
ElementView view_elements(VariableRecord* variable) {
    ElementView view;
    view.type = variable->type;
    view.is_array = is_array(variable);
    if (view.is_array) {
        const ArrayDescriptor* descriptor = descriptor_of(variable);
        view.count = descriptor->element_count;
        view.data = descriptor->data;
        view.element_size = descriptor->element_size;
    } else {
        view.count = 1;
        view.data = &variable->value;
        // The type is compared with the table size before it is used as an index; a code out of
        // range gives an element size of 0.
        view.element_size = variable->type < TYPE_COUNT ? type_element_sizes[variable->type] : 0;
    }
    return view;
}

double ElementView::number_at(int32_t index) const {
    double value = 0;
    // Converts just the one element: index 3 with an element size of 8 reads at byte 24. The index
    // is not compared with the count, so it must lie between 0 and count - 1.
    convert_elements(static_cast<const char*>(data) + static_cast<size_t>(index) * element_size, &value,
                     1, type, TYPE_DOUBLE);
    return value;
}

void get_elements(VariableRecord* variable, int32_t* count, void** data, bool numeric) {
    if (variable->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, variable, MSG_ERROR);
    if (!valid_type(variable->type)) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "get_elements: bad type code");
    if (numeric) {
        // This condition holds only for values that check_variable_usable refuses, and that
        // function picks the message. Strings pass, since their entry in the refusal table is 0.
        if ((variable->flags & VAR_FILE_ASSOCIATED) || numeric_refusal_codes[variable->type] != 0)
            check_variable_usable(variable);
    } else if (variable->flags & VAR_FILE_ASSOCIATED) {
        raise_message_var(MC_FILE_ASSOCIATED_REFUSED, variable, MSG_ERROR);
    }
    if (variable->flags & VAR_ARRAY) {
        *count = descriptor_of(variable)->element_count;
        *data = descriptor_of(variable)->data;
    } else {
        *count = 1;
        *data = &variable->value;
    }
}

// With a variable, header, elements and trailing guard share one block and the variable becomes
// its owner. Without one, only the header is allocated, its data pointer stays null, and the
// caller has to attach data and take ownership. No element is given a value here.
ArrayDescriptor* create_array(int32_t dimension_count, const int32_t* dimensions,
                              VariableRecord* variable, int32_t element_size) {
    uint8_t type = 0;
    uint8_t flags = 0;
    if (variable != nullptr) {
        type = variable->type;
        flags = variable->flags;
        // The variable is made undefined until the array is complete. Every error below can
        // unwind, and the record must not then claim an array it does not have.
        variable->type = TYPE_UNDEFINED;
        variable->flags = 0;
    }
    if (dimension_count > MAX_DIMENSIONS)
        raise_message(MC_TOO_MANY_DIMENSIONS, MSG_ERROR, MAX_DIMENSIONS);
    if (dimension_count < 1 || element_size < 0)
        raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "create_array: bad shape");
    while (dimension_count > 1 && dimensions[dimension_count - 1] == 1) --dimension_count;

    // Counts are 32-bit; the products are formed wide so that an overflow
    // is seen rather than wrapped.
    int64_t count = 1;
    for (int32_t i = dimension_count - 1; i >= 0; --i) {
        // Each factor fits in 32 bits and the running count is kept within them by the test below,
        // so the wide product cannot wrap. For 65536 by 65536 it reaches 4294967296 and is
        // refused.
        count *= dimensions[i];
        if (count < 1) {
            if (dimensions[i] < 1) raise_message(MC_DIMENSION_BELOW_ONE, MSG_ERROR);
            raise_message(MC_COUNT_OVERFLOW, MSG_ERROR);
        }
        if (count > INT32_MAX) raise_message(MC_COUNT_OVERFLOW, MSG_ERROR);
    }
    // A count within range can still be too large in bytes: 300000000 elements of 8 bytes need
    // 2400000000, which is above the 32-bit limit.
    int64_t bytes = count * element_size;
    if (bytes > INT32_MAX) raise_message(MC_SIZE_OVERFLOW, MSG_ERROR);

    int64_t block_size = static_cast<int64_t>(sizeof(ArrayDescriptor));
    // Five elements of 2 bytes take 10 bytes, rounded up to 12, plus 4 for the guard, so 16 bytes
    // follow the header.
    if (variable != nullptr) block_size += round_up_4(bytes) + static_cast<int64_t>(sizeof(uint32_t));
    if (block_size > INT32_MAX - BLOCK_OVERHEAD) {
        // No allocation has been tried at this point, so errno is set by hand for the system error
        // part of the message.
        errno = ENOMEM;
        raise_message(MC_ALLOCATION_FAILED, int32_t{MSG_ERROR} | MSG_SYSTEM_ERROR, "array");
    }
    ArrayDescriptor* descriptor = static_cast<ArrayDescriptor*>(
        allocate_block(static_cast<int32_t>(block_size), "array", MSG_ERROR));
    descriptor->element_size = element_size;
    descriptor->data_bytes = static_cast<int32_t>(bytes);
    descriptor->element_count = static_cast<int32_t>(count);
    descriptor->data = nullptr;
    descriptor->dimension_count = static_cast<uint8_t>(dimension_count);
    descriptor->array_flags = 0;
    descriptor->file_unit = 0;
    // Unused dimensions are filled with 1, so multiplying over all of them still gives the element
    // count.
    for (int32_t i = 0; i < MAX_DIMENSIONS; ++i)
        descriptor->dimensions[i] = i < dimension_count ? dimensions[i] : 1;
    descriptor->free_callback = nullptr;
    descriptor->guard = ARRAY_GUARD;
    if (variable != nullptr) {
        descriptor->data = owned_data_position(descriptor);
        uint32_t guard = ARRAY_GUARD;
        std::memcpy(trailing_guard(descriptor), &guard, sizeof guard);
        // Only the descriptor is stored. The structure pointer beside it keeps whatever the caller
        // put there, which copying a structure variable depends on.
        variable->value.array.descriptor = descriptor;
        variable->type = type;
        // The type and flags saved at the start come back only now that the array exists, with the
        // array and dynamic bits added so that free_variable_value releases the block.
        variable->flags = static_cast<uint8_t>(flags | VAR_ARRAY | VAR_DYNAMIC);
    }
    return descriptor;
}

// The elements stay where the caller has them. When the array is freed the callback gets the data
// pointer; with a null callback the data is left alone and remains the caller's to release.
VariableRecord* wrap_foreign_array(int32_t dimension_count, const int32_t* dimensions, int32_t type,
                                   void* data, ForeignFreeCallback free_callback,
                                   StructureDefinition* definition) {
    if (type <= TYPE_UNDEFINED || type >= TYPE_COUNT || (type == TYPE_STRUCTURE && definition == nullptr))
        raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "wrap_foreign_array: bad type");
    int32_t element_size =
        type == TYPE_STRUCTURE ? definition->element_length : type_element_sizes[type];
    VariableRecord* result = new_temporary();
    // Passing no variable makes create_array allocate the header alone, so no guard is written
    // behind memory that this runtime did not lay out.
    ArrayDescriptor* descriptor = create_array(dimension_count, dimensions, nullptr, element_size);
    descriptor->data = data;
    descriptor->free_callback = free_callback;
    // This flag makes owns_data answer false, which keeps guards_intact from looking for a
    // trailing guard in the caller's data.
    descriptor->array_flags = ARRAY_FOREIGN_DATA;
    result->value.array.descriptor = descriptor;
    result->value.array.structure = nullptr;
    result->type = static_cast<uint8_t>(type);
    result->flags = VAR_TEMPORARY | VAR_ARRAY | VAR_DYNAMIC;
    if (type == TYPE_STRUCTURE) {
        result->flags |= VAR_STRUCTURE;
        result->value.array.structure = definition;
        // The result keeps a pointer to the definition, so it counts as one more user of it.
        definition->reference_count++;
    }
    return result;
}

VariableRecord* wrap_foreign_array_named(const char* name, int32_t dimension_count,
                                         const int32_t* dimensions, int32_t type, void* data,
                                         ForeignFreeCallback free_callback,
                                         StructureDefinition* definition) {
    VariableRecord* variable = find_variable_by_name(name, 1);
    // Looked up before anything is wrapped: when no variable is found, the data still belongs to
    // the caller and the callback is not called.
    if (variable == nullptr) return nullptr;
    VariableRecord* wrapped =
        wrap_foreign_array(dimension_count, dimensions, type, data, free_callback, definition);
    // The wrapped record is a temporary, so copy_variable hands over its descriptor instead of
    // duplicating the elements. The named variable then refers to the caller's data directly, and
    // the temporary is used up.
    copy_variable(wrapped, variable);
    return variable;
}

void free_variable_value(VariableRecord* variable) {
    uint8_t flags = variable->flags;
    uint8_t type = variable->type;
    // The record is marked empty before anything is released, so if a step below unwinds, a later
    // free will not release the same value again. This clears all flags, including the constant
    // and temporary bits, and the work below goes by the saved copies.
    variable->type = TYPE_UNDEFINED;
    variable->flags = 0;

    if (flags & VAR_FILE_ASSOCIATED) {
        StructureDefinition* definition =
            (flags & VAR_STRUCTURE) ? variable->value.array.structure : nullptr;
        if (definition != nullptr && is_anonymous_structure(definition))
            release_structure_definition(definition);
        ArrayDescriptor* descriptor = variable->value.array.descriptor;
        if (descriptor == nullptr || descriptor->guard != ARRAY_GUARD)
            raise_message_var(MC_GUARD_DAMAGED, variable, MSG_ERROR);
        release_block(descriptor, "file variable descriptor", MSG_ERROR);
        return;
    }
    if (flags & VAR_ARRAY) {
        ArrayDescriptor* descriptor = variable->value.array.descriptor;
        // Nothing is touched when either guard is damaged.
        if (!guards_intact(descriptor)) raise_message_var(MC_GUARD_DAMAGED, variable, MSG_ERROR);
        if (flags & VAR_STRUCTURE) {
            StructureDefinition* definition = variable->value.array.structure;
            if (definition != nullptr) {
                // The strings have to go first: finding them needs both the element data and the
                // definition, and each may be gone after the steps that follow.
                if (descriptor->data != nullptr)
                    release_structure_strings(definition, descriptor->data, descriptor->element_count);
                if (is_anonymous_structure(definition)) release_structure_definition(definition);
            }
        } else if (type == TYPE_STRING && descriptor->data != nullptr) {
            string_free(static_cast<StringDescriptor*>(descriptor->data), descriptor->element_count);
        }
        // Runs after the strings inside the data are freed and before the descriptor that holds
        // the pointer goes. Data that the array owns needs no step of its own, since it shares the
        // descriptor's block.
        if (descriptor->free_callback != nullptr) descriptor->free_callback(descriptor->data);
        release_block(descriptor, "array", MSG_ERROR);
        return;
    }
    // Among scalars only strings own memory outside the record.
    if (type == TYPE_STRING) string_free(&variable->value.string, 1);
}

// Returns the mask bit of the first match, or 0. The type argument may be null and is written only
// on a match, so a caller can preset it with a default.
uint32_t variable_has_type(const VariableRecord* variable, uint32_t mask, int32_t* type) {
    int32_t code = variable->type;
    if (!valid_type(code)) {
        // A bad code is reported but does not stop the caller; it counts as no match.
        raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE, "variable_has_type: bad type code");
        return 0;
    }
    // Without the structure bit, a structure stands for its tags and the search goes depth first
    // through nested ones. For a mask of just strings, a structure with a string tag at any level
    // returns the string bit.
    if (code == TYPE_STRUCTURE && !(mask & STRUCTURE_ITSELF_BIT)) {
        const StructureDefinition* definition = structure_of(variable);
        if (definition == nullptr) return 0;
        for (int32_t i = 0; i < definition->tag_count; ++i) {
            uint32_t bit = variable_has_type(&definition->tags[i].declaration, mask, type);
            if (bit != 0) return bit;
        }
        return 0;
    }
    uint32_t bit = mask & type_bit(code);
    if (bit != 0 && type != nullptr) *type = code;
    return bit;
}

// To be called only once a value is known to be unusable. It chooses the message and does not
// return normally: a usable value ends in the internal error at the end.
void check_variable_usable(VariableRecord* variable) {
    if (!valid_type(variable->type)) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "check_variable_usable: bad type code");
    int32_t code = numeric_refusal_codes[variable->type];
    // When both reasons apply, the file message is issued as one that continues, so that the type
    // message after it is also seen and does the unwinding.
    if (variable->flags & VAR_FILE_ASSOCIATED)
        raise_message_var(MC_FILE_ASSOCIATED_REFUSED, variable, code != 0 ? MSG_CONTINUE : MSG_ERROR);
    if (code != 0) raise_message_var(code, variable, MSG_ERROR);
    raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "check_variable_usable: the value is usable");
}

// Gathers every refusal before it raises any, so the user sees all the reasons at once. It returns
// 0 only when nothing was refused.
int32_t check_variable_type(VariableRecord* variable, uint32_t forbidden_mask, bool recurse,
                            bool must_be_named, bool refuse_file) {
    // Three places are enough, since the name, file and type checks each add at most one entry.
    int32_t refusals[3];
    int32_t count = 0;
    if (must_be_named && (variable->flags & VAR_NOT_NAMED)) refusals[count++] = MC_MUST_BE_NAMED_VARIABLE;
    if (refuse_file && (variable->flags & VAR_FILE_ASSOCIATED)) refusals[count++] = MC_FILE_ASSOCIATED_REFUSED;

    uint32_t bit = 0;
    int32_t matched = variable->type;
    bool inside = false;
    if (recurse) {
        bit = variable_has_type(variable, forbidden_mask, &matched);
        // True when the match came from a tag and not from the variable's own type; it selects the
        // table of refusal codes.
        inside = bit != 0 && variable->type == TYPE_STRUCTURE && !(forbidden_mask & STRUCTURE_ITSELF_BIT);
    } else if (valid_type(variable->type)) {
        bit = forbidden_mask & type_bit(variable->type);
    }
    bool internal = false;
    if (bit != 0) {
        int32_t code = valid_type(matched) ? (inside ? refused_tag_type_codes : refused_type_codes)[matched] : 0;
        if (code != 0)
            refusals[count++] = code;
        else
            internal = true;   // a forbidden type without a refusal code
    }
    // All messages but the last continue, and the last one unwinds. With two refusals the first
    // continues and the second is the error; if an internal error is still to come, both continue
    // so that it can be raised after them.
    for (int32_t i = 0; i < count; ++i)
        raise_message_var(refusals[i], variable,
                          (i == count - 1 && !internal) ? MSG_ERROR : MSG_CONTINUE);
    if (internal) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "check_variable_type: no refusal code for the type");
    return 0;
}

// Moves the value instead of copying it: the argument is left undefined and the result owns the
// elements or text. An argument that is already a temporary is returned as it is.
VariableRecord* make_temporary(int32_t, VariableRecord** argv, const char*) {
    VariableRecord* argument = argv[0];
    if (argument->flags & VAR_TEMPORARY) return argument;
    if (argument->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, argument, MSG_ERROR);
    if (argument->flags & VAR_FILE_ASSOCIATED)
        raise_message_var(MC_FILE_ASSOCIATED_REFUSED, argument, MSG_ERROR);
    VariableRecord* result = new_temporary();
    *result = *argument;
    // The dynamic and array bits must come along so that the result frees the value later. The
    // constant bit does not, since it belongs to the argument's record.
    result->flags = static_cast<uint8_t>((argument->flags & ~VAR_CONSTANT) | VAR_TEMPORARY);
    // The result now points to the same memory, so the argument has to give up its claim or the
    // value would be freed twice. Its constant bit is the only flag kept.
    argument->type = TYPE_UNDEFINED;
    argument->flags &= VAR_CONSTANT;
    return result;
}

namespace {
// make_temporary ignores the argument count and reads argv[0] directly, so it relies on being
// called with at least one argument.
const BuiltinEntry variable_function_entries[] = {
    {make_temporary, "TEMPORARY", 1, 1, 0, 0},
};
}  // namespace

// The entry count is taken from the array itself, so it stays right when entries are added.
const BuiltinTable variable_builtin_functions = {
    variable_function_entries,
    static_cast<int32_t>(std::size(variable_function_entries)),
};
