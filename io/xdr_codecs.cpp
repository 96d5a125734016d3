// XDR record codecs, the element codecs of the transfer engine and the XDR
// streams of file units.
#include "io/xdr_codecs.h"

#include <rpc/types.h>
#include <rpc/xdr.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "core/runtime/heap.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/runtime/structures.h"
#include "core/runtime/system_variables.h"
#include "core/runtime/routine_records.h"
#include "io/file_units.h"
#include "include/message_codes.h"

// Moves the interpreter's records and values to and from XDR form, and manages the XDR streams
// attached to file units. One codec serves both directions: the stream's x_op decides whether a
// field is written or read, so the order of the calls in a codec is the file format. Small field
// helpers are chained into the header codecs, and a table indexed by type gives the transfer
// engine its element routines. Codecs return 1 or 0, and only the save-stream helpers at the end
// turn a failure into a message. Those helpers work on the unit in save_stream, which needs an
// attached stream beforehand.
XdrSaveStream save_stream = {0, 0};

namespace {

// XDR has a third operation, XDR_FREE, for which both this test and decoding() are false. Codecs
// must not treat "not encoding" as "decoding".
bool encoding(const XDR* xdrs) { return xdrs->x_op == XDR_ENCODE; }
bool decoding(const XDR* xdrs) { return xdrs->x_op == XDR_DECODE; }

// 8-bit and 16-bit fields travel as 4-byte XDR items; encoding works on a
// copy so that the record is never changed.
int32_t xdr_byte_field(XDR* xdrs, uint8_t* field) {
    // The field is assigned only after a successful decode, so a failed read leaves its old value.
    // The other field helpers follow the same pattern.
    u_char value = *field;
    if (!xdr_u_char(xdrs, &value)) return 0;
    if (decoding(xdrs)) *field = value;
    return 1;
}

int32_t xdr_u16_field(XDR* xdrs, uint16_t* field) {
    u_short value = *field;
    if (!xdr_u_short(xdrs, &value)) return 0;
    if (decoding(xdrs)) *field = value;
    return 1;
}

int32_t xdr_i16_field(XDR* xdrs, int16_t* field) {
    short value = *field;
    if (!xdr_short(xdrs, &value)) return 0;
    if (decoding(xdrs)) *field = value;
    return 1;
}

int32_t xdr_i32_field(XDR* xdrs, int32_t* field) {
    int value = *field;
    if (!xdr_int(xdrs, &value)) return 0;
    if (decoding(xdrs)) *field = value;
    return 1;
}

int32_t xdr_u32_field(XDR* xdrs, uint32_t* field) {
    u_int value = *field;
    if (!xdr_u_int(xdrs, &value)) return 0;
    if (decoding(xdrs)) *field = value;
    return 1;
}

// A count held in a wider field that travels as a 16-bit item.
int32_t xdr_count_as_short(XDR* xdrs, int32_t* field) {
    // Only counts from -32768 to 32767 survive the trip, since the cast keeps 16 bits. Decoding
    // widens the short back with its sign.
    short value = static_cast<short>(*field);
    if (!xdr_short(xdrs, &value)) return 0;
    if (decoding(xdrs)) *field = value;
    return 1;
}

// The element codecs of the transfer table: the library's routine or one of
// ours, called with the element's own type.
template <typename Element, bool_t (*Routine)(XDR*, Element*)> int32_t element_codec(XDR* xdrs, void* element) {
    // The cast happens inside the instance, so the table can hold one void* signature while each
    // routine is still called through its true type. The caller must pass an element of the type
    // that belongs to the table index.
    return Routine(xdrs, static_cast<Element*>(element));
}

int32_t xdr_counted_string_element(XDR* xdrs, StringDescriptor* string) { return xdr_counted_string(xdrs, string); }
int32_t xdr_complex_element(XDR* xdrs, ComplexFloat* value) { return xdr_complex(xdrs, value); }
int32_t xdr_double_complex_element(XDR* xdrs, ComplexDouble* value) { return xdr_double_complex(xdrs, value); }

}  // namespace

// ---------------------------------------------------------------------------
// Codecs
// ---------------------------------------------------------------------------

int32_t xdr_name_flagged(XDR* xdrs, Symbol** name, int32_t flags) {
    if (encoding(xdrs)) {
        const Symbol* symbol = *name;
        // A missing symbol is written as an empty string, which the decoding branch turns back
        // into a null pointer.
        char* text = const_cast<char*>(symbol != nullptr && symbol->text != nullptr ? symbol->text : "");
        return xdr_string(xdrs, &text, XDR_NAME_LIMIT) ? 1 : 0;
    }
    if (!decoding(xdrs)) return 1;
    char buffer[XDR_NAME_LIMIT + 1];
    // Because the pointer is not null, xdr_string decodes into the buffer and allocates nothing.
    // The extra byte holds the terminator of a name of full length.
    char* text = buffer;
    if (!xdr_string(xdrs, &text, XDR_NAME_LIMIT)) return 0;
    buffer[XDR_NAME_LIMIT] = '\0';
    if (buffer[0] == '\0') {
        *name = nullptr;
        return 1;
    }
    // The buffer is local, so the name has to be interned before it is handed out. If that gives
    // null, *name keeps its old value.
    Symbol* symbol = intern_name(buffer, 0, flags, MSG_ERROR);
    if (symbol == nullptr) return 0;
    *name = symbol;
    return 1;
}

int32_t xdr_name(XDR* xdrs, Symbol** name) { return xdr_name_flagged(xdrs, name, 0); }

int32_t xdr_complex(XDR* xdrs, ComplexFloat* value) {
    // Both parts are decoded into the copy first, so a failure at the imaginary part does not
    // leave a half-changed number.
    ComplexFloat copy = *value;
    if (!xdr_float(xdrs, &copy.re) || !xdr_float(xdrs, &copy.im)) return 0;
    if (decoding(xdrs)) *value = copy;
    return 1;
}

int32_t xdr_double_complex(XDR* xdrs, ComplexDouble* value) {
    ComplexDouble copy = *value;
    if (!xdr_double(xdrs, &copy.re) || !xdr_double(xdrs, &copy.im)) return 0;
    if (decoding(xdrs)) *value = copy;
    return 1;
}

int32_t xdr_counted_string(XDR* xdrs, StringDescriptor* string) {
    if (encoding(xdrs)) {
        // The length travels as an item of its own, followed by an XDR string with its own length.
        // "abc" takes 12 bytes: 4 for the count, 4 for the string's length, 3 characters and 1
        // byte of padding. An empty string is just the 4-byte count.
        u_short length = string->length;
        if (!xdr_u_short(xdrs, &length)) return 0;
        if (length == 0) return 1;
        char* text = string->text;
        // xdr_string measures the text with strlen, so characters after an embedded zero byte are
        // not written, and text running past length is refused.
        return text != nullptr && xdr_string(xdrs, &text, length) ? 1 : 0;
    }
    if (!decoding(xdrs)) return 1;
    u_short length = 0;
    if (!xdr_u_short(xdrs, &length)) return 0;
    if (length > STRING_MAX_LENGTH) return 0;
    // The storage must exist before xdr_string runs, with room for length characters and the
    // terminator it adds.
    string_reserve(string, length);
    if (length == 0) return 1;
    char* text = string->text;
    if (!xdr_string(xdrs, &text, length)) {
        // A failed read may have filled part of the storage, so the string is emptied before the
        // failure is reported.
        string_reserve(string, 0);
        return 0;
    }
    // The text may be shorter than the length announced.
    size_t actual = std::strlen(string->text);
    // With 5 announced and "ab" received, the length becomes 2. If nothing arrived, the storage is
    // given up as for an empty string.
    if (actual == 0) string_reserve(string, 0);
    else string->length = static_cast<uint16_t>(actual);
    return 1;
}

int32_t xdr_heap_id(XDR* xdrs, HeapId* id) { return xdr_u32_field(xdrs, id); }

int32_t xdr_common_header(XDR* xdrs, CommonBlock* block) {
    // The name follows the count and is interned with INTERN_FOLD, unlike the names that go
    // through xdr_name.
    if (!xdr_count_as_short(xdrs, &block->variable_count)) return 0;
    return xdr_name_flagged(xdrs, &block->name, INTERN_FOLD);
}

int32_t xdr_array_descriptor(XDR* xdrs, ArrayDescriptor* descriptor) {
    // dimension_count must be handled before the dimensions, and on a failure the fields decoded
    // so far stay in the descriptor.
    if (!xdr_i32_field(xdrs, &descriptor->element_size) || !xdr_i32_field(xdrs, &descriptor->data_bytes) ||
        !xdr_i32_field(xdrs, &descriptor->element_count) || !xdr_byte_field(xdrs, &descriptor->dimension_count) ||
        !xdr_byte_field(xdrs, &descriptor->array_flags) || !xdr_u16_field(xdrs, &descriptor->file_unit))
        return 0;
    int dimensions[XDR_DIMENSION_WORDS];
    // The number of words written is fixed, with unused places set to 1: a 3 by 4 array gives 3, 4
    // and then ones. When decoding, these values are just placeholders that xdr_array overwrites.
    for (uint32_t i = 0; i < XDR_DIMENSION_WORDS; ++i)
        dimensions[i] = i < descriptor->dimension_count ? descriptor->dimensions[i] : 1;
    char* words = reinterpret_cast<char*>(dimensions);
    u_int count = XDR_DIMENSION_WORDS;
    // xdr_array puts its own count word before the elements. As words is not null, it decodes into
    // the local array without allocating.
    if (!xdr_array(xdrs, &words, &count, XDR_DIMENSION_WORDS, sizeof(int), reinterpret_cast<xdrproc_t>(xdr_int)))
        return 0;
    if (decoding(xdrs)) {
        // xdr_array accepts any count up to the maximum, so a shorter one has to be refused here.
        // The descriptor's dimensions are still untouched at this point.
        if (count != XDR_DIMENSION_WORDS) return 0;
        for (uint32_t i = 0; i < XDR_DIMENSION_WORDS; ++i) descriptor->dimensions[i] = dimensions[i];
    }
    return 1;
}

int32_t xdr_structure_header(XDR* xdrs, StructureDefinition* definition) {
    // The && chain fixes the order of the fields and stops at the first failure, so later fields
    // are not attempted. The other header codecs are built the same way.
    return xdr_name(xdrs, &definition->name) && xdr_byte_field(xdrs, &definition->flags) &&
                   xdr_i16_field(xdrs, &definition->tag_count) &&
                   xdr_i32_field(xdrs, &definition->element_length)
               ? 1
               : 0;
}

int32_t xdr_structure_tag(XDR* xdrs, StructureTag* tag) {
    return xdr_i32_field(xdrs, &tag->offset) && xdr_type_and_flags(xdrs, &tag->declaration) ? 1 : 0;
}

int32_t xdr_tag_name(XDR* xdrs, TagNameEntry* entry) { return xdr_name(xdrs, &entry->name); }

int32_t xdr_type_and_flags(XDR* xdrs, VariableRecord* variable) {
    // Just the two bytes travel. The variable's value is not part of this item.
    return xdr_byte_field(xdrs, &variable->type) && xdr_byte_field(xdrs, &variable->flags) ? 1 : 0;
}

int32_t xdr_system_variable_header(XDR* xdrs, SystemVariable* variable) {
    return xdr_name(xdrs, &variable->name) && xdr_type_and_flags(xdrs, &variable->declaration) ? 1 : 0;
}

int32_t xdr_heap_variable_header(XDR* xdrs, HeapEntry* entry) {
    if (!xdr_heap_id(xdrs, &entry->id) || !xdr_byte_field(xdrs, &entry->flags)) return 0;
    // The destroying mark describes work in progress in the session that wrote the entry, so it is
    // dropped on reading.
    if (decoding(xdrs)) entry->flags &= static_cast<uint8_t>(~HEAP_DESTROYING);
    return 1;
}

int32_t xdr_routine_header(XDR* xdrs, RoutineHeader* routine) {
    return xdr_name(xdrs, &routine->name) && xdr_i32_field(xdrs, &routine->code_length) &&
                   xdr_i32_field(xdrs, &routine->variable_count) &&
                   xdr_i32_field(xdrs, &routine->parameter_count) && xdr_u32_field(xdrs, &routine->flags) &&
                   xdr_u16_field(xdrs, &routine->loop_value_count)
               ? 1
               : 0;
}

// ---------------------------------------------------------------------------
// The element codecs of the transfer engine
// ---------------------------------------------------------------------------

const XdrElementRoutine xdr_element_routines[TYPE_COUNT] = {
    nullptr,                                                         // undefined
    element_codec<u_char, xdr_u_char>,                               // byte
    element_codec<short, xdr_short>,                                 // 16-bit integer
    element_codec<int, xdr_int>,                                     // 32-bit integer
    element_codec<float, xdr_float>,                                 // float
    element_codec<double, xdr_double>,                               // double
    element_codec<ComplexFloat, xdr_complex_element>,                // complex
    element_codec<StringDescriptor, xdr_counted_string_element>,     // string
    nullptr,                                                         // structure
    element_codec<ComplexDouble, xdr_double_complex_element>,        // double complex
    element_codec<u_int, xdr_u_int>,                                 // pointer id
    element_codec<u_int, xdr_u_int>,                                 // object id
};

// ---------------------------------------------------------------------------
// XDR streams of file units
// ---------------------------------------------------------------------------

int32_t attach_unit_xdr_stream(FileUnit* unit) {
    if (unit == nullptr || unit->stream == nullptr) return 0;
    // The unit holds a single stream pointer, so an earlier stream is destroyed before the pointer
    // is replaced.
    if (unit->xdr_stream != nullptr) detach_unit_xdr_stream(unit);
    // The nothrow form turns lack of memory into a return of 0, like the other failures here.
    XDR* xdrs = new (std::nothrow) XDR;
    if (xdrs == nullptr) return 0;
    std::memset(xdrs, 0, sizeof *xdrs);
    // The direction is fixed for the life of the stream. A unit with FU_READ set decodes, even if
    // it can also be written.
    const xdr_op op = (unit->flags & FU_READ) ? XDR_DECODE : XDR_ENCODE;
    xdrstdio_create(xdrs, unit->stream, op);
    unit->xdr_stream = xdrs;
    return 1;
}

void detach_unit_xdr_stream(FileUnit* unit) {
    if (unit == nullptr || unit->xdr_stream == nullptr) return;
    XDR* xdrs = unit->xdr_stream;
    // The pointer is cleared first, so the unit does not refer to the stream while it is being
    // destroyed, and a second call does nothing.
    unit->xdr_stream = nullptr;
    // For a stdio stream this flushes the FILE but does not close it, so detaching has to come
    // before the unit's stream is closed.
    xdr_destroy(xdrs);
    delete xdrs;
}

// ---------------------------------------------------------------------------
// The save stream
// ---------------------------------------------------------------------------

int32_t save_stream_error_code() {
    // While saving, a failure is reported as a write error without asking about the end of file.
    // While reading, the end-of-file test is made only on an open unit, and everything else is a
    // read error.
    if (save_stream.saving) return MC_WRITE_ERROR;
    FileUnit* unit = unit_record(save_stream.unit);
    if (unit != nullptr && (unit->flags & FU_OPEN) && unit_at_eof(save_stream.unit)) return MC_END_OF_FILE;
    return MC_READ_ERROR;
}

void raise_save_stream_error() {
    // The end-of-file test and the name lookup may change errno, which the message needs for its
    // system error text. It is kept here and put back just before raising.
    int saved_errno = errno;
    int32_t code = save_stream_error_code();
    char name[FILE_NAME_SIZE];
    unit_file_name(save_stream.unit, name);
    errno = saved_errno;
    raise_message_dynamic(code, MSG_IO_ERROR | MSG_SYSTEM_ERROR, save_stream.unit, name);
}

XDR* save_xdr_stream() {
    FileUnit* unit = unit_record(save_stream.unit);
    // Codec calls need an XDR handle, so a missing record or stream is raised as an internal error
    // and no null pointer is returned.
    if (unit == nullptr || unit->xdr_stream == nullptr)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "the save unit has no XDR stream");
    return unit->xdr_stream;
}

void xdr_string_checked(char** text, uint32_t maximum) {
    XDR* xdrs = save_xdr_stream();
    // XDR can fail without setting errno, for example when a string exceeds maximum. Clearing it
    // first keeps an older, unrelated error out of the message.
    errno = 0;
    // When decoding with *text null, xdr_string allocates the text and the caller has to free it.
    // Otherwise the buffer needs maximum + 1 bytes.
    if (!xdr_string(xdrs, text, maximum)) raise_save_stream_error();
}
