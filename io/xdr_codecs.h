// XDR record codecs. Each codec moves one in-memory record through an XDR
// stream in the manner of the XDR library's own routines: it takes the
// stream and a pointer to the record, encodes or decodes by the stream's
// operation, and returns 1 when every primitive succeeded and 0 at the first
// failure. A codec never raises a message itself and encoding never changes
// the record. Also here: the per-type element codecs of the transfer
// engine, the XDR streams of FU_XDR file units, and the checked wrappers
// that run a codec on the save stream.
#pragma once

#include <cerrno>
#include <cstdint>

#include "include/file_unit_types.h"
#include "include/types.h"

struct __rpc_xdr;   // the XDR stream record of the XDR library
struct StructureDefinition;
struct StructureTag;
struct TagNameEntry;
struct SystemVariable;
struct HeapEntry;
struct RoutineHeader;
struct CommonBlock;

// Names travel as strings of at most this many bytes (empty for none).
constexpr uint32_t XDR_NAME_LIMIT = 128;
// An array descriptor always carries this many dimension words.
constexpr uint32_t XDR_DIMENSION_WORDS = 8;

// ---------------------------------------------------------------------------
// Codecs (1 on success, 0 at the first failing primitive)
// ---------------------------------------------------------------------------

// The text of a Symbol (empty for none); decoding interns a non-empty text
// and stores the Symbol, an empty one stores none.
int32_t xdr_name(__rpc_xdr* xdrs, Symbol** name);
// As xdr_name; decoding passes the InternFlags to the interning.
int32_t xdr_name_flagged(__rpc_xdr* xdrs, Symbol** name, int32_t flags);

int32_t xdr_complex(__rpc_xdr* xdrs, ComplexFloat* value);
int32_t xdr_double_complex(__rpc_xdr* xdrs, ComplexDouble* value);
// The 16-bit length L, then (L > 0) the text as a string of at most L.
// Decoding first gives the descriptor an owned buffer of L (string_reserve).
int32_t xdr_counted_string(__rpc_xdr* xdrs, StringDescriptor* string);
int32_t xdr_heap_id(__rpc_xdr* xdrs, HeapId* id);

// 16-bit variable count; the block's name (interned with folding).
int32_t xdr_common_header(__rpc_xdr* xdrs, CommonBlock* block);
// Element size, data bytes, element count, dimension count, ArrayFlags,
// file unit, then the 8 dimensions as an XDR array of 32-bit integers (those
// beyond the dimension count are 1). Decoding stores into the descriptor's
// own dimension words.
int32_t xdr_array_descriptor(__rpc_xdr* xdrs, ArrayDescriptor* descriptor);
// Name, 8-bit flags, 16-bit tag count, 32-bit element length.
int32_t xdr_structure_header(__rpc_xdr* xdrs, StructureDefinition* definition);
// 32-bit byte offset; type and flags bytes of the tag's declaration.
int32_t xdr_structure_tag(__rpc_xdr* xdrs, StructureTag* tag);
// The tag name's Symbol (as xdr_name).
int32_t xdr_tag_name(__rpc_xdr* xdrs, TagNameEntry* entry);
// 8-bit TypeCode; 8-bit VariableFlags.
int32_t xdr_type_and_flags(__rpc_xdr* xdrs, VariableRecord* variable);
// Name; type and flags bytes of the declared VariableRecord.
int32_t xdr_system_variable_header(__rpc_xdr* xdrs, SystemVariable* variable);
// HeapId; 8-bit HeapEntryFlags (decoding clears the being-destroyed flag).
int32_t xdr_heap_variable_header(__rpc_xdr* xdrs, HeapEntry* entry);
// Name; code length; variable count; parameter count; flags; 16-bit
// loop-value count.
int32_t xdr_routine_header(__rpc_xdr* xdrs, RoutineHeader* routine);

// ---------------------------------------------------------------------------
// The element codecs of the transfer engine, by TypeCode (null for the
// undefined and structure types): 8-bit, 16-bit and 32-bit integers, float,
// double, xdr_complex, xdr_counted_string, xdr_double_complex, and 32-bit
// values for pointer and object ids.
// ---------------------------------------------------------------------------
typedef int32_t (*XdrElementRoutine)(__rpc_xdr* xdrs, void* element);
extern const XdrElementRoutine xdr_element_routines[TYPE_COUNT];

// ---------------------------------------------------------------------------
// XDR streams of FU_XDR file units (the file units call these)
// ---------------------------------------------------------------------------

// Creates the unit's XDR stream over its stream: decoding for units open for
// reading, encoding for units open for writing only (the transfer engine
// sets the direction of each transfer). Non-zero on success.
int32_t attach_unit_xdr_stream(FileUnit* unit);
// Destroys the unit's XDR stream (it flushes the stream), before the unit
// is closed.
void detach_unit_xdr_stream(FileUnit* unit);

// ---------------------------------------------------------------------------
// The save stream and its checked wrappers
// ---------------------------------------------------------------------------

// The unit the save and restore builtins run their records through, and the
// direction: saving non-zero while a save file is written.
struct XdrSaveStream {
    int32_t unit;
    int32_t saving;
};
extern XdrSaveStream save_stream;

// The message of a failed save-stream primitive: MC_WRITE_ERROR while saving, else
// MC_END_OF_FILE when the unit is at end of file, else MC_READ_ERROR.
int32_t save_stream_error_code();
// Raises that message (action 3 with the system error text; unit, file name).
void raise_save_stream_error();
// The XDR stream of the save unit (MC_INTERNAL_ERROR when it has none).
__rpc_xdr* save_xdr_stream();

// Runs a codec (one of the above or a primitive of the XDR library) on the
// save stream; a failure raises the save-stream message.
template <typename Record> void xdr_checked(int32_t (*codec)(__rpc_xdr*, Record*), Record* record) {
    __rpc_xdr* xdrs = save_xdr_stream();
    errno = 0;
    if (codec(xdrs, record) == 0) raise_save_stream_error();
}
// A string of at most maximum bytes on the save stream; decoding into a
// caller's buffer of maximum + 1 bytes.
void xdr_string_checked(char** text, uint32_t maximum);
