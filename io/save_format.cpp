// Save files: the pieces of their records on the save stream.
#include "io/save_format.h"

#include <rpc/types.h>
#include <rpc/xdr.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "include/builtin.h"
#include "core/runtime/heap.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/objects.h"
#include "core/runtime/strings.h"
#include "core/runtime/structures.h"
#include "core/runtime/system_variables.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/value_walker.h"
#include "core/runtime/variables.h"
#include "core/session/command_input.h"
#include "core/session/signals.h"
#include "core/compiler/emit.h"
#include "core/vm/code_verifier.h"
#include "core/vm/instructions.h"
#include "core/runtime/routine_records.h"
#include "io/file_units.h"
#include "io/transfer.h"
#include "io/xdr_codecs.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "include/scope_guard.h"

// Encodes and decodes the bodies of save records on one XDR stream: variable values, structure
// definitions and routine code. A writer starts a record with a provisional header, puts the body
// and then goes back to fill the header in; a reader takes the header first and measures counts in
// the body against the bytes left before it allocates by them. Handles and code offsets are
// written as names and numbers, which the reader resolves again in its own session. Both
// directions share save_operation, which holds the unit, the record positions, the file size and
// the interrupt flag, and must be filled before a body is handled.
SaveOperation save_operation = {};

// ---------------------------------------------------------------------------
// Primitives
// ---------------------------------------------------------------------------
void raise_save_file_corrupt() { raise_error(MC_SAVE_FILE_CORRUPT, MSG_ERROR); }

// Sets the flag before raising, because the MSG_ERROR message unwinds and nothing after it would
// run. Called where a record begins and after each bulk transfer, the places where an interrupt
// would otherwise leave a partial record.
void stop_if_interrupted() {
    if (!poll_interrupt(0)) return;
    save_operation.interrupted = true;
    raise_message(MC_INTERRUPTED, MSG_ERROR | MSG_NO_PRINT);
}

// XDR routines take a pointer and serve both directions, the stream's mode deciding which, so the
// value is first copied into a local the routine may address. An int takes four bytes in the file.
void save_put_int(int32_t value) {
    int word = value;
    xdr_checked(xdr_int, &word);
}

int32_t save_get_int() {
    int word = 0;
    xdr_checked(xdr_int, &word);
    return word;
}

// XDR widens a single byte to a whole four-byte word. The limits on the reading side count on
// this: a target marker put with this call costs four bytes, not one.
void save_put_byte(uint8_t value) {
    u_char byte = value;
    xdr_checked(xdr_u_char, &byte);
}

uint8_t save_get_byte() {
    u_char byte = 0;
    xdr_checked(xdr_u_char, &byte);
    return byte;
}

// Like a byte, a short takes a full four-byte word in the file; its sign survives the round trip.
void save_put_short(int16_t value) {
    short half = value;
    xdr_checked(xdr_short, &half);
}

int16_t save_get_short() {
    short half = 0;
    xdr_checked(xdr_short, &half);
    return half;
}

// A null text is written as the empty string, so the reader cannot tell the two apart. XDR wants a
// non-const pointer even when it only encodes, hence the cast.
void save_put_text(const char* text, uint32_t maximum) {
    char* p = const_cast<char*>(text != nullptr ? text : "");
    xdr_string_checked(&p, maximum);
}

// The buffer must hold maximum + 1 bytes, since the terminator is stored at buffer[maximum]. The
// length returned comes from strlen, so a text with a NUL inside counts only up to that NUL;
// callers that size something by it must use this result and not the length they read beforehand.
int32_t save_get_text(char* buffer, uint32_t maximum) {
    buffer[0] = '\0';
    char* p = buffer;
    xdr_string_checked(&p, maximum);
    buffer[maximum] = '\0';
    return static_cast<int32_t>(std::strlen(buffer));
}

void save_put_name(const Symbol* name) {
    Symbol* symbol = const_cast<Symbol*>(name);
    xdr_checked(xdr_name, &symbol);
}

// The result can be null, which is how an absent name comes back. Callers that cannot do without
// the name test for it themselves.
Symbol* save_get_name() {
    Symbol* symbol = nullptr;
    xdr_checked(xdr_name, &symbol);
    return symbol;
}

int64_t save_position() { return static_cast<int64_t>(xdr_getpos(save_xdr_stream())); }

// Offsets are kept to the range of int32_t because record headers store them in that type. errno
// is cleared first so that an older value does not stand when the failure is reported.
void save_set_position(int64_t offset) {
    if (offset < 0 || offset > INT32_MAX) raise_save_file_corrupt();
    errno = 0;
    if (!xdr_setpos(save_xdr_stream(), static_cast<u_int>(offset))) raise_save_stream_error();
}

// The upper bound for counts read from the file: a count whose smallest encoding is longer than
// this cannot be genuine. A position past file_size gives 0, not a negative number, so comparisons
// against it still refuse.
int64_t save_bytes_left() {
    int64_t left = save_operation.file_size - save_position();
    return left > 0 ? left : 0;
}

// ---------------------------------------------------------------------------
// Record headers
// ---------------------------------------------------------------------------
namespace {

// Four words, 16 bytes, whatever the arguments are. That fixed size is what lets save_end_record
// overwrite the provisional header in place without touching the body behind it.
void put_header(int32_t type, int32_t next) {
    save_put_int(type);
    save_put_int(next);
    save_put_int(0);
    save_put_int(0);
}

}  // namespace

// Writes a header marked unfinished, so a record whose writing breaks off is not taken for a
// complete one. There is a single record_start, so records cannot be nested: each must be closed
// by save_end_record before the next is begun.
void save_begin_record() {
    stop_if_interrupted();
    save_operation.record_start = save_position();
    put_header(SAVE_RECORD_UNFINISHED, 0);
}

// Goes back to fill in the header, then returns to the end so that the next record follows the
// body. For example, a record begun at 100 has its body from 116; if the body ends at 300, the
// header at 100 is rewritten with the type and next offset 300, and the stream is set to 300
// again.
void save_end_record(int32_t type) {
    int64_t end = save_position();
    // The stream position is unsigned and can exceed what the header's signed next offset can
    // hold, so this is tested before the narrowing cast below.
    if (end > INT32_MAX) raise_message(MC_WRITE_ERROR, MSG_IO_ERROR, save_operation.unit, "save file too large");
    save_set_position(save_operation.record_start);
    put_header(type, static_cast<int32_t>(end));
    save_set_position(end);
}

// Has no successor, so its next offset stays 0 and the header is final at once; save_end_record is
// not needed for it.
void save_write_end_record() { put_header(SAVE_RECORD_END, 0); }

// Reads the words in the order put_header wrote them. The next offset is also kept in
// save_operation, where save_read_value later uses it to check that a value ends exactly at the
// end of its record.
SaveRecordHeader save_read_record_header() {
    SaveRecordHeader header{};
    header.type = save_get_int();
    header.next_offset = save_get_int();
    header.reserved[0] = save_get_int();
    header.reserved[1] = save_get_int();
    save_operation.next_record = header.next_offset;
    return header;
}

// The marks sit on the session's shared definitions and outlive one operation. Left over from an
// earlier save, a written mark would make save_write_structure put a bare reference to a
// definition that the new file does not contain; a stale restored mark would let a reader accept
// such a reference.
void clear_structure_save_marks() {
    if (structure_definitions == nullptr) return;
    dictionary_visit(structure_definitions, nullptr, [](const void*, void* value, void*) -> int32_t {
        if (auto* definition = static_cast<StructureDefinition*>(value))
            definition->flags &= static_cast<uint8_t>(~(STRUCTURE_MARK_WRITTEN | STRUCTURE_MARK_RESTORED));
        return 1;
    });
}

// ---------------------------------------------------------------------------
// Array descriptors
// ---------------------------------------------------------------------------
namespace {

// The flags that describe the shape of a value; the rest belong to the variable in its session and
// are dropped. The same mask doubles as a test: a value with at least one of these flags has an
// array descriptor in the file.
constexpr uint8_t VALUE_FLAGS_KEPT = VAR_ARRAY | VAR_STRUCTURE | VAR_FILE_ASSOCIATED;
// Nested definitions are read by recursion, so the file could otherwise decide how deep the call
// stack grows. read_structure accepts depths 0 to 32 and treats anything deeper as corrupt.
constexpr int32_t STRUCTURE_NESTING_LIMIT = 32;
constexpr int32_t CLASS_SUPERCLASS_LIMIT = 255;

// The head of a definition (no tags) for the header codec.
struct StructureHeaderImage {
    // Zeroed, so header fields that the code does not set reach the codec as zeros, and aligned so
    // that it can be viewed as a StructureDefinition.
    alignas(StructureDefinition) unsigned char bytes[sizeof(StructureDefinition)];
    // Refers into this object's own bytes. The image must not be copied, since the head of a copy
    // would still refer to the original's storage.
    StructureDefinition& head;
    StructureHeaderImage() : bytes{}, head(*reinterpret_cast<StructureDefinition*>(bytes)) {}
};

// A descriptor from the file: its shape checked, its counts recomputed.
// Returns the element count.
int32_t check_descriptor(ArrayDescriptor* descriptor) {
    // The element count stored in the file is ignored and computed anew from the dimensions. For 3
    // by 4, the count goes 1, 3, 12, the unused dimensions become 1 and element_count becomes 12.
    int32_t n = descriptor->dimension_count;
    require_save_data(n >= 1 && n <= MAX_DIMENSIONS);
    int64_t count = 1;
    for (int32_t i = 0; i < n; ++i) {
        require_save_data(descriptor->dimensions[i] >= 1);
        count *= descriptor->dimensions[i];
        // Tested after every factor and not just at the end: the count is at most INT32_MAX before
        // each multiplication and so is the factor, so the 64-bit product cannot overflow.
        require_save_data(count <= INT32_MAX);
    }
    // Later code copies the full dimension table without looking at dimension_count, so the unused
    // places need a neutral value.
    for (int32_t i = n; i < MAX_DIMENSIONS; ++i) descriptor->dimensions[i] = 1;
    descriptor->element_count = static_cast<int32_t>(count);
    return static_cast<int32_t>(count);
}

// The mark in front lets the reader notice at once when it is out of step with the writer, before
// it interprets the words as dimensions.
void put_descriptor(const ArrayDescriptor* descriptor) {
    save_put_int(SAVE_MARK_DESCRIPTOR);
    xdr_checked(xdr_array_descriptor, const_cast<ArrayDescriptor*>(descriptor));
}

ArrayDescriptor get_descriptor() {
    require_save_data(save_get_int() == SAVE_MARK_DESCRIPTOR);
    ArrayDescriptor descriptor{};
    xdr_checked(xdr_array_descriptor, &descriptor);
    check_descriptor(&descriptor);
    return descriptor;
}

}  // namespace

// ---------------------------------------------------------------------------
// Structure definitions
// ---------------------------------------------------------------------------
void save_write_structure(StructureDefinition* definition) {
    // The parts follow in a fixed order: mark, header, tag records, tag names, array descriptors,
    // nested definitions and, for a class, its name and superclasses. read_structure and
    // read_structure_parts take them in exactly this order, so a change here needs the same change
    // there.
    save_put_int(SAVE_MARK_STRUCTURE);
    StructureHeaderImage image;
    image.head.name = definition->name;
    image.head.tag_count = definition->tag_count;
    image.head.element_length = definition->element_length;
    const bool named = definition->name != nullptr;
    // A named definition goes into the file in full once; later uses are a mark and a header that
    // the reader resolves by name. Anonymous definitions have no name to look up and are written
    // out in full at each use.
    if (named && (definition->flags & STRUCTURE_MARK_WRITTEN)) {
        image.head.flags = SAVE_STRUCTURE_WRITTEN;
        xdr_checked(xdr_structure_header, &image.head);
        return;
    }
    ClassRecord* klass = definition->class_record;
    if (klass != nullptr) image.head.flags = SAVE_STRUCTURE_CLASS;
    xdr_checked(xdr_structure_header, &image.head);
    // Set before the parts are written, so that a use of the same name met further down, in a
    // nested tag or among the superclasses, already takes the short form.
    if (named) definition->flags |= STRUCTURE_MARK_WRITTEN;

    const int32_t n = definition->tag_count;
    for (int32_t t = 0; t < n; ++t) {
        StructureTag tag = definition->tags[t];
        // The tag is a copy, so the definition keeps its flags. Only the two shape flags may go
        // out, because the reader refuses a tag that carries others.
        tag.declaration.flags &= VAR_ARRAY | VAR_STRUCTURE;
        xdr_checked(xdr_structure_tag, &tag);
    }
    for (int32_t t = 0; t < n; ++t) xdr_checked(xdr_tag_name, definition->tags[t].name_entry);
    for (int32_t t = 0; t < n; ++t) {
        const VariableRecord& declaration = definition->tags[t].declaration;
        if ((declaration.flags & VAR_ARRAY) && declaration.value.array.descriptor != nullptr)
            put_descriptor(declaration.value.array.descriptor);
    }
    for (int32_t t = 0; t < n; ++t) {
        const VariableRecord& declaration = definition->tags[t].declaration;
        if (declaration.type == TYPE_STRUCTURE && declaration.value.array.structure != nullptr)
            save_write_structure(declaration.value.array.structure);
    }
    if (klass == nullptr) return;
    save_put_name(klass->name);
    // The names of the superclasses come first and their definitions after them, in two loops,
    // because the reader needs the complete list of names for find_or_create_class and merely
    // reads past the definitions.
    save_put_int(klass->superclass_count);
    for (int32_t i = 0; i < klass->superclass_count; ++i)
        save_put_name(klass->superclass_names ? klass->superclass_names[i] : nullptr);
    for (int32_t i = 0; i < klass->superclass_count; ++i) {
        Symbol* parent = klass->superclass_names ? klass->superclass_names[i] : nullptr;
        auto* part = parent ? static_cast<StructureDefinition*>(dictionary_find_symbol(structure_definitions, parent))
                            : nullptr;
        // A class cannot be restored without the structures it inherits from, so a superclass with
        // no definition in this session stops the save here.
        if (part == nullptr)
            raise_message(MC_STRUCTURE_UNDEFINED, MSG_ERROR, parent ? parent->text : ANONYMOUS_STRUCTURE_TEXT);
        save_write_structure(part);
    }
}

namespace {

// Declared ahead because the two comparisons call each other: a structure-typed declaration
// compares its nested definitions, one level deeper.
bool same_definition(const StructureDefinition* a, const StructureDefinition* b, int32_t depth);

// Two tag declarations of the same type and shape.
bool same_declaration(const VariableRecord& a, const VariableRecord& b, int32_t depth) {
    if (a.type != b.type) return false;
    if ((a.flags & (VAR_ARRAY | VAR_STRUCTURE)) != (b.flags & (VAR_ARRAY | VAR_STRUCTURE))) return false;
    if (a.flags & VAR_ARRAY) {
        const ArrayDescriptor* x = a.value.array.descriptor;
        const ArrayDescriptor* y = b.value.array.descriptor;
        // A descriptor on one side only counts as a difference; on both sides the counts and each
        // dimension must agree, so 2 by 6 does not match 3 by 4 although both have 12 elements.
        if ((x == nullptr) != (y == nullptr)) return false;
        if (x != nullptr) {
            if (x->element_count != y->element_count || x->dimension_count != y->dimension_count) return false;
            for (int32_t i = 0; i < x->dimension_count && i < MAX_DIMENSIONS; ++i)
                if (x->dimensions[i] != y->dimensions[i]) return false;
        }
    }
    if (a.type == TYPE_STRUCTURE)
        return same_definition(a.value.array.structure, b.value.array.structure, depth + 1);
    return true;
}

bool same_definition(const StructureDefinition* a, const StructureDefinition* b, int32_t depth) {
    if (a == b) return true;
    // Reaching the depth limit counts as different, which ends the recursion on the cautious side:
    // the caller reports a conflict instead of accepting an unfinished comparison.
    if (a == nullptr || b == nullptr || depth > STRUCTURE_NESTING_LIMIT) return false;
    if (a->name != nullptr || b->name != nullptr) return false;   // named ones are one record
    if (a->tag_count != b->tag_count) return false;
    for (int32_t t = 0; t < a->tag_count; ++t) {
        // Tag names are compared by the address of their shared entries. Inside anonymous
        // definitions a different tag name therefore makes a conflict, whereas compare_definition
        // merely reports it for the outermost tags.
        if (a->tags[t].name_entry != b->tags[t].name_entry) return false;
        if (!same_declaration(a->tags[t].declaration, b->tags[t].declaration, depth)) return false;
    }
    return true;
}

// The parts of one definition as the file gives them.
struct StructurePlan {
    // Null for an anonymous definition. This choice decides the ownership of the result: a named
    // definition belongs to the dictionary, an anonymous one to whoever holds a reference.
    Symbol* name = nullptr;
    uint8_t flags = 0;
    int32_t tag_count = 0;
    std::vector<uint8_t> types;
    std::vector<uint8_t> tag_flags;
    std::vector<Symbol*> tag_names;
    std::vector<ArrayDescriptor> descriptors;   // one per tag (used for array tags)
    std::vector<StructureDefinition*> nested;   // one per tag (structure tags)
    // Stays null unless the header carries SAVE_STRUCTURE_CLASS, and is what read_structure tests
    // to decide whether a class has to be linked.
    Symbol* class_name = nullptr;
    std::vector<Symbol*> superclasses;

    // The anonymous definitions read for the tags hold one reference each.
    void release_nested() {
        for (StructureDefinition*& d : nested) {
            // Named definitions belong to structure_definitions and are left alone. Entries are
            // set to null afterwards, so a second call releases nothing twice.
            if (d != nullptr && is_anonymous_structure(d)) release_structure_definition(d);
            d = nullptr;
        }
    }
};

StructureDefinition* read_structure(int32_t depth);

// Fills the plan in the order save_write_structure wrote the parts. The caller has already bounded
// tag_count by the bytes left, so the vectors sized here cannot be much larger than the file
// justifies. If a check fails midway, the nested definitions already stored in the plan are
// released by read_structure.
void read_structure_parts(StructurePlan& plan, int32_t depth) {
    const int32_t n = plan.tag_count;
    plan.types.resize(n);
    plan.tag_flags.resize(n);
    plan.tag_names.resize(n);
    plan.descriptors.resize(n);
    plan.nested.assign(n, nullptr);
    for (int32_t t = 0; t < n; ++t) {
        StructureTag tag{};
        xdr_checked(xdr_structure_tag, &tag);
        const uint8_t type = tag.declaration.type;
        const uint8_t flags = tag.declaration.flags;
        // The type later indexes type_element_sizes, so it must lie strictly inside the range of
        // known types; an undefined tag is refused as well.
        require_save_data(type > TYPE_UNDEFINED && type < TYPE_COUNT);
        require_save_data((flags & ~(VAR_ARRAY | VAR_STRUCTURE)) == 0);
        require_save_data((type == TYPE_STRUCTURE) == ((flags & VAR_STRUCTURE) != 0));
        // A structure tag must come with a descriptor, even for a single element. Later steps rely
        // on this: they read the descriptor of such a tag without asking whether there is one.
        require_save_data(type != TYPE_STRUCTURE || (flags & VAR_ARRAY));
        plan.types[t] = type;
        plan.tag_flags[t] = flags;
    }
    std::vector<TagNameEntry*> entries(n);
    for (int32_t t = 0; t < n; ++t) {
        TagNameEntry entry{nullptr, nullptr};
        xdr_checked(xdr_tag_name, &entry);
        require_save_data(entry.name != nullptr);
        plan.tag_names[t] = entry.name;
        entries[t] = tag_name_entry(entry.name, 1);
    }
    // Looks for duplicates among the shared entries, which is why the names were turned into
    // entries first. A definition with two tags of the same name would make access by name
    // ambiguous.
    require_save_data(find_duplicate_tag(entries.data(), n) == 0);
    // Every tag's elements, whatever their count says, must fit in an
    // element of a structure (count x size in 64 bits).
    for (int32_t t = 0; t < n; ++t) {
        if (!(plan.tag_flags[t] & VAR_ARRAY)) continue;
        plan.descriptors[t] = get_descriptor();
        // For instance, 1,000,000,000 elements of eight bytes come to 8,000,000,000 bytes, which
        // passes the element limit of get_descriptor but is refused here. The size of a structure
        // tag is not yet known, as its nested definition is read in the next loop.
        if (plan.types[t] != TYPE_STRUCTURE)
            require_save_data(int64_t{plan.descriptors[t].element_count} * type_element_sizes[plan.types[t]] <=
                              INT32_MAX);
    }
    for (int32_t t = 0; t < n; ++t)
        if (plan.types[t] == TYPE_STRUCTURE) plan.nested[t] = read_structure(depth + 1);
    if (plan.flags & SAVE_STRUCTURE_CLASS) {
        plan.class_name = save_get_name();
        require_save_data(plan.class_name != nullptr);
        int32_t k = save_get_int();
        // Every superclass name takes at least its four-byte length word, so a count of 200 needs
        // 800 bytes still in the file.
        require_save_data(k >= 0 && k <= CLASS_SUPERCLASS_LIMIT && int64_t{k} * 4 <= save_bytes_left());
        for (int32_t i = 0; i < k; ++i) {
            Symbol* parent = save_get_name();
            require_save_data(parent != nullptr);
            plan.superclasses.push_back(parent);
        }
        // The definitions are read for their effect: named ones end up in structure_definitions,
        // where the class can find them. The results are not kept, so an anonymous one has its
        // reference given back at once.
        for (int32_t i = 0; i < k; ++i) {
            StructureDefinition* part = read_structure(depth + 1);
            if (is_anonymous_structure(part)) release_structure_definition(part);
        }
    }
}

// A new definition (anonymous, or named and not yet known) from the plan.
StructureDefinition* build_definition(StructurePlan& plan) {
    const int32_t n = plan.tag_count;
    // Storage for the dimension tables that the field specifications point into. It is sized in
    // full beforehand, because a vector that grew would move and leave those pointers dangling.
    std::vector<FieldDims> dims(n);
    std::vector<FieldSpec> fields(n + 1);
    for (int32_t t = 0; t < n; ++t) {
        FieldSpec& field = fields[t];
        field.name = plan.tag_names[t]->text;
        field.flags = 0;
        field.dims = nullptr;
        if (plan.tag_flags[t] & VAR_ARRAY) {
            const ArrayDescriptor& d = plan.descriptors[t];
            dims[t].count = d.dimension_count;
            for (int32_t i = 0; i < MAX_DIMENSIONS; ++i) dims[t].dimensions[i] = d.dimensions[i];
            field.dims = &dims[t];
        }
        // The type field does double duty: a small number is a type code, and for a structure tag
        // it is the address of the nested definition.
        field.type = plan.types[t] == TYPE_STRUCTURE ? reinterpret_cast<uintptr_t>(plan.nested[t])
                                                     : static_cast<uintptr_t>(plan.types[t]);
    }
    // The list carries no count; this entry with a null name ends it, which is why fields has n +
    // 1 places.
    fields[n] = FieldSpec{nullptr, nullptr, 0, 0};
    return define_structure(plan.name != nullptr ? plan.name->text : nullptr, fields.data());
}

// An existing named definition against the plan: MC_RESTORE_STRUCTURE_CONFLICT for a tag of another
// type or shape, MC_RESTORE_TAG_NAME (informational) for a tag of another name.
void compare_definition(StructureDefinition* existing, StructurePlan& plan) {
    // Session data may already use the existing definition, so it is kept as it is and the file
    // must fit it. Differing tag counts cannot be matched up tag by tag, and the loop below relies
    // on equal counts.
    if (existing->tag_count != plan.tag_count) raise_message(MC_RESTORE_STRUCTURE_CONFLICT, MSG_ERROR);
    bool names_differ = false;
    for (int32_t t = 0; t < plan.tag_count; ++t) {
        const StructureTag& tag = existing->tags[t];
        // A view of the plan in the form same_declaration expects. It borrows the descriptor and
        // the nested definition from the plan and owns neither.
        VariableRecord wanted{};
        wanted.type = plan.types[t];
        wanted.flags = plan.tag_flags[t];
        if (wanted.flags & VAR_ARRAY) wanted.value.array.descriptor = &plan.descriptors[t];
        if (wanted.type == TYPE_STRUCTURE) wanted.value.array.structure = plan.nested[t];
        VariableRecord have = tag.declaration;
        // Structure tags in a plan carry VAR_ARRAY without exception, so the flag is added to this
        // copy of the existing tag; otherwise the flag comparison would fail for that reason
        // alone.
        if (have.type == TYPE_STRUCTURE && !(have.flags & VAR_ARRAY)) have.flags |= VAR_ARRAY;
        if (!same_declaration(have, wanted, 0)) raise_message(MC_RESTORE_STRUCTURE_CONFLICT, MSG_ERROR);
        if (tag.name_entry == nullptr || tag.name_entry->name != plan.tag_names[t]) names_differ = true;
    }
    // Restoring goes on with the existing definition, so the data are afterwards reached under the
    // names this session uses, not those in the file. The message is given once however many names
    // differ.
    if (names_differ) raise_message(MC_RESTORE_TAG_NAME, MSG_INFO);
}

// A named result belongs to structure_definitions. An anonymous one is returned with a reference
// that the caller must release or pass on to a value.
StructureDefinition* read_structure(int32_t depth) {
    require_save_data(depth <= STRUCTURE_NESTING_LIMIT);
    require_save_data(save_get_int() == SAVE_MARK_STRUCTURE);
    StructureHeaderImage image;
    xdr_checked(xdr_structure_header, &image.head);
    StructurePlan plan;
    plan.name = image.head.name;
    plan.flags = image.head.flags;
    plan.tag_count = image.head.tag_count;

    // The short form is valid only if the full definition came earlier in the same restore, which
    // the restored mark proves. A session definition that happens to have the same name but was
    // not yet compared with the file is not enough.
    if (plan.flags & SAVE_STRUCTURE_WRITTEN) {
        auto* definition = plan.name != nullptr
                               ? static_cast<StructureDefinition*>(dictionary_find_symbol(structure_definitions, plan.name))
                               : nullptr;
        if (definition == nullptr || definition->tag_count != plan.tag_count ||
            !(definition->flags & STRUCTURE_MARK_RESTORED)) {
            const char* text = plan.name != nullptr ? plan.name->text : ANONYMOUS_STRUCTURE_TEXT;
            raise_message(MC_TAG_COUNT_MISMATCH, MSG_CONTINUE, text);
            raise_message(MC_RESTORE_STRUCTURE_FAILED, MSG_ERROR, text);
        }
        return definition;
    }
    // Each tag takes at least three words in the file.
    require_save_data(plan.tag_count >= 1 && int64_t{plan.tag_count} * 12 <= save_bytes_left());

    StructureDefinition* result = nullptr;
    try {
        read_structure_parts(plan, depth);
        if (plan.name == nullptr) {
            result = build_definition(plan);
        } else {
            // Looked up after the parts have been read and not before, because reading nested
            // structures and superclasses can itself add named definitions.
            auto* existing =
                static_cast<StructureDefinition*>(dictionary_find_symbol(structure_definitions, plan.name));
            if (existing == nullptr) {
                result = build_definition(plan);
            } else {
                if (existing->tag_count == 0) raise_message(MC_RESTORE_STRUCTURE_FAILED, MSG_ERROR, plan.name->text);
                compare_definition(existing, plan);
                result = existing;
            }
        }
        if (plan.class_name != nullptr) {
            ClassRecord* klass = find_or_create_class(plan.class_name, static_cast<int32_t>(plan.superclasses.size()),
                                                      plan.superclasses.data(), 1);
            // Links the definition to its class. A definition that already belongs to another
            // class is refused, since relinking it would change the class of existing data.
            if (klass != nullptr && !is_anonymous_structure(result)) {
                if (result->class_record == nullptr)
                    result->class_record = klass;
                else if (result->class_record != klass)
                    raise_message(MC_STRUCTURE_MISMATCH, MSG_ERROR, result->class_record->name->text,
                                  klass->name->text);
            }
        }
    } catch (UnwindSignal&) {
        // Gives back what this level owns: the anonymous definitions nested in the plan and a
        // result that was built but not returned. A named result stays, as the dictionary holds
        // it.
        plan.release_nested();
        if (result != nullptr && is_anonymous_structure(result)) release_structure_definition(result);
        throw;
    }
    // The plan's references end here on success too, so a definition made by build_definition must
    // hold references of its own to its nested ones.
    plan.release_nested();
    // Set last, after the parts were read and compared, so that a definition that failed halfway
    // cannot be used by a later short reference.
    if (!is_anonymous_structure(result)) result->flags |= STRUCTURE_MARK_RESTORED;
    return result;
}

}  // namespace

StructureDefinition* save_read_structure() { return read_structure(0); }

// ---------------------------------------------------------------------------
// Value bodies
// ---------------------------------------------------------------------------
void save_write_value(VariableRecord* value) {
    // A copy, because the flags are cut down for the file while the caller's variable must keep
    // its own. The body is type and flags, then a descriptor and a structure where they apply,
    // then the data mark and the data.
    VariableRecord head = *value;
    head.flags &= VALUE_FLAGS_KEPT;
    xdr_checked(xdr_type_and_flags, &head);
    // A file-associated variable is its descriptor alone: its data are the file's.
    if (head.flags & VALUE_FLAGS_KEPT) put_descriptor(value->value.array.descriptor);
    if (head.type == TYPE_STRUCTURE) save_write_structure(value->value.array.structure);
    if (head.flags & VAR_FILE_ASSOCIATED) return;
    // An undefined value has the mark but no data. save_read_value checks for the mark before it
    // looks at the type, so the mark must not be left out here.
    save_put_int(SAVE_MARK_DATA);
    if (head.type == TYPE_UNDEFINED) return;
    transfer_data(1, &value, save_operation.unit, TRANSFER_WRITE_XDR, nullptr, nullptr, nullptr, 0, nullptr, 1);
    // An interrupt ends the transfer early and quietly: what it left out
    // would make the file wrong.
    stop_if_interrupted();
}

namespace {

// Turns heap ids of the saving session into ids of this one, in place. If saved id 17 was restored
// as entry 42, the element becomes 42; an id that saved_heap_ids does not know becomes 0, the null
// id, because left unchanged it could name an unrelated heap variable here. The ids are copied
// with memcpy, so the data need no particular alignment.
void replace_heap_ids(int32_t, int32_t count, void* data, void*) {
    auto* bytes = static_cast<uint8_t*>(data);
    for (int32_t i = 0; i < count; ++i) {
        HeapId id;
        std::memcpy(&id, bytes + 4 * static_cast<size_t>(i), sizeof id);
        if (id == 0) continue;
        auto* entry = saved_heap_ids ? static_cast<HeapEntry*>(dictionary_find_int(saved_heap_ids, id)) : nullptr;
        id = entry != nullptr ? entry->id : 0;
        std::memcpy(bytes + 4 * static_cast<size_t>(i), &id, sizeof id);
    }
}

}  // namespace

namespace {

// The least number of bytes one element of the definition takes in a save
// file: a word per element of each tag (a byte array one byte per element,
// a nested structure what its own element takes).
int64_t least_file_bytes(const StructureDefinition* definition, int32_t depth) {
    // Returning 0 for a missing or too deeply nested definition makes the estimate smaller, so the
    // caller's check becomes looser and does not refuse a good file.
    if (definition == nullptr || depth > STRUCTURE_NESTING_LIMIT) return 0;
    int64_t bytes = 0;
    for (int32_t t = 0; t < definition->tag_count; ++t) {
        const VariableRecord& declaration = definition->tags[t].declaration;
        const ArrayDescriptor* d = (declaration.flags & VAR_ARRAY) ? declaration.value.array.descriptor : nullptr;
        // A scalar counts as one element and takes a word even if it is a byte. A structure with a
        // 32-bit integer, a byte array of 10 and a float array of 3 thus gives 4 + 10 + 12 = 26
        // bytes.
        const int64_t count = d != nullptr ? d->element_count : 1;
        if (declaration.type == TYPE_STRUCTURE)
            bytes += count * least_file_bytes(declaration.value.array.structure, depth + 1);
        else
            bytes += declaration.type == TYPE_BYTE && d != nullptr ? count : count * 4;
    }
    return bytes;
}

}  // namespace

VariableRecord* save_read_value() {
    // Type and flags must agree before anything is allocated: a structure carries both its own
    // flag and the array flag, and an undefined value carries none. The value returned is a
    // temporary that passes to the caller; on failure it is released here.
    VariableRecord head{};
    xdr_checked(xdr_type_and_flags, &head);
    const uint8_t type = head.type;
    const uint8_t flags = head.flags & VALUE_FLAGS_KEPT;
    require_save_data(type < TYPE_COUNT);
    require_save_data((type == TYPE_STRUCTURE) == ((flags & VAR_STRUCTURE) != 0));
    require_save_data(type != TYPE_STRUCTURE || (flags & VAR_ARRAY));
    require_save_data(type != TYPE_UNDEFINED || flags == 0);

    VariableRecord* value = new_temporary();
    // Non-null only while this function still holds the definition. It is set back to null as soon
    // as the value takes it over, so that the handler below does not release it a second time.
    StructureDefinition* definition = nullptr;
    try {
        ArrayDescriptor shape{};
        if (flags & VALUE_FLAGS_KEPT) shape = get_descriptor();
        if (type == TYPE_STRUCTURE) definition = save_read_structure();
        const int32_t element_size = definition ? definition->element_length : type_element_sizes[type];
        // The descriptor is the whole value: unit number and shape come from the file, the offset
        // starts at 0 and no data are attached. It returns before the data mark, because
        // save_write_value ends such a value there as well.
        if (flags & VAR_FILE_ASSOCIATED) {
            ArrayDescriptor* descriptor = create_array(shape.dimension_count, shape.dimensions, nullptr, element_size);
            descriptor->array_flags = ARRAY_FILE_ASSOCIATED;
            descriptor->file_unit = shape.file_unit;
            set_file_offset(descriptor, 0);
            value->type = type;
            value->flags = static_cast<uint8_t>(VAR_TEMPORARY | VAR_DYNAMIC | flags);
            value->value.array.descriptor = descriptor;
            value->value.array.structure = definition;
            definition = nullptr;
            return value;
        }
        if (flags & VAR_ARRAY) {
            // Every element takes at least one word in the file (a byte array
            // one byte; a structure what its tags take), and no value takes
            // more than four times its bytes in the file in memory (a string
            // descriptor against its length word).
            const int64_t left = save_bytes_left();
            const int64_t per_element = definition != nullptr ? least_file_bytes(definition, 0)
                                        : type == TYPE_BYTE  ? 1
                                                             : 4;
            // Two limits before create_array. A string array of 1,000 elements needs 4,000 bytes
            // of length words in the file; if a descriptor takes 16 bytes in memory, that is
            // 16,000 bytes against 4 x 4,000 + 64 = 16,064, so it just passes. With 3,000 bytes
            // left, the first test already refuses it.
            const int64_t least = int64_t{shape.element_count} * per_element;
            require_save_data(least <= left);
            require_save_data(int64_t{shape.element_count} * element_size <= 4 * left + 64);
            value->type = type;
            ArrayDescriptor* descriptor =
                create_array(shape.dimension_count, shape.dimensions, value, element_size);
            // The transfer may fail after some elements. Cleared memory makes sure that releasing
            // the value then meets zeros in the elements not yet read, and not leftover pointers.
            std::memset(descriptor->data, 0, static_cast<size_t>(descriptor->data_bytes));
            if (definition != nullptr) {
                value->flags |= VAR_STRUCTURE;
                value->value.array.structure = definition;
                definition = nullptr;
            }
        } else {
            std::memset(&value->value, 0, sizeof value->value);
            value->type = type;
        }
        require_save_data(save_get_int() == SAVE_MARK_DATA);
        if (type != TYPE_UNDEFINED)
            transfer_data(1, &value, save_operation.unit, TRANSFER_READ_XDR | TF_INTERNAL, nullptr, nullptr, nullptr,
                          0, nullptr, 1);
        // A value the interrupt cut short is never used.
        stop_if_interrupted();
        // The value is the last part of its record: data that end before or
        // after the record's end mean a count that the file does not hold.
        if (type != TYPE_UNDEFINED && save_operation.next_record > 0)
            require_save_data(save_position() == save_operation.next_record);
        if (type == TYPE_STRING && !(value->flags & VAR_ARRAY) && value->value.string.owned)
            value->flags |= VAR_DYNAMIC;
        // Done after the data are complete, and for pointer and object elements only, including
        // those inside structures. saved_heap_ids must already map the saved ids at this point, or
        // the references turn into null.
        walk_element_runs(value, nullptr, type_bit(TYPE_POINTER) | type_bit(TYPE_OBJECT),
                          replace_heap_ids, nullptr);
    } catch (UnwindSignal&) {
        if (definition != nullptr && is_anonymous_structure(definition)) release_structure_definition(definition);
        release_temporary(value);
        throw;
    }
    return value;
}

// ---------------------------------------------------------------------------
// Routines: writing
// ---------------------------------------------------------------------------
namespace {

// The operand shape of an instruction, from the instruction list.
OperandShape operand_shape(int32_t opcode) { return instruction_info[opcode].operands; }

// Jump-shaped instructions: their i32 at +4 is a displacement.
bool has_target(int32_t opcode) {
    // These are the shapes for which put_operands writes a target number. The two lists must stay
    // alike: a target not collected through this test has no number, and writing the jump then
    // raises an error.
    switch (operand_shape(opcode)) {
    case OPERANDS_JUMP:
    case OPERANDS_FOR:
    case OPERANDS_CODE_ADDRESS:
    case OPERANDS_IO_ERROR_TARGET:
        return true;
    default:
        return false;
    }
}

// A code address points at the constant record inside its instruction.
int32_t target_bias(int32_t opcode) { return opcode == OP_PUSH_CODE_ADDRESS ? PUSH_CONSTANT_RECORD : 0; }

// The inverse of entry_offset, turning a byte distance from the top of the name area into an entry
// number. With 2 parameters, and assuming keyword words of 4 bytes and entries of 16, offset 24
// gives (24 - 8) / 16 - 1 = 0 and offset 40 gives 1. Offset 0 means no entry and becomes -1.
int32_t entry_index(const RoutineHeader* routine, int32_t offset) {
    const int32_t base = routine->parameter_count * KEYWORD_WORD_SIZE;
    const int32_t relative = offset - base;
    if (offset == 0) return -1;
    if (relative <= 0 || relative % NAME_ENTRY_SIZE != 0) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "a name entry outside the name area");
    return relative / NAME_ENTRY_SIZE - 1;
}

// The extra 1 is there because offsets are measured from the top downward to the start of an
// entry, so the first one lies a full entry size below the keyword table.
int32_t entry_offset(int32_t parameter_count, int32_t index) {
    return parameter_count * KEYWORD_WORD_SIZE + NAME_ENTRY_SIZE * (index + 1);
}

// The same code word refers to different kinds of record depending on the call flags: a method
// name, a builtin's entry or a routine header. The method flag is tested first, as in
// read_instruction. The result is borrowed from that record, and is empty when the word is 0.
const char* call_callee_name(const uint8_t* code, int32_t offset, int32_t flags) {
    const uint32_t word = code_u32(code, offset + CALL_ROUTINE);
    if (word == 0) return "";
    if (flags & CALL_METHOD) {
        const Symbol* symbol = record_as<Symbol>(word);
        return symbol ? symbol->text : "";
    }
    if (flags & CALL_NATIVE) {
        const BuiltinEntry* entry = record_as<BuiltinEntry>(word);
        return entry && entry->name ? entry->name : "";
    }
    const RoutineHeader* callee = record_as<RoutineHeader>(word);
    return callee && callee->name ? callee->name->text : "";
}

// The code holds a handle that means nothing in another session, so the variable's name is written
// and looked up again on reading.
void put_system_variable(const uint8_t* code, int32_t offset) {
    const SystemVariable* variable = code_record<SystemVariable>(code, offset + OPERAND_WORD);
    if (variable == nullptr) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "a system-variable instruction without its variable");
    save_put_name(variable->name);
}

void put_tag_entry(const uint8_t* code, int32_t offset) {
    const TagNameEntry* entry = code_record<TagNameEntry>(code, offset + OPERAND_WORD);
    save_put_name(entry ? entry->name : nullptr);
}

// A class that is not registered is written with its name and zero superclasses, so the reader
// finds the same sequence of fields in both cases.
void put_class_record(Symbol* class_name) {
    auto* klass = class_name && classes ? static_cast<ClassRecord*>(dictionary_find_symbol(classes, class_name))
                                        : nullptr;
    save_put_name(class_name);
    const int32_t k = klass ? klass->superclass_count : 0;
    save_put_int(k);
    for (int32_t i = 0; i < k; ++i) save_put_name(klass->superclass_names ? klass->superclass_names[i] : nullptr);
}

// Writes the operands of one instruction in a form independent of its place in memory. Each case
// has its counterpart in read_instruction, which must take the same fields in the same order, as
// no length or mark separates the instructions.
void put_operands(const RoutineHeader* routine, const uint8_t* code, int32_t offset, int32_t opcode,
                  const std::map<int32_t, int32_t>& numbers) {
    auto put_target = [&]() {
        // Displacements count from the start of the instruction: a jump at 40 with displacement 60
        // leads to 100, and the number given to offset 100 is written. For a code address the bias
        // is taken off first, since it points inside the target instruction and not at its start.
        int32_t target = offset + instruction_displacement(code, offset) - target_bias(opcode);
        auto found = numbers.find(target);
        if (found == numbers.end()) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "a jump target outside the code");
        save_put_int(found->second);
    };
    switch (operand_shape(opcode)) {
    case OPERANDS_LOCAL_FAR:
        // Slots are stored as plain numbers, and near and far forms look alike in the file. The
        // reader can therefore choose the encoding again by the offset it computes.
        save_put_int(code_i32(code, offset + OPERAND_WORD) / VARIABLE_SLOT_SIZE);
        break;
    case OPERANDS_LOCAL:
        save_put_int(code_u16(code, offset + OPERAND_HALF) / VARIABLE_SLOT_SIZE);
        break;
    case OPERANDS_COMMON_FAR:
        save_put_int(entry_index(routine, code_i32(code, offset + OPERAND_WORD)));
        break;
    case OPERANDS_COMMON:
        save_put_int(entry_index(routine, code_u16(code, offset + OPERAND_HALF)));
        break;
    case OPERANDS_PARAMETER:
    case OPERANDS_DEPTH:
    case OPERANDS_COUNT:
        save_put_byte(code_u8(code, offset + OPERAND_BYTE));
        break;
    case OPERANDS_SYSTEM_VARIABLE:
        put_system_variable(code, offset);
        break;
    case OPERANDS_SUBSCRIPTS:
        save_put_byte(code_u8(code, offset + SUBSCRIPT_COUNT));
        save_put_short(code_i16(code, offset + SUBSCRIPT_KINDS));
        break;
    case OPERANDS_SUBSCRIPTS_SYSTEM_VARIABLE:
        save_put_byte(code_u8(code, offset + SUBSCRIPT_COUNT));
        save_put_short(code_i16(code, offset + SUBSCRIPT_KINDS));
        put_system_variable(code, offset);
        break;
    case OPERANDS_CONSTANT: {
        VariableRecord record;
        std::memcpy(&record, code + offset + PUSH_CONSTANT_RECORD, sizeof record);
        save_put_byte(record.type);
        save_put_byte(record.flags);
        switch (record.type) {
        case TYPE_BYTE: save_put_byte(record.value.byte_value); break;
        case TYPE_INT16: save_put_short(record.value.int16_value); break;
        case TYPE_INT32: save_put_int(record.value.int32_value); break;
        case TYPE_FLOAT: xdr_checked(xdr_float, &record.value.float_value); break;
        case TYPE_DOUBLE: xdr_checked(xdr_double, &record.value.double_value); break;
        default: raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "a code constant of a type the save file cannot hold");
        }
        break;
    }
    case OPERANDS_STRING: {
        const uint16_t length = code_u16(code, offset + PUSH_STRING_LENGTH);
        save_put_byte(code_u8(code, offset + PUSH_STRING_COPY));
        // Goes out as a signed short and is cast back on reading, so lengths above 32767 survive:
        // 40000 is written as -25536 and becomes 40000 again.
        save_put_short(static_cast<int16_t>(length));
        std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
        std::memcpy(text.data(), code + offset + PUSH_STRING_TEXT, length);
        save_put_text(text.data(), length);
        break;
    }
    case OPERANDS_JUMP:
    case OPERANDS_FOR:
    case OPERANDS_CODE_ADDRESS:
    case OPERANDS_IO_ERROR_TARGET:
        put_target();
        break;
    case OPERANDS_LINE:
    case OPERANDS_FILE_LINE:
        // The file-line marker writes the same single short as a line marker, because
        // save_write_routine has put OP_LINE as its opcode.
        save_put_short(code_i16(code, offset + OPERAND_HALF));
        break;
    case OPERANDS_CONCATENATE:
        save_put_byte(code_u8(code, offset + 1));
        save_put_byte(code_u8(code, offset + 2));
        break;
    case OPERANDS_CALL: {
        const int16_t tail = code_i16(code, offset + CALL_TAIL_LENGTH);
        const int32_t flags = code_i32(code, offset + CALL_FLAGS);
        save_put_short(tail);
        // Only the five low flag bits are saved; read_instruction applies the same mask.
        save_put_short(static_cast<int16_t>(flags & 0x1f));
        save_put_byte(code_u8(code, offset + CALL_ARGUMENT_COUNT));
        save_put_text(call_callee_name(code, offset, flags), SAVE_CODE_NAME_LIMIT);
        if (tail > 0) {
            std::vector<char> bytes(code + offset + CALL_TAIL, code + offset + CALL_TAIL + tail);
            errno = 0;
            if (!xdr_opaque(save_xdr_stream(), bytes.data(), static_cast<u_int>(tail))) raise_save_stream_error();
        }
        break;
    }
    case OPERANDS_TAG:
        put_tag_entry(code, offset);
        break;
    case OPERANDS_TAG_SUBSCRIPTS:
        save_put_byte(code_u8(code, offset + SUBSCRIPT_COUNT));
        save_put_short(code_i16(code, offset + SUBSCRIPT_KINDS));
        put_tag_entry(code, offset);
        break;
    case OPERANDS_MAKE_STRUCTURE: {
        const int32_t words = code_u8(code, offset + MAKE_STRUCTURE_WORD_COUNT);
        const int32_t flags = code_u8(code, offset + MAKE_STRUCTURE_FLAGS);
        const bool is_class = (flags & MAKE_STRUCTURE_CLASS) != 0;
        save_put_byte(static_cast<uint8_t>(words));
        save_put_byte(is_class ? 1 : 0);
        save_put_byte(code_u8(code, offset + MAKE_STRUCTURE_VALUE_COUNT));
        save_put_name(code_record<Symbol>(code, offset + MAKE_STRUCTURE_NAME));
        Symbol* class_name = nullptr;
        for (int32_t i = 0; i < words; ++i) {
            const uint32_t word = code_u32(code, offset + MAKE_STRUCTURE_WORDS + 4 * i);
            if (i == 0 && is_class) {
                class_name = record_as<Symbol>(word);
                save_put_name(class_name);
            } else if (word == MAKE_STRUCTURE_INHERIT) {
                save_put_text(".", SAVE_CODE_NAME_LIMIT);
            } else {
                const TagNameEntry* entry = record_as<TagNameEntry>(word);
                save_put_text(entry && entry->name ? entry->name->text : "", SAVE_CODE_NAME_LIMIT);
            }
        }
        if (is_class) put_class_record(class_name);
        break;
    }
    case OPERANDS_NONE:
    case OPERANDS_PAD:
        break;
    }
}

}  // namespace

// Works in passes over the code: it first lists the start of every instruction, then numbers the
// jump targets, then writes the header, the names and the instructions. The numbering has to be
// complete before writing starts, because a forward jump needs the number of a target that comes
// later.
void save_write_routine(RoutineHeader* routine) {
    const uint8_t* code = routine->block;
    const int32_t length = routine_own_code_length(routine);
    if (code == nullptr || length <= 0) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "a routine without code");

    // The instructions and their targets, numbered in code order.
    std::vector<int32_t> starts;
    for (int32_t offset = 0;;) {
        if (offset < 0 || offset >= length) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "routine code without its end");
        starts.push_back(offset);
        if (code[offset] == OP_END) break;
        int32_t next = next_code_offset(code, offset);
        // Each step must move forward; without this test, a length of zero would keep the loop
        // running for good. The end instruction is included in the list before the loop stops.
        if (next <= offset) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "routine code that cannot be walked");
        offset = next;
    }
    std::map<int32_t, int32_t> numbers;
    for (int32_t offset : starts) {
        const int32_t opcode = code[offset];
        if (!has_target(opcode)) continue;
        const int32_t target = offset + instruction_displacement(code, offset) - target_bias(opcode);
        // The starts were collected in ascending order, which the binary search needs. A target
        // that is not the start of an instruction could not be marked in the file.
        if (!std::binary_search(starts.begin(), starts.end(), target)) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "a jump target outside the code");
        numbers[target] = 0;
    }
    int32_t t = 0;
    // The map is ordered by offset, so the numbers follow code order: targets at 8, 40 and 100
    // become 1, 2 and 3. The reader depends on this, as markers carry no number and are simply
    // counted.
    for (auto& item : numbers) item.second = ++t;

    // The name area: the keyword table, then the entries from the top down.
    const int32_t p = routine->parameter_count;
    const int32_t entry_bytes = routine->name_area_bytes - p * KEYWORD_WORD_SIZE;
    if (entry_bytes < 0 || entry_bytes % NAME_ENTRY_SIZE != 0) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "a name area of a broken size");
    const int32_t n = entry_bytes / NAME_ENTRY_SIZE;
    // Each common block is listed once, in the order the name chain meets it. Entries refer to it
    // by its place in this list plus 1, leaving 0 for local names.
    std::vector<CommonBlock*> blocks;
    for (int32_t at = routine->name_chain; at != 0;) {
        const NameEntry* entry = name_entry_at(routine, at);
        if (entry->block && std::find(blocks.begin(), blocks.end(), entry->block) == blocks.end())
            blocks.push_back(entry->block);
        at = entry->next;
    }

    xdr_checked(xdr_routine_header, routine);
    save_put_int(static_cast<int32_t>(blocks.size()));
    save_put_int(n);
    save_put_int(entry_index(routine, routine->name_chain));
    Symbol** keywords = routine_keyword_table(routine);
    for (int32_t i = 0; i < p; ++i) save_put_name(keywords[i]);
    for (CommonBlock* block : blocks) {
        save_put_name(block->name);
        save_put_int(block->variable_count);
    }
    // Entries go out in storage order, not chain order, and the links between them become indices.
    // An entry without a name is written as null, 0, -1, -1 so that the positions of the others do
    // not shift.
    for (int32_t i = 0; i < n; ++i) {
        const NameEntry* entry = name_entry_at(routine, entry_offset(p, i));
        const bool live = entry->name != nullptr;
        save_put_name(live ? entry->name : nullptr);
        int32_t block_number = 0;
        if (live && entry->block)
            block_number = static_cast<int32_t>(std::find(blocks.begin(), blocks.end(), entry->block) - blocks.begin()) + 1;
        save_put_int(block_number);
        save_put_int(live ? entry_index(routine, entry->next) : -1);
        save_put_int(live && entry->slot != NO_SLOT ? entry->slot / VARIABLE_SLOT_SIZE : -1);
    }
    save_put_int(t);

    int32_t pending_markers = 0;
    for (int32_t offset : starts) {
        // Padding is not written, so a target that lies on a pad hands its marker on to the next
        // real instruction. With a pad at 38 and an instruction at 40 both being targets, two zero
        // bytes precede the instruction and both numbers lead to it.
        if (numbers.count(offset)) ++pending_markers;
        const int32_t opcode = code[offset];
        if (is_pad_opcode(opcode)) continue;
        for (; pending_markers > 0; --pending_markers) save_put_byte(0);
        // Zero is taken as the marker, so it cannot serve as an opcode here. Breakpoint and
        // file-line markers are turned into plain line markers, the one kind that the reader
        // accepts.
        save_put_byte(is_statement_marker(opcode) ? static_cast<uint8_t>(OP_LINE) : static_cast<uint8_t>(opcode));
        put_operands(routine, code, offset, opcode, numbers);
    }
}

// ---------------------------------------------------------------------------
// Routines: reading
// ---------------------------------------------------------------------------
namespace {

constexpr uint32_t ROUTINE_FLAGS_KEPT = ROUTINE_FUNCTION | ROUTINE_KEYWORD_PARAMETERS | ROUTINE_EXTRA_KEYWORDS |
                                        ROUTINE_METHOD | ROUTINE_LIFECYCLE_METHOD | ROUTINE_OBSOLETE;
constexpr const char* PLACEHOLDER_TEXT = "placeholder builtin";

// Builtins named by restored code that this build does not have.
Dictionary* placeholder_functions = nullptr;
// Kept apart from the functions, since a function and a procedure may share a name. Both tables
// are created on first use.
Dictionary* placeholder_procedures = nullptr;

// Stands in as the entry point of a missing builtin, so that a routine naming one can still be
// restored; the error comes if the call is actually run.
VariableRecord* unavailable_builtin(int32_t, VariableRecord**, const char*) {
    raise_error(MC_NOT_AVAILABLE, MSG_ERROR);
}

const BuiltinEntry* builtin_or_placeholder(Symbol* name, bool function) {
    Dictionary* table = function ? builtin_functions : builtin_procedures;
    if (table != nullptr)
        if (auto* entry = static_cast<const BuiltinEntry*>(dictionary_find_symbol(table, name))) return entry;
    // A reference to the pointer, so that a table created here is stored in the global and found
    // again by the next call with the same missing name.
    Dictionary*& placeholders = function ? placeholder_functions : placeholder_procedures;
    if (placeholders == nullptr)
        placeholders = dictionary_create(function ? "placeholder functions" : "placeholder procedures", KEY_SYMBOL,
                                         MSG_ERROR);
    if (auto* entry = static_cast<const BuiltinEntry*>(dictionary_find_symbol(placeholders, name))) return entry;
    auto* entry = static_cast<BuiltinEntry*>(allocate_small(sizeof(BuiltinEntry), PLACEHOLDER_TEXT, MSG_ERROR));
    entry->entry = unavailable_builtin;
    // Borrows the symbol's text, so the symbol has to outlive this entry.
    entry->name = name->text;
    // Takes 0 to 255 arguments and keywords, the full range of the one-byte argument count in a
    // call, so that such a call is met with the message about the missing builtin and not with one
    // about its arguments.
    entry->min_args = 0;
    entry->max_args = 255;
    entry->flags = BUILTIN_ACCEPTS_KEYWORDS;
    entry->spare = 0;
    dictionary_insert_symbol(placeholders, name, entry, nullptr, MSG_ERROR);
    return entry;
}

// Work applied once the whole code has been read and checked.
struct CodeFixup {
    // Looking up a routine, a builtin or a class can create a record for it. Collecting this work
    // until the code has passed its checks keeps a refused routine from leaving such records
    // behind.
    enum Kind { CALL_USER_ROUTINE, CALL_BUILTIN, CLASS_RECORD } kind;
    int32_t offset;         // of the instruction
    Symbol* name;
    bool function;
    std::vector<Symbol*> superclasses;
};

struct NamePlan {
    Symbol* name;
    int32_t block;   // 0 local, else 1..m
    int32_t next;    // index, -1 at the end
    int32_t slot;    // slot number, -1 none
};

struct RoutineReader {
    RoutineHeader* routine = nullptr;   // the scratch record the code goes into
    // Taken from the header and used as the ceiling for emitted code; the scratch block was sized
    // from the same number.
    int32_t declared_length = 0;
    // p counts the parameters, n the name entries and m the common blocks; all three are set and
    // bounded by save_read_routine before a member function runs.
    int32_t p = 0;
    int32_t n = 0;
    int32_t m = 0;
    std::vector<Symbol*> block_names;
    std::vector<int32_t> block_counts;
    std::vector<NamePlan> entries;
    std::vector<int32_t> target_offsets;            // by number; -1 until known
    std::vector<std::vector<int32_t>> waiting;      // instructions waiting for a target
    std::vector<std::pair<int32_t, int32_t>> jumps; // (instruction offset, target number)
    std::vector<CodeFixup> fixups;
    std::vector<int32_t> common_references;      // entries pushed as block variables
    // Offset of the latest loop instruction, 0 before the first. Each loop stores the previous
    // value, which makes a chain from last to first whose head becomes the routine's for_chain.
    int32_t previous_for = 0;
    // Adds up the cached loop values that the loops need, for comparison with the count the header
    // declares.
    int32_t loop_units = 0;

    uint8_t* code() const { return routine->code; }

    void check_slot(int32_t slot) const { require_save_data(slot >= 0 && slot < routine->variable_count); }
    void check_entry(int32_t index) const { require_save_data(index >= 0 && index < n); }

    // Emits an image; the code may never grow past what the header declared.
    int32_t emit(const uint8_t* image, int32_t length) {
        // Works out the padding that alignment will add, so the limit covers it as well. With 6
        // bytes of code and alignment 4 the pad is (4 - 2) % 4 = 2; with 8 bytes the outer
        // remainder turns 4 into 0.
        const int32_t alignment = opcode_alignment(image[0]);
        const int32_t pad = (alignment - routine->code_length % alignment) % alignment;
        require_save_data(int64_t{routine->code_length} + pad + length <= declared_length);
        return emit_instruction(image, length, length, routine);
    }

    SystemVariable* system_variable_operand() {
        Symbol* name = save_get_name();
        require_save_data(name != nullptr);
        auto* variable = static_cast<SystemVariable*>(dictionary_find_symbol(system_variables, name));
        // A system variable is not created on demand: code that refers to one this session lacks
        // cannot be restored.
        if (variable == nullptr) raise_message(MC_UNDEFINED_SYSTEM_VARIABLE, MSG_ERROR, name->text);
        return variable;
    }

    void subscript_operands(uint8_t* image) {
        const uint8_t count = save_get_byte();
        require_save_data(count >= 1 && count <= MAX_SUBSCRIPTS);
        image[SUBSCRIPT_COUNT] = count;
        set_code_i16(image, SUBSCRIPT_KINDS, save_get_short());
    }

    int32_t target_number() {
        const int32_t number = save_get_int();
        // The table has one place more than there are targets, and place 0 is unused, so valid
        // numbers run from 1 to the number of targets.
        require_save_data(number >= 1 && number < static_cast<int32_t>(target_offsets.size()));
        return number;
    }

    // The displacement of a jump at offset to a target number: now when the
    // target is known, else once its marker arrives.
    void link_jump(int32_t offset, int32_t number) {
        // Recorded in both cases, because check_code goes over all jumps once their targets are
        // final. A backward jump at 48 to a target at 16 gets -32 at once; a forward one is put on
        // the waiting list with its displacement still 0.
        jumps.emplace_back(offset, number);
        const int32_t target = target_offsets[number];
        if (target >= 0)
            set_code_i32(code(), offset + OPERAND_WORD, target + target_bias(code()[offset]) - offset);
        else
            waiting[number].push_back(offset);
    }

    void resolve_markers(int32_t offset, int32_t first, int32_t last) {
        // Runs after the instruction has been emitted, since padding may have moved it and only
        // then is its offset certain. With no markers before the instruction, first is greater
        // than last and nothing happens.
        for (int32_t number = first; number <= last; ++number) {
            target_offsets[number] = offset;
            for (int32_t waiter : waiting[number]) {
                const int32_t opcode = code()[waiter];
                set_code_i32(code(), waiter + OPERAND_WORD, offset + target_bias(opcode) - waiter);
            }
            waiting[number].clear();
        }
    }

    // One instruction after its opcode; its offset.
    int32_t read_instruction(int32_t opcode);
    void read_code(int32_t t);
    void check_code() const;
    void read_names();
    void finish();
};

int32_t RoutineReader::read_instruction(int32_t opcode) {
    // Zeroed, so operands not yet known, such as the displacement of a forward jump, are 0 in the
    // emitted code until they are filled in.
    uint8_t image[FOR_STEP_LENGTH] = {};
    image[0] = static_cast<uint8_t>(opcode);
    switch (operand_shape(opcode)) {
    case OPERANDS_LOCAL_FAR:
    case OPERANDS_LOCAL: {
        const int32_t slot = save_get_int();
        check_slot(slot);
        const int32_t bytes = slot * VARIABLE_SLOT_SIZE;
        // The short form has 16 bits for the byte offset. If a slot took 16 bytes, slot 4095 would
        // give 65520 and fit, while slot 4096 would give 65536 and need the far form.
        if (opcode == OP_PUSH_LOCAL && bytes <= 0xffff) {
            set_code_u16(image, OPERAND_HALF, static_cast<uint16_t>(bytes));
            return emit(image, 4);
        }
        image[0] = OP_PUSH_LOCAL_FAR;
        set_code_i32(image, OPERAND_WORD, bytes);
        return emit(image, 8);
    }
    case OPERANDS_COMMON_FAR:
    case OPERANDS_COMMON: {
        const int32_t index = save_get_int();
        check_entry(index);
        // The executor reads such an entry's variable from its block.
        require_save_data(entries[index].block > 0 && entries[index].slot >= 0);
        // Whether the entry is really part of the name chain is not known yet. finish checks that
        // later, because entries off the chain lose their block there.
        common_references.push_back(index);
        const int32_t distance = entry_offset(p, index);
        if (opcode == OP_PUSH_COMMON && distance <= 0xffff) {
            set_code_u16(image, OPERAND_HALF, static_cast<uint16_t>(distance));
            return emit(image, 4);
        }
        image[0] = OP_PUSH_COMMON_FAR;
        set_code_i32(image, OPERAND_WORD, distance);
        return emit(image, 8);
    }
    case OPERANDS_PARAMETER: {
        const uint8_t number = save_get_byte();
        require_save_data(number < p);
        image[OPERAND_BYTE] = number;
        return emit(image, 2);
    }
    case OPERANDS_DEPTH:
    case OPERANDS_COUNT:
        image[OPERAND_BYTE] = save_get_byte();
        return emit(image, 2);
    case OPERANDS_SYSTEM_VARIABLE:
        set_code_record(image, OPERAND_WORD, system_variable_operand());
        return emit(image, 8);
    case OPERANDS_SUBSCRIPTS:
        subscript_operands(image);
        return emit(image, 4);
    case OPERANDS_SUBSCRIPTS_SYSTEM_VARIABLE:
        subscript_operands(image);
        set_code_record(image, OPERAND_WORD, system_variable_operand());
        return emit(image, 8);
    case OPERANDS_CONSTANT: {
        PushConstantInstruction constant;
        // Clears gaps between the fields too, as the whole object is copied into the code byte by
        // byte.
        std::memset(&constant, 0, sizeof constant);
        constant.opcode = OP_PUSH_CONSTANT;
        constant.record.type = save_get_byte();
        save_get_byte();   // the flags: a code constant is always flagged constant
        constant.record.flags = VAR_CONSTANT;
        switch (constant.record.type) {
        case TYPE_BYTE: constant.record.value.byte_value = save_get_byte(); break;
        case TYPE_INT16: constant.record.value.int16_value = save_get_short(); break;
        case TYPE_INT32: constant.record.value.int32_value = save_get_int(); break;
        case TYPE_FLOAT: xdr_checked(xdr_float, &constant.record.value.float_value); break;
        case TYPE_DOUBLE: xdr_checked(xdr_double, &constant.record.value.double_value); break;
        default: raise_save_file_corrupt();
        }
        return emit(reinterpret_cast<const uint8_t*>(&constant), sizeof constant);
    }
    case OPERANDS_STRING: {
        const uint8_t copy = save_get_byte();
        const uint16_t length = static_cast<uint16_t>(save_get_short());
        require_save_data(length <= STRING_MAX_LENGTH && int64_t{length} <= save_bytes_left());
        std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
        // The text may turn out shorter than the length announced. The instruction is built from
        // the actual length, so it does not carry a tail of bytes that were not in the text.
        const int32_t actual = save_get_text(text.data(), length);
        std::vector<uint8_t> bytes(static_cast<size_t>(push_string_length(actual)), 0);
        bytes[0] = OP_PUSH_STRING;
        bytes[PUSH_STRING_COPY] = copy ? 1 : 0;
        set_code_u16(bytes.data(), PUSH_STRING_LENGTH, static_cast<uint16_t>(actual));
        std::memcpy(bytes.data() + PUSH_STRING_TEXT, text.data(), static_cast<size_t>(actual));
        return emit(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    case OPERANDS_JUMP:
    case OPERANDS_CODE_ADDRESS:
    case OPERANDS_IO_ERROR_TARGET: {
        const int32_t number = target_number();
        const int32_t offset = emit(image, 8);
        link_jump(offset, number);
        return offset;
    }
    case OPERANDS_FOR: {
        const int32_t number = target_number();
        // The chain is stored before emitting and moved on after it, so that a loop points at its
        // predecessor and not at itself.
        set_code_i32(image, FOR_PREVIOUS, previous_for);
        const int32_t offset = emit(image, opcode == OP_FOR ? FOR_LENGTH : FOR_STEP_LENGTH);
        previous_for = offset;
        loop_units += for_cache_units(opcode);
        link_jump(offset, number);
        return offset;
    }
    case OPERANDS_LINE:   // OP_LINE only: breakpoint and file markers are never saved
        set_code_i16(image, OPERAND_HALF, save_get_short());
        return emit(image, 4);
    case OPERANDS_CONCATENATE:
        image[1] = save_get_byte();
        image[2] = save_get_byte();
        return emit(image, 3);
    case OPERANDS_CALL: {
        const int16_t tail = save_get_short();
        const int32_t flags = save_get_short() & 0x1f;
        const uint8_t argument_count = save_get_byte();
        char name_text[SAVE_CODE_NAME_LIMIT + 1];
        save_get_text(name_text, SAVE_CODE_NAME_LIMIT);
        // Checked before the buffer is allocated: a negative tail would turn into a huge size, and
        // a long one must still be present in the file.
        require_save_data(tail >= 0 && int64_t{tail} <= save_bytes_left());
        std::vector<uint8_t> bytes(static_cast<size_t>(CALL_HEAD_LENGTH + tail), 0);
        if (tail > 0) {
            errno = 0;
            if (!xdr_opaque(save_xdr_stream(), reinterpret_cast<char*>(bytes.data() + CALL_TAIL),
                            static_cast<u_int>(tail)))
                raise_save_stream_error();
            // The argument order, then one NUL-terminated name per argument.
            require_save_data(tail >= argument_count);
            const uint8_t* order = bytes.data() + CALL_TAIL;
            for (int32_t i = 0; i < argument_count; ++i) require_save_data(order[i] < argument_count);
            // Walks over one name per argument and demands a terminator for each inside the tail.
            // For two arguments, the bytes 1, 0, 'X', 0, 0 hold the order 1, 0, the name X and an
            // empty name; the position goes from 2 to 4 and then to 5.
            int32_t at = argument_count;
            for (int32_t i = 0; i < argument_count; ++i) {
                while (at < tail && order[at] != 0) ++at;
                require_save_data(at < tail);
                ++at;
            }
        }
        bytes[0] = OP_CALL;
        bytes[CALL_ARGUMENT_COUNT] = argument_count;
        set_code_i32(bytes.data(), CALL_FLAGS, flags);
        set_code_i16(bytes.data(), CALL_TAIL_LENGTH, tail);
        Symbol* name = name_text[0] ? intern_name(name_text, 0, 0, MSG_ERROR) : nullptr;
        // A method is looked up at run time, so the code keeps its name symbol and needs no fixup.
        // It requires at least one argument, and both methods and builtins require a name.
        if (flags & CALL_METHOD) {
            require_save_data(name != nullptr && argument_count >= 1);
            set_code_record(bytes.data(), CALL_ROUTINE, name);
        } else if (flags & CALL_NATIVE) {
            require_save_data(name != nullptr);
        }
        // A call by name without arguments (CALL_PROCEDURE alone) is refused
        // when it runs, as compiled code is.
        const int32_t offset = emit(bytes.data(), static_cast<int32_t>(bytes.size()));
        const bool function = (flags & CALL_FUNCTION) != 0;
        if (!(flags & CALL_METHOD) && name != nullptr)
            fixups.push_back({(flags & CALL_NATIVE) ? CodeFixup::CALL_BUILTIN : CodeFixup::CALL_USER_ROUTINE, offset,
                              name, function, {}});
        return offset;
    }
    case OPERANDS_TAG:
    case OPERANDS_TAG_SUBSCRIPTS: {
        if (operand_shape(opcode) == OPERANDS_TAG_SUBSCRIPTS) subscript_operands(image);
        Symbol* name = save_get_name();
        // An absent name leaves the operand 0, matching put_tag_entry, which writes a null name
        // for a missing entry.
        if (name != nullptr) set_code_record(image, OPERAND_WORD, tag_name_entry(name, 1));
        return emit(image, 8);
    }
    case OPERANDS_MAKE_STRUCTURE: {
        const uint8_t words = save_get_byte();
        const bool is_class = save_get_byte() != 0;
        const uint8_t value_count = save_get_byte();
        Symbol* name = save_get_name();
        require_save_data(int64_t{words} * 4 <= save_bytes_left());
        std::vector<uint8_t> bytes(static_cast<size_t>(make_structure_length(words)), 0);
        bytes[0] = OP_MAKE_STRUCTURE;
        bytes[MAKE_STRUCTURE_WORD_COUNT] = words;
        bytes[MAKE_STRUCTURE_FLAGS] = is_class ? MAKE_STRUCTURE_CLASS : 0;
        bytes[MAKE_STRUCTURE_VALUE_COUNT] = value_count;
        set_code_record(bytes.data(), MAKE_STRUCTURE_NAME, name);
        require_save_data(!is_class || words >= 1);
        for (int32_t i = 0; i < words; ++i) {
            uint32_t word;
            if (i == 0 && is_class) {
                Symbol* class_name = save_get_name();
                require_save_data(class_name != nullptr);
                word = record_handle(class_name);
            } else {
                char text[SAVE_CODE_NAME_LIMIT + 1];
                save_get_text(text, SAVE_CODE_NAME_LIMIT);
                if (text[0] == '.') {
                    word = MAKE_STRUCTURE_INHERIT;
                } else {
                    require_save_data(text[0] != '\0');
                    word = record_handle(tag_name_entry(intern_name(text, 0, INTERN_FOLD, MSG_ERROR), 1));
                }
            }
            set_code_u32(bytes.data(), MAKE_STRUCTURE_WORDS + 4 * i, word);
        }
        // The offset is filled in after emitting, because it is not known before. The class name
        // and superclasses still have to be read first, as they precede the next instruction in
        // the file.
        CodeFixup klass{CodeFixup::CLASS_RECORD, 0, nullptr, false, {}};
        if (is_class) {
            klass.name = save_get_name();
            require_save_data(klass.name != nullptr);
            const int32_t k = save_get_int();
            require_save_data(k >= 0 && k <= CLASS_SUPERCLASS_LIMIT && int64_t{k} * 4 <= save_bytes_left());
            for (int32_t i = 0; i < k; ++i) {
                Symbol* parent = save_get_name();
                require_save_data(parent != nullptr);
                klass.superclasses.push_back(parent);
            }
        }
        const int32_t offset = emit(bytes.data(), static_cast<int32_t>(bytes.size()));
        if (is_class) {
            klass.offset = offset;
            fixups.push_back(std::move(klass));
        }
        return offset;
    }
    case OPERANDS_NONE:
    case OPERANDS_PAD:
    case OPERANDS_FILE_LINE:
        break;
    }
    // The end, and every other opcode: one byte without operands.
    require_save_data(opcode == OP_END || opcode_table[opcode].length == 1);
    return emit(image, 1);
}

void RoutineReader::read_code(int32_t t) {
    // All offsets start at -1, meaning not seen yet, which is what link_jump and check_code test
    // for.
    target_offsets.assign(static_cast<size_t>(t) + 1, -1);
    waiting.assign(static_cast<size_t>(t) + 1, {});
    int32_t next_number = 1;
    for (;;) {
        // Target markers, then the opcode.
        int32_t first = next_number;
        int32_t opcode;
        for (;;) {
            opcode = save_get_byte();
            if (opcode != 0) break;
            require_save_data(next_number <= t);
            ++next_number;
        }
        // Refuses the opcodes that save_write_routine leaves out or converts: padding, which
        // emitting adds anew, as well as file-line and breakpoint markers. Validity is tested
        // first because the operand shape is found by indexing a table with the opcode.
        require_save_data(is_valid_opcode(opcode) && !is_pad_opcode(opcode) && opcode != OP_FILE_LINE &&
                          opcode != OP_LINE_BREAK && opcode != OP_FILE_LINE_BREAK);
        const int32_t offset = read_instruction(opcode);
        resolve_markers(offset, first, next_number - 1);
        if (opcode == OP_END) {
            // The code ends right behind the end instruction, without trailing padding.
            routine->code_length = offset + 1;
            break;
        }
    }
    // Every target was marked.
    require_save_data(next_number == t + 1);
}

void RoutineReader::check_code() const {
    const uint8_t* bytes = code();
    require_save_data(routine->code_length <= declared_length);
    for (const auto& jump : jumps) {
        const int32_t offset = jump.first;
        const int32_t opcode = bytes[offset];
        const int32_t target = target_offsets[jump.second];
        require_save_data(target >= 0 && target < routine->code_length);
        const int32_t target_opcode = bytes[target];
        switch (opcode) {
        case OP_FOR:
        case OP_FOR_STEP:
            // The loop's end, which leads back here.
            require_save_data(target_opcode == (opcode == OP_FOR ? OP_END_FOR : OP_END_FOR_STEP));
            // A loop and its end must name each other: a loop at 20 that leads to 80 needs an end
            // of the matching kind at 80 that leads back to 20. The cases below make the same test
            // from the other side, so an end cannot borrow another loop's start.
            require_save_data(instruction_target(bytes, target) == offset);
            break;
        case OP_END_FOR:
            require_save_data(target_opcode == OP_FOR && instruction_target(bytes, target) == offset);
            break;
        case OP_END_FOR_STEP:
            require_save_data(target_opcode == OP_FOR_STEP && instruction_target(bytes, target) == offset);
            break;
        case OP_PUSH_CODE_ADDRESS:
            // The address refers to the constant record inside its target, so the target has to be
            // an instruction that contains one.
            require_save_data(target_opcode == OP_PUSH_CONSTANT);
            break;
        default:
            break;
        }
    }
    // The header's count is copied to the routine, so the loops in the code must need exactly as
    // many cached values as it says.
    require_save_data(loop_units == routine->loop_value_count);
}

void RoutineReader::read_names() {
    // The keyword table.
    Symbol** keywords = routine_keyword_table(routine);
    // A null name is allowed here, as a parameter need not have a keyword.
    for (int32_t i = 0; i < p; ++i) keywords[i] = save_get_name();
    // The common blocks of the names.
    for (int32_t i = 0; i < m; ++i) {
        Symbol* name = save_get_name();
        const int32_t count = save_get_int();
        require_save_data(name != nullptr && count >= 1 && count <= INT16_MAX);
        block_names.push_back(name);
        block_counts.push_back(count);
    }
    // The entries, from the top down.
    for (int32_t i = 0; i < n; ++i) {
        NamePlan plan{};
        plan.name = save_get_name();
        plan.block = save_get_int();
        plan.next = save_get_int();
        plan.slot = save_get_int();
        require_save_data(plan.block >= 0 && plan.block <= m);
        require_save_data(plan.next >= -1 && plan.next < n);
        if (plan.slot != -1) {
            // The limit depends on the block, which is why the blocks are read before the entries.
            // In a common block of 5 variables, slots 0 to 4 are valid; a local name is held to
            // the routine's variable count. A slot of -1 means none and is not checked.
            const int32_t limit = plan.block > 0 ? block_counts[plan.block - 1] : routine->variable_count;
            require_save_data(plan.slot >= 0 && plan.slot < limit);
        }
        entries.push_back(plan);
    }
}

void RoutineReader::finish() {
    // The name chain: named entries in ascending order, each met once.
    std::vector<char> seen(static_cast<size_t>(n), 0);
    int32_t first = routine->name_chain;   // holds the index until here
    const Symbol* previous = nullptr;
    for (int32_t index = first; index != -1; index = entries[index].next) {
        // The seen flags end a chain that loops back on itself. The strict comparison of names
        // below also rules out two entries with the same name.
        require_save_data(index >= 0 && index < n && !seen[index]);
        seen[index] = 1;
        require_save_data(entries[index].name != nullptr);
        require_save_data(previous == nullptr || std::strcmp(previous->text, entries[index].name->text) < 0);
        previous = entries[index].name;
    }
    // Code that pushes a block variable needs an entry on the chain, because entries off the chain
    // are cleared below and have no block to read from.
    for (int32_t index : common_references) require_save_data(seen[index] != 0);

    // Now the records the routine refers to.
    std::vector<CommonBlock*> blocks;
    for (int32_t i = 0; i < m; ++i) {
        // From here on shared session records may be found or created, so the checks on names and
        // chain stand above this line.
        CommonBlock* block = find_or_create_common(block_names[i], block_counts[i], 1);
        if (block == nullptr) raise_message(MC_RESTORE_COMMON_FAILED, MSG_ERROR);
        blocks.push_back(block);
    }
    for (int32_t i = 0; i < n; ++i) {
        NameEntry* entry = name_entry_at(routine, entry_offset(p, i));
        const NamePlan& plan = entries[i];
        const bool linked = seen[i] != 0;
        // Entries off the chain are made empty whatever the file gave for them. For the others,
        // indices and slot numbers turn back into byte offsets, the reverse of what
        // save_write_routine did.
        entry->name = linked ? plan.name : nullptr;
        entry->block = linked && plan.block > 0 ? blocks[plan.block - 1] : nullptr;
        entry->next = linked && plan.next >= 0 ? entry_offset(p, plan.next) : 0;
        entry->slot = linked && plan.slot >= 0 ? plan.slot * VARIABLE_SLOT_SIZE : NO_SLOT;
    }
    routine->name_chain = first >= 0 ? entry_offset(p, first) : 0;

    for (CodeFixup& fixup : fixups) {
        uint8_t* at = code() + fixup.offset;
        switch (fixup.kind) {
        case CodeFixup::CALL_USER_ROUTINE:
            // The called routine need not exist yet. Its record is found or created by name, so a
            // definition that arrives later serves this call too.
            set_code_record(at, CALL_ROUTINE,
                            find_or_create_routine(fixup.name, fixup.function ? user_functions : user_procedures));
            break;
        case CodeFixup::CALL_BUILTIN:
            set_code_record(at, CALL_ROUTINE, builtin_or_placeholder(fixup.name, fixup.function));
            break;
        case CodeFixup::CLASS_RECORD:
            // Nothing is put into the code here: the instruction already holds the class name, and
            // the call just makes sure that the class is registered with its superclasses.
            find_or_create_class(fixup.name, static_cast<int32_t>(fixup.superclasses.size()),
                                 fixup.superclasses.data(), 1);
            break;
        }
    }
}

// The operand stack stays balanced on every path of the code: refused
// before anything the routine names is created.
void verify_restored_code(const RoutineHeader* routine) {
    CodeVerdict verdict;
    const int32_t flags = (routine->flags & ROUTINE_FUNCTION) ? VERIFY_FUNCTION : 0;
    if (verify_code(routine->code, routine->code_length, flags, &verdict)) return;
    // The 32 extra bytes cover the text " at offset " of 11 characters and the longest int, also
    // 11 characters.
    char reason[sizeof verdict.reason + 32];
    if (verdict.offset >= 0)
        std::snprintf(reason, sizeof reason, "%s at offset %d", verdict.reason, static_cast<int>(verdict.offset));
    else
        std::snprintf(reason, sizeof reason, "%s", verdict.reason);
    raise_message(MC_RESTORE_UNSOUND_CODE, MSG_ERROR, routine->name->text, reason);
}

}  // namespace

// Rebuilds a routine in a scratch block and installs it after all checks have passed. The steps
// depend on one another: names come before code, since operands are checked against the entries;
// the code is verified before finish resolves names to shared records; installing comes last. The
// result is the installed record, not the scratch one.
RoutineHeader* save_read_routine() {
    // The header, into a zeroed record.
    RoutineHeader header;
    std::memset(&header, 0, sizeof header);
    xdr_checked(xdr_routine_header, &header);
    require_save_data(header.name != nullptr);
    // Tested after the header and not before, because the message names the routine.
    if (save_operation.routine_version != SAVE_ROUTINE_CODE_VERSION)
        raise_message(MC_RESTORE_ROUTINE_VERSION, MSG_ERROR, header.name->text);
    // A running routine still executes from its present code, so it cannot be replaced now.
    if (routine_is_active(header.name)) raise_message(MC_RESTORE_ACTIVE_ROUTINE, MSG_ERROR, header.name->text);

    RoutineReader reader;
    reader.p = header.parameter_count;
    reader.declared_length = header.code_length;
    reader.m = save_get_int();
    reader.n = save_get_int();
    const int32_t first = save_get_int();
    const int64_t left = save_bytes_left();
    require_save_data(reader.p >= 0 && reader.p <= MAX_PARAMETERS + 1);
    // A common block takes two words, 8 bytes, for its name and count; the entries below take four
    // words, 16 bytes, each. With 160 bytes left, at most 20 blocks or 10 entries are accepted.
    require_save_data(reader.m >= 0 && int64_t{reader.m} * 8 <= left);
    require_save_data(reader.n >= 0 && int64_t{reader.n} * 16 <= left);
    require_save_data(first >= -1 && first < reader.n);
    require_save_data(header.variable_count >= reader.p && header.variable_count <= reader.n);
    // Code in memory takes at most a few times its bytes in the file.
    require_save_data(header.code_length > 0 && int64_t{header.code_length} <= 16 * left + 64);

    // The scratch block: room for the code as it is re-emitted and the names.
    const int64_t bytes = ((3 * int64_t{header.code_length} + 3) & ~int64_t{3}) + int64_t{NAME_ENTRY_SIZE} * reader.n +
                          int64_t{KEYWORD_WORD_SIZE} * reader.p + 192;
    require_save_data(bytes < INT32_MAX / 2);
    RoutineHeader* routine = new_routine_block(nullptr, static_cast<int32_t>((bytes + 7) / 8), MSG_ERROR);
    reader.routine = routine;
    // Shared state that must be 0 while the code is emitted again. The guard puts the old value
    // back on success and on error alike.
    const uint8_t pending_position = position_pending;
    position_pending = 0;
    RoutineHeader* installed = nullptr;
    {
        ScopeGuard restore_position([&] {
            position_pending = pending_position;
            // The scratch block is released on the successful path as well, so it must not be used
            // after this scope. That is why the installed record is looked up by name before the
            // scope ends.
            release_routine_header(routine);
        });
        routine->name = header.name;
        routine->flags = header.flags & ROUTINE_FLAGS_KEPT;
        routine->variable_count = header.variable_count;
        routine->parameter_count = reader.p;
        routine->loop_value_count = header.loop_value_count;
        routine->name_area_bytes = reader.p * KEYWORD_WORD_SIZE + reader.n * NAME_ENTRY_SIZE;
        routine->newest_file_record = -1;
        // For the time being this is an index, with -1 for an empty chain; finish replaces it with
        // a byte offset.
        routine->name_chain = first;
        std::memset(routine->area_top - routine->name_area_bytes, 0, static_cast<size_t>(routine->name_area_bytes));

        reader.read_names();
        const int32_t t = save_get_int();
        // Each target has a marker of its own, and a marker takes four bytes in the file. The
        // bound is needed before read_code sizes its tables by this number.
        require_save_data(t >= 0 && int64_t{t} <= save_bytes_left() / 4);
        reader.read_code(t);
        reader.check_code();
        verify_restored_code(routine);
        routine->for_chain = reader.previous_for;
        reader.finish();
        if (routine->flags & ROUTINE_METHOD) class_method_compiled(routine->name);
        install_routine(routine);
        Dictionary* table = (routine->flags & ROUTINE_FUNCTION) ? user_functions : user_procedures;
        // Functions and procedures live in separate tables, so the flag kept from the header
        // decides where the new record is to be found.
        installed = static_cast<RoutineHeader*>(dictionary_find_symbol(table, routine->name));
    }
    return installed;
}
