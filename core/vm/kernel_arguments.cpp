// Argument services of the numeric builtins.
#include "core/vm/kernel_arguments.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "include/builtin.h"
#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "core/vm/binary_operators.h"
#include "core/vm/frames.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "include/scope_guard.h"

// Readies variables for numeric kernels, checks and shapes their results, and lets a kernel call
// back into a user function. Arguments travel one of two ways: through a table of specs, where
// prepare_kernel_arguments must be paired with finish_kernel_arguments, or through parallel
// arrays, where convert_kernel_arguments is paired with release_converted_arguments. Both record
// what was made on the way, so that the second call releases temporaries and not the caller's
// variables. For callbacks, prepare_named_function_call fills a CallRecord, and
// current_callback_record must point to the record in use before call_with_signature or its two
// wrappers run.
CallRecord* current_callback_record = nullptr;

namespace {

// The type is compared with TYPE_COUNT before it indexes numeric_refusal_codes, so the order of
// the tests must stay.
bool refused_in_numeric_context(const VariableRecord* v) {
    return (v->flags & VAR_FILE_ASSOCIATED) || v->type >= TYPE_COUNT || numeric_refusal_codes[v->type] != 0;
}

// A scalar has rank 0, which is why bit 0 of an allowed_ranks set stands for scalars.
int32_t rank_of(const VariableRecord* v) {
    return is_array(v) ? v->value.array.descriptor->dimension_count : 0;
}

// The transpose of an array: its dimensions in reverse order (a vector of n
// becomes 1 by n), element (i0, ..., ik) moved to (ik, ..., i0).
VariableRecord* transposed(VariableRecord* v) {
    if (!is_array(v)) raise_message_var(MC_MUST_BE_ARRAY, v, MSG_ERROR);
    check_variable_type(v, type_bit(TYPE_STRUCTURE), 0, 0, 1);
    const ArrayDescriptor* source = v->value.array.descriptor;
    // At least two dimensions are used, so a vector gains a trailing 1: a source of {5} is read as
    // {5, 1} and gives {1, 5}.
    const int32_t n = source->dimension_count < 2 ? 2 : source->dimension_count;
    int32_t in_dimensions[MAX_DIMENSIONS];
    for (int32_t i = 0; i < n; ++i) in_dimensions[i] = i < source->dimension_count ? source->dimensions[i] : 1;
    int32_t out_dimensions[MAX_DIMENSIONS];
    for (int32_t i = 0; i < n; ++i) out_dimensions[i] = in_dimensions[n - 1 - i];
    // The elements are not cleared, because the walk below writes each of them exactly once.
    VariableRecord* result = new_array_temporary(v->type, n, out_dimensions, false);
    ArrayDescriptor* out = result->value.array.descriptor;
    const size_t size = static_cast<size_t>(source->element_size);
    int64_t out_strides[MAX_DIMENSIONS];
    int64_t stride = 1;
    // The first dimension varies fastest, so its stride is 1 and each later stride is the product
    // of the dimensions before it. Strides count elements, not bytes.
    for (int32_t i = 0; i < n; ++i) {
        out_strides[i] = stride;
        stride *= out_dimensions[i];
    }
    // Walk the source in storage order; its index i of dimension k is index
    // i of the result's dimension n - 1 - k.
    int32_t index[MAX_DIMENSIONS] = {};
    const char* in = static_cast<const char*>(source->data);
    char* data = static_cast<char*>(out->data);
    for (int32_t e = 0; e < source->element_count; ++e) {
        int64_t at = 0;
        // For a 2 by 3 source the result is {3, 2} with strides {1, 3}. Source element 1 has index
        // (1, 0) and goes to 1 * 3 + 0 * 1 = 3; source element 2 has index (0, 1) and goes to 0 *
        // 3 + 1 * 1 = 1.
        for (int32_t k = 0; k < n; ++k) at += index[k] * out_strides[n - 1 - k];
        std::memcpy(data + at * static_cast<int64_t>(size), in + static_cast<int64_t>(e) * static_cast<int64_t>(size), size);
        // Advances the index like an odometer: a dimension that reaches its size goes back to 0
        // and carries into the next, and the first one that does not overflow ends the loop.
        for (int32_t k = 0; k < n && ++index[k] == in_dimensions[k]; ++k) index[k] = 0;
    }
    // The memcpy above moved only string descriptors, so at this point source and result refer to
    // the same text. The result needs text of its own before either one is freed.
    if (v->type == TYPE_STRING)
        string_own_copy(static_cast<StringDescriptor*>(out->data), out->element_count);
    return result;
}

// ---------------------------------------------------------------------------
// The explanatory lists of messages MC_MUST_BE_KIND and MC_ARGUMENT_DIMENSIONS
// ---------------------------------------------------------------------------
constexpr const char* ALLOWED_QUALIFIER = "must be";
constexpr const char* REFUSED_QUALIFIER = "must not be";
constexpr const char* SCALAR_WORD = "scalar";

// The items of a set of possible values, in words: the allowed ones, or the
// refused ones when more than half are allowed.
std::string explain_set(uint32_t allowed, int32_t possible, bool types, const char** qualifier) {
    int32_t allowed_count = 0;
    for (int32_t i = 0; i < possible; ++i)
        if (allowed & (1u << i)) ++allowed_count;
    // Picks the shorter list. With 9 possible ranks and only 1 and 2 allowed, 2 * 2 > 9 is false
    // and the text is "1 or 2" after "must be"; with all but rank 0 allowed, 8 * 2 > 9 holds and
    // the text is "scalar" after "must not be". Exactly half still lists the allowed ones.
    const bool list_refused = allowed_count * 2 > possible;
    *qualifier = list_refused ? REFUSED_QUALIFIER : ALLOWED_QUALIFIER;
    std::vector<std::string> items;
    for (int32_t i = 0; i < possible; ++i) {
        const bool in = (allowed & (1u << i)) != 0;
        // Skips the members of the set when the refused ones are listed, and the non-members when
        // the allowed ones are.
        if (in == list_refused) continue;
        if (types)
            items.emplace_back(type_display_names[i]);
        else
            items.emplace_back(i == 0 ? std::string(SCALAR_WORD) : std::to_string(i));
    }
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        // Two items give "a or b"; three give "a, b, or c".
        if (i > 0) text += (i + 1 < items.size()) ? ", " : (items.size() == 2 ? " or " : ", or ");
        text += items[i];
    }
    return text;
}

// Type and rank refusals of one argument: every message but the last is printed
// and the last unwinds.
void check_type_and_rank(VariableRecord* argument, const KernelArgumentSpec& argument_spec) {
    // The range test comes first, so that the shift count stays below TYPE_COUNT. Both tests are
    // made before any message, because the choice between continuing and unwinding after the type
    // message depends on the rank.
    const bool bad_type = argument->type >= TYPE_COUNT || !(argument_spec.allowed_types & (1u << argument->type));
    const bool bad_rank = !(argument_spec.allowed_ranks & (1u << rank_of(argument)));
    if (!bad_type && !bad_rank) return;
    if (bad_type) {
        const char* qualifier = nullptr;
        std::string list = explain_set(argument_spec.allowed_types, TYPE_COUNT, true, &qualifier);
        raise_message(MC_MUST_BE_KIND, bad_rank ? MSG_CONTINUE : MSG_ERROR, qualifier, list.c_str(),
                      variable_display_name(argument));
    }
    if (bad_rank) {
        const char* qualifier = nullptr;
        // Ranks run from 0 to MAX_DIMENSIONS inclusive, hence one more possible value than there
        // are dimensions.
        std::string list = explain_set(argument_spec.allowed_ranks, MAX_DIMENSIONS + 1, false, &qualifier);
        raise_message(MC_ARGUMENT_DIMENSIONS, MSG_ERROR, qualifier, list.c_str(),
                      variable_display_name(argument));
    }
}

bool is_double_precision(int32_t type) { return type == TYPE_DOUBLE || type == TYPE_DOUBLE_COMPLEX; }
bool is_complex_type(int32_t type) { return type == TYPE_COMPLEX || type == TYPE_DOUBLE_COMPLEX; }
int32_t real_type(bool double_precision, bool complex_kind) {
    if (complex_kind) return double_precision ? TYPE_DOUBLE_COMPLEX : TYPE_COMPLEX;
    return double_precision ? TYPE_DOUBLE : TYPE_FLOAT;
}

// The promotion of two types: the binary operators' result type of an addition.
int32_t promoted_type(int32_t argument_type, int32_t so_far) {
    // A type outside TYPE_BYTE..TYPE_COUNT - 1 has no say and the other one is returned, which
    // also keeps such types away from operator_pair_index.
    if (argument_type < TYPE_BYTE || argument_type >= TYPE_COUNT) return so_far;
    if (so_far < TYPE_BYTE || so_far >= TYPE_COUNT) return argument_type;
    return operator_descriptors[OPERATOR_ADD].result_types[operator_pair_index(argument_type, so_far)];
}

// The shape texts of message MC_ARGUMENT_SHAPE (dimensions in the language's order:
// columns, then rows).
std::string shape_text(int32_t kind, int32_t size_a, int32_t size_b) {
    const std::string a = std::to_string(size_a);
    const std::string b = std::to_string(size_b);
    switch (kind) {
    case SHAPE_VECTOR: return size_a != 0 ? "a vector of " + a + " elements" : "a vector";
    case SHAPE_SQUARE_MATRIX: return size_a != 0 ? "a " + a + " by " + a + " matrix" : "a square matrix";
    default:
        // A size of 0 means that any size will do and is left out of the text. size_a counts rows
        // and size_b columns, and columns are printed first: size_a 3 and size_b 4 give "a 4 by 3
        // matrix".
        if (size_a != 0 && size_b != 0) return "a " + b + " by " + a + " matrix";
        if (size_a != 0) return "a matrix of " + a + " rows";
        if (size_b != 0) return "a matrix of " + b + " columns";
        return "a matrix";
    }
}

// ---------------------------------------------------------------------------
// The shared precision keyword
// ---------------------------------------------------------------------------
int32_t precision_present = 0;
int32_t precision_value = 0;
// The entry points to the two variables above, which all calls share; process_kernel_keywords
// therefore copies them out right after the arguments are processed. The null name ends the table.
KeywordDescriptor kernel_keywords[] = {
    {"DOUBLE", TYPE_INT32, 1, KW_BIT | KW_CLEAR | 1, &precision_present, &precision_value},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

}  // namespace

// ---------------------------------------------------------------------------
// Argument tables
// ---------------------------------------------------------------------------
void prepare_kernel_arguments(int32_t count, VariableRecord** arguments, KernelArgumentSpec* argument_specs) {
    for (int32_t i = 0; i < count; ++i) {
        KernelArgumentSpec& argument_spec = argument_specs[i];
        VariableRecord* argument = arguments[i];
        // The working fields are reset before anything can skip or refuse the argument, so a table
        // used in an earlier call carries nothing over. A null argument stays with used and
        // converted null and value zero.
        argument_spec.converted = nullptr;
        argument_spec.used = argument;
        std::memset(&argument_spec.value, 0, sizeof argument_spec.value);
        if (argument == nullptr) continue;
        if (argument->flags & VAR_FILE_ASSOCIATED)
            raise_message_var(MC_FILE_ASSOCIATED_REFUSED, argument, MSG_ERROR);
        if (argument_spec.mode & KERNEL_OUTPUT) {
            if (!is_named_variable(argument))
                raise_message_var(MC_MUST_BE_NAMED_VARIABLE, argument, MSG_ERROR);
            // Compares the whole mode, not one bit: only a pure output loses its old value here.
            // With KERNEL_CHECK also set, that value is still needed as input below.
            if (argument_spec.mode == KERNEL_OUTPUT && (argument->flags & VAR_DYNAMIC)) free_variable_value(argument);
        }
        if (argument_spec.mode & KERNEL_CHECK) {
            check_type_and_rank(argument, argument_spec);
            VariableRecord* used = argument;
            // A wanted_type of 0 keeps the argument's own type.
            if (argument_spec.wanted_type != 0 && argument_spec.wanted_type != argument->type) {
                used = convert_to_type(argument, argument_spec.wanted_type);
                // converted is set only when a separate variable was made. Null tells
                // finish_kernel_arguments that the kernel worked on the caller's own variable and
                // that there is nothing to copy back or release.
                if (used != argument) argument_spec.converted = used;
            }
            if (argument_spec.flags & KERNEL_SQUARE) {
                // A scalar has no descriptor and fails here, as does an array of rank 1. The
                // message names the caller's argument rather than the converted copy.
                const ArrayDescriptor* d = is_array(used) ? used->value.array.descriptor : nullptr;
                if (d == nullptr || d->dimension_count != 2 || d->dimensions[0] != d->dimensions[1])
                    raise_message_var(MC_NOT_SQUARE, argument, MSG_ERROR);
            }
            if (argument_spec.flags & KERNEL_TRANSPOSE) {
                VariableRecord* t = transposed(used);
                // The transpose is a new temporary, so a copy left by the type conversion has
                // served its purpose. It must go before converted is overwritten, or nothing would
                // refer to it any more.
                if (argument_spec.converted != nullptr && argument_spec.converted != t) release_temporary(argument_spec.converted);
                argument_spec.converted = t != argument ? t : nullptr;
                used = t;
            }
            argument_spec.used = used;
        }
        // Taken last, so that it reflects conversion and transposition. It is a copy of the value
        // field: for an array it still leads to the same descriptor, but for a scalar it is
        // separate from the variable.
        argument_spec.value = argument_spec.used->value;
    }
}

void finish_kernel_arguments(int32_t count, VariableRecord** arguments, KernelArgumentSpec* argument_specs) {
    for (int32_t i = 0; i < count; ++i) {
        KernelArgumentSpec& argument_spec = argument_specs[i];
        VariableRecord* argument = arguments[i];
        // The pointer is taken out of the spec first and the spec cleared, so a second call for
        // the same table finds nothing to release.
        VariableRecord* converted = argument_spec.converted;
        argument_spec.converted = nullptr;
        argument_spec.used = nullptr;
        std::memset(&argument_spec.value, 0, sizeof argument_spec.value);
        if (converted == nullptr) continue;
        // Results go back only if the argument is an output, asks for KERNEL_COPY_BACK and is a
        // named variable; otherwise the converted copy is just dropped.
        if (argument != nullptr && (argument_spec.mode & KERNEL_OUTPUT) && (argument_spec.output_flags & KERNEL_COPY_BACK) &&
            is_named_variable(argument)) {
            VariableRecord* value = converted;
            if (argument_spec.output_flags & KERNEL_TRANSPOSE_BACK) {
                // Undoes the transposition made on the way in, for a kernel that leaves its result
                // in transposed order. The untransposed copy is released once the new one exists.
                value = transposed(converted);
                if (value != converted) release_temporary(converted);
            }
            copy_variable(value, argument);
        } else {
            release_if_temporary(converted);
        }
    }
}

// Either output pointer may be null when the caller does not need that part of the precision
// keyword. The return value is the count given by process_arguments.
int32_t process_kernel_keywords(int32_t argc, VariableRecord** argv, const char* keywords,
                                VariableRecord** positional, int32_t* precision_given,
                                int32_t* precision_value_out) {
    ArgumentRecord record{argc, argv, keywords, kernel_keywords, positional, 1};
    const int32_t count = process_arguments(&record);
    if (precision_given != nullptr) *precision_given = precision_present;
    if (precision_value_out != nullptr) *precision_value_out = precision_value;
    return count;
}

int32_t result_type(const uint8_t* allowed, int32_t force_precision, int32_t double_precision,
                    int32_t force_kind, int32_t complex_kind, int32_t n, VariableRecord** arguments) {
    // Finds the ends of the allowed range. The result starts at the lowest allowed type, is raised
    // by the arguments, and is then overridden by a forced precision or kind.
    int32_t lowest = -1, highest = -1;
    for (int32_t t = 0; t < TYPE_COUNT; ++t) {
        if (!allowed[t]) continue;
        if (lowest < 0) lowest = t;
        highest = t;
    }
    if (lowest < 0) {
        raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "a numeric builtin allows no type");
    }
    int32_t result = lowest;
    for (int32_t i = n - 1; i >= 0; --i) {
        const VariableRecord* argument = arguments[i];
        // Absent and undefined arguments do not influence the type. If all are like that, the
        // lowest allowed type stands unless one is forced.
        if (argument == nullptr || argument->type == TYPE_UNDEFINED) continue;
        const int32_t proposed = promoted_type(argument->type, result);
        // The result only moves upward, and only to an allowed type; a promotion to a type that is
        // not allowed leaves it as it was. The comparison with highest also keeps the index into
        // allowed in range.
        if (proposed > result && proposed <= highest && allowed[proposed]) result = proposed;
    }
    // What is not forced is taken from the result so far: forcing double precision on TYPE_COMPLEX
    // gives TYPE_DOUBLE_COMPLEX, because the complex kind is kept. A forced type that is not
    // allowed is ignored.
    int32_t forced = -1;
    if (force_precision && force_kind)
        forced = real_type(double_precision != 0, complex_kind != 0);
    else if (force_precision)
        forced = real_type(double_precision != 0, is_complex_type(result));
    else if (force_kind)
        forced = real_type(is_double_precision(result), complex_kind != 0);
    if (forced >= 0 && allowed[forced]) result = forced;
    return result;
}

void check_array_shape(VariableRecord* variable, int32_t size_a, int32_t size_b, int32_t kind,
                       const char* argument_name, int32_t* first_size, int32_t* second_size) {
    // Must come before the descriptor is read, since a scalar has none.
    if (!is_array(variable)) raise_message_var(MC_MUST_BE_ARRAY, variable, MSG_ERROR);
    if (refused_in_numeric_context(variable)) check_variable_usable(variable);
    const ArrayDescriptor* d = variable->value.array.descriptor;
    const int32_t rank = d->dimension_count;
    // A one-element array is a 1 x 1 matrix (its trailing dimension is gone).
    const bool one_by_one = rank == 1 && d->dimensions[0] == 1;
    bool fits = false;
    // The dimension that size_a is compared with: the first for vectors and square matrices, the
    // second for general matrices.
    int32_t checked = d->dimensions[0];
    switch (kind) {
    case SHAPE_VECTOR:
        if (first_size) *first_size = d->dimensions[0];
        fits = rank == 1;
        break;
    case SHAPE_SQUARE_MATRIX:
        if (first_size) *first_size = d->dimensions[0];
        fits = (rank == 2 && d->dimensions[0] == d->dimensions[1]) || one_by_one;
        break;
    default:
        // The sizes are stored before the shape is judged. Dimensions {4, 3} give first_size 3 and
        // second_size 4, and pass with size_a 3 and size_b 4. A one-element array has no second
        // dimension to read, so 1 is used.
        if (first_size) *first_size = one_by_one ? 1 : d->dimensions[1];
        if (second_size) *second_size = d->dimensions[0];
        fits = rank == 2 || one_by_one;
        checked = one_by_one ? 1 : d->dimensions[1];
        break;
    }
    // A wanted size of 0 accepts any size. size_b is compared with the first dimension for all
    // kinds, so it also constrains a vector or square matrix if it is not 0.
    if (size_a != 0 && size_a != checked) fits = false;
    if (size_b != 0 && size_b != d->dimensions[0]) fits = false;
    if (!fits) {
        std::string expected = shape_text(kind, size_a, size_b);
        raise_message(MC_ARGUMENT_SHAPE, MSG_ERROR, argument_name ? argument_name : "",
                      expected.c_str(), variable_display_name(variable));
    }
}

void convert_kernel_arguments(int32_t n, VariableRecord** arguments, const uint8_t* transpose,
                              int32_t common_type, const uint8_t* types,
                              VariableRecord** converted, int32_t* counts, void** data,
                              int32_t* element_sizes, int32_t* shortest) {
    int32_t choice = 0;
    bool choice_is_scalar = true;
    int32_t choice_count = 0;
    for (int32_t i = 0; i < n; ++i) {
        VariableRecord* argument = arguments[i];
        // Absent arguments keep these empty entries, and release_converted_arguments skips the
        // null ones.
        converted[i] = nullptr;
        counts[i] = 0;
        data[i] = nullptr;
        element_sizes[i] = 0;
        if (argument == nullptr) continue;
        // common_type wins over the types list; with neither given, the argument keeps its own
        // type.
        const int32_t target = common_type != 0 ? common_type : (types ? types[i] : argument->type);
        VariableRecord* v = argument;
        if (target != argument->type)
            v = convert_to_type(argument, target);
        else if (refused_in_numeric_context(argument))
            check_variable_usable(argument);
        // Transposition follows conversion. transpose_argument gets the original as well, so that
        // it can release an intermediate copy without touching the caller's variable.
        if (transpose != nullptr && transpose[i]) transpose_argument(&v, argument);
        converted[i] = v;
        if (is_array(v)) {
            const ArrayDescriptor* d = v->value.array.descriptor;
            counts[i] = d->element_count;
            data[i] = d->data;
            element_sizes[i] = d->element_size;
        } else {
            counts[i] = 1;
            // The address lies inside the record v, so the data pointer is good only as long as
            // that variable lives. An element size of 0 lets a loop that steps by element size
            // read the same scalar every time.
            data[i] = &v->value;
            element_sizes[i] = 0;
        }
        // Selects the shortest array, with the first one winning a tie; a scalar is kept only
        // until an array turns up. For a scalar followed by arrays of 10, 5 and 5 elements, the
        // choice moves from 0 to 1 to 2 and stays there. With scalars only, the last one is
        // chosen.
        if (choice_is_scalar || (is_array(v) && counts[i] < choice_count)) {
            choice = i;
            choice_is_scalar = !is_array(v);
            choice_count = counts[i];
        }
    }
    if (shortest != nullptr) *shortest = choice;
}

void release_converted_arguments(int32_t n, VariableRecord** arguments, VariableRecord** converted) {
    for (int32_t i = n - 1; i >= 0; --i) {
        // An entry equal to the original argument belongs to the caller and is left alone. Entries
        // are set to null afterwards, so a repeated call does nothing.
        if (converted[i] != nullptr && converted[i] != arguments[i]) release_if_temporary(converted[i]);
        converted[i] = nullptr;
    }
}

void transpose_argument(VariableRecord** slot, VariableRecord* given) {
    VariableRecord* previous = *slot;
    VariableRecord* t = transposed(previous);
    *slot = t;
    // previous is released only if it is an intermediate copy; given remains the caller's.
    if (previous != given && previous != t) release_if_temporary(previous);
}

void* make_array_data(int32_t type, int32_t dimension_count, const int32_t* dimensions,
                      bool clear, VariableRecord** temporary) {
    // The caller gets both the temporary and a pointer into its data. The pointer is valid only
    // while the temporary lives.
    VariableRecord* t = new_array_temporary(type, dimension_count, dimensions, clear);
    *temporary = t;
    return t->value.array.descriptor->data;
}

void* make_result_like(VariableRecord* variable, int32_t type, VariableRecord** temporary) {
    if (is_array(variable)) {
        const ArrayDescriptor* d = variable->value.array.descriptor;
        return make_array_data(type, d->dimension_count, d->dimensions, true, temporary);
    }
    // A scalar result has no descriptor: the returned address is the value field of the temporary
    // itself, zeroed to match the cleared elements of the array case.
    VariableRecord* t = new_temporary();
    t->type = static_cast<uint8_t>(type);
    std::memset(&t->value, 0, sizeof t->value);
    *temporary = t;
    return &t->value;
}

// ---------------------------------------------------------------------------
// Calls back into user functions
// ---------------------------------------------------------------------------
void prepare_named_function_call(int32_t argument_count, VariableRecord* name, CallRecord* record) {
    if (is_array(name)) raise_message_var(MC_MUST_BE_SCALAR, name, MSG_ERROR);
    if (name->type != TYPE_STRING) raise_message_var(MC_MUST_BE_STRING, name, MSG_ERROR);
    // Valid only after the two checks above, since the value field holds a string descriptor only
    // for a scalar string.
    const StringDescriptor& text = name->value.string;
    record->is_function = 1;
    // The count is narrowed to eight bits, so it must not exceed 255.
    record->argument_count = static_cast<uint8_t>(argument_count);
    record->name = intern_name(text.text ? text.text : "", text.length, INTERN_FOLD, MSG_ERROR);
    record->routine = nullptr;
    record->arguments = nullptr;
    record->keywords = nullptr;
    record->result = nullptr;
}

namespace {

// Covers only the three working types that call_with_signature lets through: 8 bytes for
// TYPE_DOUBLE, 4 for TYPE_INT32 and TYPE_FLOAT.
int32_t work_size(int32_t type) { return type == TYPE_DOUBLE ? 8 : 4; }

const char* routine_name(const CallRecord* record) {
    return record->name && record->name->text ? record->name->text : "";
}

// A value converted to the working type and delivered as a scalar (bytes of
// the working type at destination).
void deliver_scalar(VariableRecord* value, int32_t work, void* destination) {
    if (is_array(value)) raise_message_var(MC_MUST_BE_SCALAR, value, MSG_ERROR);
    // Gives back value itself if the type already fits, so only a different record is released
    // below. The destination must have room for the working type.
    VariableRecord* c = convert_to_type(value, work);
    std::memcpy(destination, &c->value, static_cast<size_t>(work_size(work)));
    if (c != value) release_temporary(c);
}

void deliver_array(VariableRecord* value, int32_t work, int32_t count, void* destination,
                   const CallRecord* record) {
    if (!is_array(value)) raise_message_var(MC_MUST_BE_ARRAY, value, MSG_ERROR);
    VariableRecord* c = convert_to_type(value, work);
    const ArrayDescriptor* d = c->value.array.descriptor;
    if (d->element_count != count) {
        // The copy is released before the message, because MSG_ERROR unwinds and the release at
        // the end would not be reached.
        if (c != value) release_temporary(c);
        raise_message(MC_WRONG_ELEMENT_COUNT, MSG_ERROR, static_cast<int>(count), routine_name(record));
    }
    std::memcpy(destination, d->data, static_cast<size_t>(count) * static_cast<size_t>(work_size(work)));
    if (c != value) release_temporary(c);
}

VariableRecord constant_scalar(int32_t type, const void* value, size_t size) {
    // The record starts zeroed and gets only VAR_CONSTANT, so it owns no dynamic value and
    // clean_up passes over it.
    VariableRecord v{};
    v.type = static_cast<uint8_t>(type);
    v.flags = VAR_CONSTANT;
    std::memcpy(&v.value, value, size);
    return v;
}

}  // namespace

void call_with_signature(const uint8_t* signature, void* result, ...) {
    CallRecord* record = current_callback_record;
    if (record == nullptr || signature == nullptr)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "a kernel callback without a user function");
    // The signature starts with the working type, followed by one code per input; the variable
    // arguments come in the same order. Then come either SIG_END_INPUTS and one code per output,
    // or a single code for the function's result.
    const int32_t work = signature[0];
    if (work != TYPE_INT32 && work != TYPE_FLOAT && work != TYPE_DOUBLE)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "a kernel callback of an unknown working type");
    const int32_t n = record->argument_count;
    // Sized once and not grown afterwards, because arguments holds pointers into it.
    std::vector<VariableRecord> storage(static_cast<size_t>(n));
    std::vector<VariableRecord*> arguments(static_cast<size_t>(n), nullptr);
    std::vector<VariableRecord*> wrapped;
    // Equal to n means that there are no output arguments and the function's result is delivered
    // instead.
    int32_t first_output = n;
    // The record outlives this call but the argument vector does not, so the old pointer is put
    // back at the end.
    VariableRecord** saved_arguments = record->arguments;

    va_list list;
    va_start(list, result);
    auto clean_up = [&]() {
        for (VariableRecord* t : wrapped) release_temporary(t);
        wrapped.clear();
        // Output records may have received strings or arrays from the user routine; those values
        // are freed here.
        for (VariableRecord& v : storage)
            if (v.flags & VAR_DYNAMIC) free_variable_value(&v);
        if (record->result != nullptr) {
            release_if_temporary(record->result);
            record->result = nullptr;
        }
        record->arguments = saved_arguments;
    };
    // Runs on a normal return and on unwinding alike. It is declared after the vectors, so it is
    // destroyed before them and clean_up can still use them.
    ScopeGuard end_call([&] {
        va_end(list);
        clean_up();
    });
    const uint8_t* code = signature + 1;
    int32_t set_count = 0;
    int32_t position = 0;
    auto wrap = [&](int32_t type, int32_t count, void* data) {
        // Advances position itself, unlike the scalar cases, and notes the wrapper in wrapped so
        // that clean_up releases it.
        VariableRecord* t = wrap_foreign_array(1, &count, type, data, nullptr, nullptr);
        wrapped.push_back(t);
        arguments[static_cast<size_t>(position++)] = t;
    };
    // Ends when n positions are filled, not at a particular code. This leaves code at the byte
    // after the last input, which is the result code when there are no outputs.
    while (position < n) {
        const uint8_t c = *code++;
        if (c == SIG_END_INPUTS) {
            first_output = position;
            // The remaining arguments are empty records for the user routine to fill; their codes
            // are read after the call.
            for (; position < n; ++position) arguments[static_cast<size_t>(position)] = &storage[static_cast<size_t>(position)];
            break;
        }
        switch (c) {
        case SIG_INT32_VALUE: {
            const int32_t value = va_arg(list, int32_t);
            storage[static_cast<size_t>(position)] = constant_scalar(TYPE_INT32, &value, sizeof value);
            arguments[static_cast<size_t>(position)] = &storage[static_cast<size_t>(position)];
            ++position;
            break;
        }
        case SIG_FLOAT_ADDRESS: {
            // Floats come by address, since a float passed through variable arguments would be
            // promoted to double.
            const float* value = va_arg(list, const float*);
            storage[static_cast<size_t>(position)] = constant_scalar(TYPE_FLOAT, value, sizeof *value);
            arguments[static_cast<size_t>(position)] = &storage[static_cast<size_t>(position)];
            ++position;
            break;
        }
        case SIG_DOUBLE_ADDRESS: {
            const double* value = va_arg(list, const double*);
            storage[static_cast<size_t>(position)] = constant_scalar(TYPE_DOUBLE, value, sizeof *value);
            arguments[static_cast<size_t>(position)] = &storage[static_cast<size_t>(position)];
            ++position;
            break;
        }
        case SIG_INT32_ARRAY:
        case SIG_INT32_ARRAY_7: {
            const int32_t count = va_arg(list, int32_t);
            void* data = va_arg(list, void*);
            wrap(TYPE_INT32, count, data);
            break;
        }
        case SIG_WORK_ARRAY: {
            const int32_t count = va_arg(list, int32_t);
            void* data = va_arg(list, void*);
            wrap(work, count, data);
            break;
        }
        // Fills no position: it only stores a count, which holds for each later SIG_COUNTED_ARRAY
        // until another count is set.
        case SIG_SET_COUNT: set_count = va_arg(list, int32_t); break;
        case SIG_COUNTED_ARRAY: wrap(work, set_count, va_arg(list, void*)); break;
        default: raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "an unknown code in a kernel callback signature");
        }
    }
    record->arguments = arguments.data();
    // Cleared so that the test after the call cannot mistake an old result for a new one.
    record->result = nullptr;
    call_user_routine(record);

    if (first_output < n) {
        for (int32_t i = first_output; i < n; ++i) {
            const uint8_t c = *code++;
            VariableRecord* output = &storage[static_cast<size_t>(i)];
            if (c == SIG_FLOAT_ADDRESS) {
                // Despite the code's name, the value is written in the working type, so with
                // TYPE_DOUBLE the destination must hold 8 bytes.
                deliver_scalar(output, work, va_arg(list, void*));
            } else if (c == SIG_WORK_ARRAY) {
                // Read in a statement of its own, because the order in which function arguments
                // are evaluated is unspecified and the count must be taken before the address.
                const int32_t count = va_arg(list, int32_t);
                deliver_array(output, work, count, va_arg(list, void*), record);
            } else {
                raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "an unknown output code in a kernel callback signature");
            }
        }
    } else {
        VariableRecord* value = record->result;
        if (value == nullptr)
            raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "a user function gave no result to a kernel");
        // Here the code only says that the result is a scalar; it is still delivered in the
        // working type. Any other code means an array whose element count is the next variable
        // argument.
        if (*code == SIG_INT32_VALUE)
            deliver_scalar(value, work, result);
        else
            deliver_array(value, work, va_arg(list, int32_t), result, record);
    }
}

float user_function_float(float x) {
    // Needs a current callback record with an argument count of 1: the address code then fills the
    // only position, and SIG_INT32_VALUE is left as the scalar result code, so y receives a float.
    static const uint8_t signature[] = {TYPE_FLOAT, SIG_FLOAT_ADDRESS, SIG_INT32_VALUE};
    float y = 0.0f;
    call_with_signature(signature, &y, &x);
    return y;
}

double user_function_double(double x) {
    // Works as in user_function_float, with TYPE_DOUBLE as working type, so 8 bytes are written to
    // y.
    static const uint8_t signature[] = {TYPE_DOUBLE, SIG_DOUBLE_ADDRESS, SIG_INT32_VALUE};
    double y = 0.0;
    call_with_signature(signature, &y, &x);
    return y;
}
