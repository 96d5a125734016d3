// SAVE and RESTORE: which records a save file gets, and what is done with
// the records read back.
#include "io/save_restore.h"

#include <rpc/types.h>
#include <rpc/xdr.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/runtime/display_names.h"
#include "core/runtime/heap.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/structures.h"
#include "core/runtime/system_variables.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "core/session/command_input.h"
#include "core/vm/frames.h"
#include "core/runtime/routine_records.h"
#include "core/runtime/file_names.h"
#include "core/runtime/file_replacement.h"
#include "io/file_units.h"
#include "io/save_format.h"
#include "io/xdr_codecs.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "include/scope_guard.h"

namespace {

// ---------------------------------------------------------------------------
// Keywords (one table; the caller mask is the mode)
// ---------------------------------------------------------------------------
constexpr uint16_t SAVE_ONLY = SAVE_MODE_SAVE;
constexpr uint16_t BOTH_MODES = SAVE_MODE_SAVE | SAVE_MODE_RESTORE;
// The four selection switches share one target, selection_keyword, and each sets its own bit
// there, so save_restore can test a combination of them with plain masks.
constexpr uint16_t SELECTION_SWITCH = KW_BIT | KW_CLEAR;

// Written by process_arguments and read back at once by save_restore. Only a save uses it; a
// restore works with a selection of 0 whatever stands here.
int32_t selection_keyword = 0;
StringDescriptor file_name_keyword = {0, 0, nullptr};
// Tells a keyword that was given from one that was not. The value beside it counts only when this
// is nonzero, so a value left from an earlier call is not taken for the present one.
int32_t file_name_present = 0;
int32_t verbose_keyword = 0;
int32_t verbose_present = 0;

// The null name closes the table. The mask SAVE_ONLY or BOTH_MODES is matched against the mode
// that save_restore puts into its argument record. Presence flags are wired for FILENAME and
// VERBOSE, while the selection switches need none: no bit set means not given.
KeywordDescriptor save_restore_keywords[] = {
    {"ALL", TYPE_INT32, SAVE_ONLY, SELECTION_SWITCH | SAVE_ALL_VARIABLES, nullptr, &selection_keyword},
    {"COMM", TYPE_INT32, SAVE_ONLY, SELECTION_SWITCH | SAVE_COMMON_BLOCKS, nullptr, &selection_keyword},
    {"FILENAME", TYPE_STRING, BOTH_MODES, KW_CLEAR, &file_name_present, &file_name_keyword},
    {"ROUTINES", TYPE_INT32, SAVE_ONLY, SELECTION_SWITCH | SAVE_ROUTINES, nullptr, &selection_keyword},
    {"SYSTEM_VARIABLES", TYPE_INT32, SAVE_ONLY, SELECTION_SWITCH | SAVE_SYSTEM_VARIABLES, nullptr,
     &selection_keyword},
    {"VERBOSE", TYPE_INT32, BOTH_MODES, KW_CLEAR, &verbose_present, &verbose_keyword},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Kind texts of the verbose messages.
constexpr const char* KIND_VARIABLE = "variable";
constexpr const char* KIND_COMMON_BLOCK = "common block";
constexpr const char* KIND_SYSTEM_VARIABLE = "system variable";
constexpr const char* KIND_ROUTINE = "routine";
constexpr const char* KIND_HEAP_VARIABLE = "heap variable";
constexpr const char* KIND_SAVE_FILE = "a save file";

// The file name of the running operation (for messages).
char operation_file_name[FILE_NAME_SIZE] = "";

// Zero and negative levels are silent. The heap variable messages do not go through here: they
// test for level 2 or more themselves.
bool verbose() { return save_operation.verbose > 0; }

// Gives an empty text for a null symbol or one without text, so the result can go straight into a
// message.
const char* symbol_text(const Symbol* symbol) { return symbol && symbol->text ? symbol->text : ""; }

// ---------------------------------------------------------------------------
// The main level
// ---------------------------------------------------------------------------

// The variable a main-level name entry stands for, or null.
VariableRecord* main_level_value(const NameEntry* entry) {
    // NameEntry::slot is an offset in units of VARIABLE_SLOT_SIZE, so the division turns it into
    // an index: an entry at 3 * VARIABLE_SLOT_SIZE is variable 3. The index is checked against the
    // size of the common block, or against the local count of the main-level frame, and one beyond
    // it gives null.
    if (entry->slot == NO_SLOT) return nullptr;
    const int32_t slot = entry->slot / VARIABLE_SLOT_SIZE;
    if (entry->block) return slot < entry->block->variable_count ? &entry->block->variables[slot] : nullptr;
    CallFrame* frame = main_level_frame;
    if (frame == nullptr || slot >= frame->local_count) return nullptr;
    return &frame->locals[slot];
}

// The main-level variable of a name, bound to a new slot when it has none.
VariableRecord* main_level_target(Symbol* name) {
    // Works in two steps, finding or making the name entry and then giving it a slot if it has
    // none. Either step may change the main level, and that is permitted only while the main level
    // itself is the running frame.
    RoutineHeader* main = main_level_routine;
    if (main == nullptr || main_level_frame == nullptr)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "restore without a main level");
    // Below the main level a restore may still fill variables that exist there already; a name or
    // slot that would have to be created is refused with MC_RESTORE_BELOW_MAIN.
    const bool at_main = current_frame == main_level_frame;
    // The first lookup only searches and gives 0 for an unknown name. The one with 1, 1 adds the
    // name, and is reached only after the check of the running frame.
    int32_t offset = routine_name_lookup(name, main, &main->name_chain, 0, 0);
    if (offset == 0) {
        if (!at_main) raise_message(MC_RESTORE_BELOW_MAIN, MSG_ERROR, name->text);
        offset = routine_name_lookup(name, main, &main->name_chain, 1, 1);
    }
    NameEntry* entry = name_entry_at(main, offset);
    if (entry->slot == NO_SLOT && entry->block == nullptr) {
        if (!at_main) raise_message(MC_RESTORE_BELOW_MAIN, MSG_ERROR, name->text);
        assign_variable_slot(entry, main);
        // The entry is fetched again through its offset, because the pointer from before need not
        // hold once a slot has been assigned in the routine.
        entry = name_entry_at(main, offset);
    }
    VariableRecord* variable = main_level_value(entry);
    if (variable == nullptr) raise_message(MC_RESTORE_BELOW_MAIN, MSG_ERROR, name->text);
    return variable;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------
std::vector<HeapEntry*>* heap_worklist = nullptr;

// The callback of walk_heap_refs. It enters each live heap variable in saved_heap_ids and puts it
// on the worklist once. The dictionary doubles as the visited set: with heap variables 5 and 6
// pointing at each other, 5 is met a second time while 6 is walked and is passed over, so cycles
// end.
void note_heap_ids(uint32_t, int32_t count, HeapId* ids) {
    for (int32_t i = 0; i < count; ++i) {
        HeapId id;
        // The ids are copied bytewise at a stride of 4 because they may lie unaligned inside a
        // structure's data.
        std::memcpy(&id, reinterpret_cast<uint8_t*>(ids) + 4 * static_cast<size_t>(i), sizeof id);
        if (id == 0 || dictionary_find_int(saved_heap_ids, id) != nullptr) continue;
        HeapEntry* entry = heap_find(id);
        // An id whose heap variable no longer exists is left out of the records; nothing is raised
        // for it.
        if (entry == nullptr) continue;
        dictionary_insert_int(saved_heap_ids, id, entry, nullptr, MSG_ERROR);
        heap_worklist->push_back(entry);
    }
}

// Notes the heap variables that one value names directly. What those reach in turn is found later
// by drain_heap_worklist, so a null or undefined value simply adds nothing.
void mark_heap_from(VariableRecord* value) {
    if (value != nullptr && value->type != TYPE_UNDEFINED) walk_heap_refs(HEAP_KINDS, value, note_heap_ids);
}

// The heap variables a saved system variable reaches. One whose value cannot
// be had now is passed over here and when it is written.
VariableRecord* system_variable_value_or_null(SystemVariable* variable);

// The value is a temporary made for this walk alone and is released here. write_system_variable
// reads the variable anew when its record is written.
void mark_heap_from_system_variable(SystemVariable* variable) {
    VariableRecord* value = system_variable_value_or_null(variable);
    if (value == nullptr) return;
    mark_heap_from(value);
    release_temporary(value);
}

// Follows references with an explicit stack in place of recursion, so a long chain of heap
// variables does not deepen the call stack. It ends because note_heap_ids pushes an id only the
// first time it is seen.
void drain_heap_worklist() {
    while (!heap_worklist->empty()) {
        HeapEntry* entry = heap_worklist->back();
        // Popped before the walk, since the walk pushes onto the same vector and the last element
        // would then be another one.
        heap_worklist->pop_back();
        mark_heap_from(&entry->value);
    }
}

// Collected into a list first, so that reading and writing the variables does not happen inside
// the dictionary's visit.
std::vector<SystemVariable*> all_system_variables() {
    std::vector<SystemVariable*> list;
    if (system_variables == nullptr) return list;
    dictionary_visit(system_variables, &list, [](const void*, void* value, void* user) -> int32_t {
        if (value) static_cast<std::vector<SystemVariable*>*>(user)->push_back(static_cast<SystemVariable*>(value));
        return 1;
    });
    return list;
}

// Serves both directions. In a save the dictionary maps an id to the live heap variable to be
// written; in a restore it maps an id from the file to the new heap variable that stands for it.
std::vector<HeapEntry*> saved_heap_entries() {
    std::vector<HeapEntry*> list;
    dictionary_visit_int(saved_heap_ids, &list, [](uint32_t, void* value, void* user) -> int32_t {
        static_cast<std::vector<HeapEntry*>*>(user)->push_back(static_cast<HeapEntry*>(value));
        return 1;
    });
    return list;
}

// Every main-level name entry, in name order.
std::vector<NameEntry*> main_level_entries() {
    // The names form a chain of offsets in the routine's area, ended by 0. The pointers returned
    // are good only as long as no name or slot is added to the main level, so code that adds names
    // must collect the list again.
    std::vector<NameEntry*> list;
    RoutineHeader* main = main_level_routine;
    if (main == nullptr || main->area_top == nullptr) return list;
    for (int32_t at = main->name_chain; at != 0;) {
        NameEntry* entry = name_entry_at(main, at);
        list.push_back(entry);
        at = entry->next;
    }
    return list;
}

// Called after save_end_record, so the message appears once the record is complete in the stream.
void saved(const char* kind, const char* name) {
    if (verbose()) raise_message(MC_SAVED_ITEM, MSG_INFO, kind, name);
}

// The fields go out as reserved words, date, user, host, and read_timestamp depends on that order.
// None of them is essential: what the system cannot supply is written as an empty text.
void write_timestamp() {
    save_begin_record();
    for (int32_t i = 0; i < SAVE_TIMESTAMP_RESERVED_WORDS; ++i) save_put_int(0);
    char date[64] = "";
    std::time_t now = std::time(nullptr);
    if (std::tm* local = std::localtime(&now)) std::strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y", local);
    // The environment comes first, and the account database is asked only when USER is unset or
    // empty. If neither has a name, user stays null and becomes an empty text below.
    const char* user = std::getenv("USER");
    if (user == nullptr || user[0] == '\0') {
        const passwd* account = getpwuid(geteuid());
        user = account != nullptr ? account->pw_name : nullptr;
    }
    char host[256] = "";
    // One byte less than the buffer is offered, so the last byte keeps its initial zero and ends a
    // host name that fills the rest.
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    save_put_text(date, SAVE_TEXT_LIMIT);
    save_put_text(user ? user : "", SAVE_TEXT_LIMIT);
    save_put_text(host, SAVE_TEXT_LIMIT);
    save_end_record(SAVE_RECORD_TIMESTAMP);
}

// The length field decides how much is text, so no terminating zero is needed in the descriptor. A
// null pointer or a length of 0 gives an empty string.
std::string descriptor_string(const StringDescriptor& s) {
    return s.text && s.length > 0 ? std::string(s.text, s.length) : std::string();
}

// The order is code version, architecture, operating system, release, as read_version takes them.
// Each text is cut to SAVE_TEXT_LIMIT before it is handed on, because save_put_text takes that
// number as its maximum.
void write_version() {
    save_begin_record();
    save_put_int(SAVE_ROUTINE_CODE_VERSION);
    save_put_text(descriptor_string(version_texts.architecture).substr(0, SAVE_TEXT_LIMIT).c_str(), SAVE_TEXT_LIMIT);
    save_put_text(descriptor_string(version_texts.operating_system).substr(0, SAVE_TEXT_LIMIT).c_str(),
                  SAVE_TEXT_LIMIT);
    save_put_text(descriptor_string(version_texts.release).substr(0, SAVE_TEXT_LIMIT).c_str(), SAVE_TEXT_LIMIT);
    save_end_record(SAVE_RECORD_VERSION);
}

// Writes the layout of the blocks and the names of their variables, not the values. A value
// travels in a variable record of its own, which main_level_value finds through the block. Only
// blocks that some main-level name belongs to are found here.
void write_common_blocks(const std::vector<NameEntry*>& main_entries) {
    std::vector<CommonBlock*> blocks;
    for (NameEntry* entry : main_entries)
        if (entry->block && std::find(blocks.begin(), blocks.end(), entry->block) == blocks.end())
            blocks.push_back(entry->block);
    // A block with three names at the main level has three entries but gets one record, in the
    // order in which the blocks first turn up.
    for (CommonBlock* block : blocks) {
        save_begin_record();
        xdr_checked(xdr_common_header, block);
        // One name is written per variable of the block, in slot order, so the position in the
        // record tells the slot: the third name belongs to 2 * VARIABLE_SLOT_SIZE. A variable
        // without a main-level name gets an empty one to keep the count right, and
        // read_common_block skips it.
        for (int32_t i = 0; i < block->variable_count; ++i) {
            const Symbol* name = nullptr;
            for (NameEntry* entry : main_entries)
                if (entry->block == block && entry->slot == i * VARIABLE_SLOT_SIZE) name = entry->name;
            save_put_name(name);
        }
        save_end_record(SAVE_RECORD_COMMON_BLOCK);
        saved(KIND_COMMON_BLOCK, symbol_text(block->name));
    }
}

// The index with all ids goes before the first body. A restore can then create all the heap
// variables up front and translate an id even when the body it belongs to comes later in the file,
// as in a list whose elements point forward or in a ring.
void write_heap_records() {
    std::vector<HeapEntry*> entries = saved_heap_entries();
    if (entries.empty()) return;
    save_begin_record();
    save_put_int(static_cast<int32_t>(entries.size()));
    for (HeapEntry* entry : entries) save_put_int(static_cast<int32_t>(entry->id));
    save_end_record(SAVE_RECORD_HEAP_INDEX);
    for (HeapEntry* entry : entries) {
        save_begin_record();
        // A copy, so that masking the flags down to the kind bits for the file leaves the live
        // heap variable as it is.
        HeapEntry head = *entry;
        head.flags &= HEAP_KINDS;
        xdr_checked(xdr_heap_variable_header, &head);
        save_write_value(&entry->value);
        save_end_record(SAVE_RECORD_HEAP_VARIABLE);
        // A message per heap variable needs level 2. The second argument of heap_var_name follows
        // the kind: 0 for an object, 1 for a pointer.
        if (save_operation.verbose >= 2)
            raise_message(MC_SAVED_ITEM, MSG_INFO, KIND_HEAP_VARIABLE,
                          heap_var_name(entry->id, (entry->flags & HEAP_OBJECT) ? 0 : 1, 0));
    }
}

void write_variable(const Symbol* name, VariableRecord* value) {
    save_begin_record();
    save_put_name(name);
    save_write_value(value);
    save_end_record(SAVE_RECORD_VARIABLE);
    saved(KIND_VARIABLE, symbol_text(name));
}

// The value of a system variable, or null when it cannot be had now (the
// character sizes without a graphics device, say): such a variable is passed
// over quietly and the others are still saved.
VariableRecord* system_variable_value_or_null(SystemVariable* variable) {
    // The suppression is a counter, so nested uses add up. It must come down on both ways out,
    // which is why the handler lowers it before it does anything else.
    ++all_error_messages_suppressed;
    VariableRecord* value = nullptr;
    try {
        value = read_system_variable(variable);
    } catch (UnwindSignal& signal) {
        --all_error_messages_suppressed;
        const int32_t action = signal.flags & MSG_ACTION_MASK;
        // Only plain errors and I/O errors mean that the value is not to be had. Any other
        // unwinding is meant for a caller further up and passes through.
        if (action != MSG_ERROR && action != MSG_IO_ERROR) throw;
        return nullptr;
    }
    --all_error_messages_suppressed;
    return value;
}

void write_system_variable(SystemVariable* variable) {
    // The value is fetched before the record begins. A variable that cannot be read therefore
    // leaves nothing in the file, not even a provisional header.
    VariableRecord* value = system_variable_value_or_null(variable);
    if (value == nullptr) return;
    {
        // Releases the temporary when writing fails as well as when it succeeds.
        ScopeGuard release_value([&] { release_temporary(value); });
        save_begin_record();
        xdr_checked(xdr_system_variable_header, variable);
        save_write_value(value);
        save_end_record(SAVE_RECORD_SYSTEM_VARIABLE);
    }
    saved(KIND_SYSTEM_VARIABLE, symbol_text(variable->name));
}

// Accepts null, so the result of a dictionary lookup can be passed in directly. The main level
// does not count as a saveable routine, and neither does a name that has no compiled code behind
// it.
bool has_code(const RoutineHeader* routine) {
    return routine != nullptr && routine != main_level_routine && routine->block != nullptr &&
           routine_own_code_length(routine) > 0;
}

void write_routine(RoutineHeader* routine) {
    save_begin_record();
    save_write_routine(routine);
    save_end_record(SAVE_RECORD_ROUTINE);
    saved(KIND_ROUTINE, symbol_text(routine->name));
}

// Gives the routines of one table, procedures or functions, that have code. A table not created
// yet gives an empty list.
std::vector<RoutineHeader*> compiled_routines(Dictionary* table) {
    std::vector<RoutineHeader*> list;
    if (table == nullptr) return list;
    dictionary_visit(table, &list, [](const void*, void* value, void* user) -> int32_t {
        auto* routine = static_cast<RoutineHeader*>(value);
        if (has_code(routine)) static_cast<std::vector<RoutineHeader*>*>(user)->push_back(routine);
        return 1;
    });
    return list;
}

// A scalar string argument's text.
std::string scalar_string(VariableRecord* argument) {
    // The type is checked before the shape, so an array of numbers is reported as not being a
    // string. After both checks value.string may be read.
    if (argument->type != TYPE_STRING) raise_message_var(MC_MUST_BE_STRING, argument, MSG_ERROR);
    if (argument->flags & (VAR_ARRAY | VAR_FILE_ASSOCIATED)) raise_message_var(MC_MUST_BE_SCALAR, argument, MSG_ERROR);
    return descriptor_string(argument->value.string);
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------
void restored(const char* kind, const char* name) {
    if (verbose()) raise_message(MC_RESTORED_ITEM, MSG_INFO, kind, name);
}

void read_timestamp() {
    // The reserved words are read only to bring the stream to the texts behind them.
    for (int32_t i = 0; i < SAVE_TIMESTAMP_RESERVED_WORDS; ++i) save_get_int();
    char date[SAVE_TEXT_LIMIT + 1], user[SAVE_TEXT_LIMIT + 1], host[SAVE_TEXT_LIMIT + 1];
    save_get_text(date, SAVE_TEXT_LIMIT);
    save_get_text(user, SAVE_TEXT_LIMIT);
    save_get_text(host, SAVE_TEXT_LIMIT);
    if (verbose()) raise_message(MC_SAVE_FILE_ORIGIN, MSG_INFO, user, host, date);
}

// Reads the texts in the order write_version wrote them: first is the architecture, second the
// operating system, fourth the release. The message names the release first.
void read_version() {
    const int32_t version = save_get_int();
    char first[SAVE_TEXT_LIMIT + 1], second[SAVE_TEXT_LIMIT + 1], fourth[SAVE_TEXT_LIMIT + 1];
    save_get_text(first, SAVE_TEXT_LIMIT);
    save_get_text(second, SAVE_TEXT_LIMIT);
    save_get_text(fourth, SAVE_TEXT_LIMIT);
    // Set before the message and kept in save_operation for the rest of the restore. It stays 0
    // when the routines come without a version record ahead of them.
    save_operation.routine_version = version;
    if (verbose()) raise_message(MC_SAVE_FILE_VERSION_INFO, MSG_INFO, fourth, first, second);
}

// Binds names of the main level to the slots of a block, creating the block if need be. Conflicts
// over a single name are reported with MSG_CONTINUE and that name is passed over; the other names
// of the block are still bound.
void read_common_block() {
    CommonBlock header{};
    xdr_checked(xdr_common_header, &header);
    require_save_data(header.name != nullptr && header.variable_count >= 1);
    // Each name takes at least 4 bytes, its length word, so a count of 1000 needs 4000 bytes still
    // in the file. The test runs before the block is created, so a damaged count cannot cause a
    // huge allocation, and the 64-bit product cannot overflow.
    require_save_data(int64_t{header.variable_count} * 4 <= save_bytes_left());
    CommonBlock* block = find_or_create_common(header.name, header.variable_count, 1);
    if (block == nullptr) raise_message(MC_RESTORE_COMMON_FAILED, MSG_ERROR);
    RoutineHeader* main = main_level_routine;
    if (main == nullptr) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "restore without a main level");
    for (int32_t i = 0; i < header.variable_count; ++i) {
        Symbol* name = save_get_name();
        if (name == nullptr) continue;
        const int32_t slot = i * VARIABLE_SLOT_SIZE;
        // The block's variable may already have another name at the main level.
        const NameEntry* other = nullptr;
        // The list is collected anew for each name, because the lookup further down may add an
        // entry to the main level and make older pointers useless.
        for (NameEntry* entry : main_level_entries())
            if (entry->block == block && entry->slot == slot && entry->name != name) other = entry;
        if (other != nullptr) {
            raise_message(MC_RESTORE_COMMON_NAME, MSG_CONTINUE, name->text, block->name->text, other->name->text);
            continue;
        }
        // Finds the name or adds it. An entry with neither block nor slot is free and is bound
        // here; one already bound to this very slot needs nothing; one bound elsewhere keeps its
        // binding and gives the message.
        const int32_t offset = routine_name_lookup(name, main, &main->name_chain, 1, 1);
        NameEntry* entry = name_entry_at(main, offset);
        if (entry->block == nullptr && entry->slot == NO_SLOT) {
            entry->block = block;
            entry->slot = slot;
        } else if (entry->block != block || entry->slot != slot) {
            raise_message(MC_DEFINITION_CONFLICT, MSG_CONTINUE, name->text);
        }
    }
    restored(KIND_COMMON_BLOCK, block->name->text);
}

void read_variable() {
    Symbol* name = save_get_name();
    require_save_data(name != nullptr);
    // The whole value is read before the target is looked up, so a damaged body does not leave a
    // new, empty name at the main level.
    VariableRecord* value = save_read_value();
    {
        ScopeGuard release_value([&] { release_temporary(value); });
        VariableRecord* variable = main_level_target(name);
        // An undefined value in the file makes the variable undefined, dropping what it held.
        // Otherwise the contents are moved, not copied, and the guard releases the temporary that
        // is left.
        if (value->type == TYPE_UNDEFINED)
            free_variable_value(variable);
        else
            move_variable(value, variable, 1);
    }
    restored(KIND_VARIABLE, name->text);
}

void read_system_variable_record() {
    SystemVariable header{};
    xdr_checked(xdr_system_variable_header, &header);
    // The name must begin with an exclamation mark, so a damaged record cannot define something
    // that is no system variable.
    require_save_data(header.name != nullptr && header.name->text[0] == '!');
    VariableRecord* value = save_read_value();
    ScopeGuard release_value([&] { release_temporary(value); });
    SystemVariable* existing = static_cast<SystemVariable*>(dictionary_find_symbol(system_variables, header.name));
    // A read-only variable keeps its present value. This is no error and is mentioned only when
    // messages were asked for; the value that was read is released by the guard.
    if (existing != nullptr && system_variable_read_only(existing)) {
        if (verbose()) raise_message(MC_RESTORE_READ_ONLY, MSG_INFO, header.name->text);
    } else {
        require_save_data(value->type != TYPE_UNDEFINED);
        // The third argument carries over whether the variable was marked VAR_CONSTANT when it was
        // saved.
        define_system_variable(header.name->text, value, (header.declaration.flags & VAR_CONSTANT) ? 1 : 0,
                               nullptr);
        restored(KIND_SYSTEM_VARIABLE, header.name->text);
    }
}

// Creates an empty heap variable for each id in the file and maps the old id to it. If the file
// says 7 and the new heap variable gets id 31, a pointer value 7 read later becomes 31, and
// nothing already living under id 7 is touched.
void read_heap_index() {
    const int32_t count = save_get_int();
    // An id takes 4 bytes, so the count is bounded by what is left of the file before anything is
    // reserved for it.
    require_save_data(count >= 0 && int64_t{count} * 4 <= save_bytes_left());
    heap_reserve(count, MSG_ERROR);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t id = static_cast<uint32_t>(save_get_int());
        // Zero is the null reference and cannot name a heap variable. A repeated id is refused
        // too, since its second entry would replace the first in the mapping.
        require_save_data(id != 0 && dictionary_find_int(saved_heap_ids, id) == nullptr);
        // Created with kind 0, which marks it as announced but not yet filled. read_heap_variable
        // and settle_restored_heap both go by that mark.
        HeapEntry* entry = heap_new_entry(0, nullptr, 0, MSG_ERROR);
        dictionary_insert_int(saved_heap_ids, id, entry, nullptr, MSG_ERROR);
    }
}

void read_heap_variable() {
    HeapEntry header{};
    xdr_checked(xdr_heap_variable_header, &header);
    auto* entry = static_cast<HeapEntry*>(dictionary_find_int(saved_heap_ids, header.id));
    const uint8_t kind = header.flags & HEAP_KINDS;
    // The id must have been announced by the index and must still be unfilled. A second record for
    // the same id finds the kind bits set and is refused.
    require_save_data(entry != nullptr && (entry->flags & HEAP_KINDS) == 0);
    require_save_data(kind == HEAP_POINTER || kind == HEAP_OBJECT);
    VariableRecord* value = save_read_value();
    // The kind is set only after the body has been read. If reading it fails, the entry keeps kind
    // 0 and settle_restored_heap takes care of it at the end.
    entry->flags = static_cast<uint8_t>(kind | HEAP_RESTORED);
    count_heap_entry_kind(entry);
    if (value->type != TYPE_UNDEFINED) move_variable(value, &entry->value, 1);
    release_temporary(value);
    if (save_operation.verbose >= 2) {
        const int32_t pointer = kind == HEAP_POINTER ? 1 : 0;
        raise_message(MC_RESTORE_RENAMED, MSG_INFO, heap_var_name(header.id, pointer, 0),
                      heap_var_name(entry->id, pointer, 1));
    }
}

// Heap variables the index announced and no record filled become undefined
// pointer heap variables, so that every restored id names a heap variable.
void settle_restored_heap() {
    // Runs after failed and interrupted restores too, and must come before saved_heap_ids is
    // cleared, because the mapping is the only list of the heap variables this restore created.
    if (saved_heap_ids == nullptr) return;
    for (HeapEntry* entry : saved_heap_entries()) {
        if (entry == nullptr || (entry->flags & HEAP_KINDS) != 0) continue;
        entry->flags = HEAP_POINTER | HEAP_RESTORED;
        count_heap_entry_kind(entry);
    }
}

// The record loop with its retries: a failed record is skipped and reading
// goes on at the next record, at most RESTORE_RETRY_LIMIT times.
void run_restore(int32_t unit) {
    // The offset of the last restart. Arriving at the same one again would mean that no progress
    // is made, so the failure is then passed on.
    int64_t retry_start = -1;
    int32_t retries = 0;
    for (;;) {
        try {
            // A new scope for each attempt, inside the try block, so it is left before the handler
            // moves the stream.
            RecoveryScope scope("restore");
            restore_dispatch();
            return;
        } catch (UnwindSignal& signal) {
            const int32_t action = signal.flags & MSG_ACTION_MASK;
            // Only errors of a record are retried. Other kinds of unwinding leave the restore at
            // once.
            if (action != MSG_ERROR && action != MSG_IO_ERROR) throw;
            // Known only once the record's header was read. If a record at 1000 names 1400 as its
            // next offset and its body fails, reading goes on at 1400; if the header itself could
            // not be read, the value is 0 and the failure goes up.
            const int64_t next = save_operation.next_record;
            if (save_operation.interrupted || next <= 0 || next == retry_start || retries >= RESTORE_RETRY_LIMIT ||
                unit_at_eof(unit))
                throw;
            retry_start = next;
            ++retries;
            ++save_operation.records_skipped;
            save_set_position(next);
        }
    }
}

// Tells a failure of the data or the file from other unwinding. save_restore uses it to decide
// what it may drop when its caller asked for no rethrow.
bool is_record_error(const UnwindSignal& signal) {
    const int32_t action = signal.flags & MSG_ACTION_MASK;
    return action == MSG_ERROR || action == MSG_IO_ERROR;
}

// The names of the variable records from the record at start to the end of
// the file: what an interrupted restore did not restore. The walk follows
// the records' next offsets and stops at the first that does not lead on.
std::string variables_from(int64_t start) {
    std::string names;
    // The walk may run into the same damage as the restore did, and no message should come of
    // that. A failure just ends the list.
    ++all_error_messages_suppressed;
    try {
        int64_t at = start;
        // The bound on the number of steps is a second stop beside the test that offsets lead
        // forward.
        for (int32_t guard = 0; at > 0 && guard < 1000000; ++guard) {
            save_set_position(at);
            const SaveRecordHeader header = save_read_record_header();
            if (header.type == SAVE_RECORD_END || header.type == SAVE_RECORD_UNFINISHED) break;
            if (header.next_offset < at + SAVE_RECORD_HEADER_BYTES) break;
            // The name is the first item in the body of a variable record, so it can be read
            // without the value behind it.
            if (header.type == SAVE_RECORD_VARIABLE)
                if (const Symbol* name = save_get_name()) names += (names.empty() ? "" : ", ") + std::string(name->text);
            at = header.next_offset;
        }
    } catch (UnwindSignal&) {
    }
    // Reached after a failure as well, since the handler above lets nothing through; the names
    // gathered up to then are returned.
    --all_error_messages_suppressed;
    return names;
}

// Gives 0 for a readable file, otherwise the message to raise. The old words are tested before the
// upper half: 0x53520005 shares 0x5352 with the present word but must count as an old format,
// while 0x53520006 is in no list and gives MC_SAVE_FILE_VERSION.
int32_t header_word_message(uint32_t word) {
    if (word == SAVE_FILE_HEADER_WORD) return 0;
    for (uint32_t old : SAVE_FILE_OLD_WORDS)
        if (word == old) return MC_SAVE_FILE_OLD_FORMAT;
    if ((word >> 16) == (SAVE_FILE_HEADER_WORD >> 16)) return MC_SAVE_FILE_VERSION;
    return MC_NOT_SAVE_FILE;
}

}  // namespace

// ---------------------------------------------------------------------------
// The records of a save
// ---------------------------------------------------------------------------
void save_records(int32_t count, VariableRecord** arguments, int32_t selection) {
    // Decides how the arguments are read: as texts that name routines, or as variables to be
    // saved. save_restore has made sure that this bit stands alone.
    const bool routines = (selection & SAVE_ROUTINES) != 0;
    const std::vector<NameEntry*> main_entries = main_level_entries();

    // The arguments name what is saved: check them before anything is written.
    std::vector<NameEntry*> argument_names(static_cast<size_t>(count), nullptr);
    std::vector<std::string> routine_names;
    for (int32_t i = 0; i < count; ++i) {
        VariableRecord* argument = arguments[i];
        if (routines) {
            routine_names.push_back(scalar_string(argument));
            continue;
        }
        if (!is_named_variable(argument)) raise_message_var(MC_MUST_BE_NAMED_VARIABLE, argument, MSG_ERROR);
        // Looked up in the main-level frame, whatever frame is running. A variable without a name
        // there is refused, because the record needs a name to restore it under.
        NameEntry* entry = main_level_frame ? find_variable_name_entry(argument, main_level_frame) : nullptr;
        if (entry == nullptr || entry->name == nullptr) raise_message(MC_SAVE_UNNAMED_ARGUMENT, MSG_ERROR);
        argument_names[static_cast<size_t>(i)] = entry;
    }

    // The order of the records matters to a restore: the code version comes before the routines,
    // the common blocks before the variables that live in them, and the heap variables before the
    // values that refer to them.
    write_timestamp();
    write_version();
    if (selection & SAVE_COMMON_BLOCKS) write_common_blocks(main_entries);

    // The heap variables the saved values reach, and those they reach in turn.
    std::vector<HeapEntry*> worklist;
    // Points at a local vector for the time of the marking only, because note_heap_ids has no
    // argument to receive it through. It is set back to null as soon as the list is empty.
    heap_worklist = &worklist;
    if (selection & SAVE_ALL_VARIABLES) {
        for (NameEntry* entry : main_entries) mark_heap_from(main_level_value(entry));
    } else if (!routines) {
        // Here the arguments themselves are the starting points, so only heap variables they reach
        // are written.
        for (int32_t i = 0; i < count; ++i) mark_heap_from(arguments[i]);
    }
    if (selection & SAVE_SYSTEM_VARIABLES)
        for (SystemVariable* variable : all_system_variables())
            if (!system_variable_read_only(variable)) mark_heap_from_system_variable(variable);
    // Must run before the heap records are written: until then saved_heap_ids holds only what the
    // values name directly.
    drain_heap_worklist();
    heap_worklist = nullptr;
    // At this point saved_heap_ids is complete, and the index written from it is the full list of
    // heap variables in the file.
    write_heap_records();

    if (selection & SAVE_ALL_VARIABLES) {
        for (NameEntry* entry : main_entries) {
            VariableRecord* value = main_level_value(entry);
            // When all variables are saved, undefined ones are passed over without a word. An
            // undefined variable named as an argument gets a message instead, since the user asked
            // for it.
            if (value != nullptr && value->type != TYPE_UNDEFINED) write_variable(entry->name, value);
        }
    } else if (!routines) {
        for (int32_t i = 0; i < count; ++i) {
            VariableRecord* argument = arguments[i];
            if (argument->type == TYPE_UNDEFINED) {
                raise_message(MC_NOTHING_TO_SAVE, MSG_CONTINUE, variable_display_name(argument));
                continue;
            }
            write_variable(argument_names[static_cast<size_t>(i)]->name, argument);
        }
    }

    // The same test as in the marking pass above, so the variables written are those whose heap
    // variables were collected.
    if (selection & SAVE_SYSTEM_VARIABLES)
        for (SystemVariable* variable : all_system_variables())
            if (!system_variable_read_only(variable)) write_system_variable(variable);

    if (routines) {
        // Without names, all compiled procedures are saved and then all compiled functions.
        if (count == 0) {
            for (RoutineHeader* routine : compiled_routines(user_procedures)) write_routine(routine);
            for (RoutineHeader* routine : compiled_routines(user_functions)) write_routine(routine);
        } else {
            for (const std::string& text : routine_names) {
                // Looks the name up without creating it, so asking for an unknown routine adds no
                // symbol. The null result then ends in the same message as a routine without code.
                Symbol* name = intern_name(text.c_str(), 0, INTERN_FOLD | INTERN_LOOKUP_ONLY, MSG_ERROR);
                RoutineHeader* routine = nullptr;
                if (name != nullptr) {
                    routine = static_cast<RoutineHeader*>(dictionary_find_symbol(user_procedures, name));
                    // A function is tried only when no procedure of that name has code. When both
                    // exist, the procedure is the one saved.
                    if (!has_code(routine)) routine = static_cast<RoutineHeader*>(dictionary_find_symbol(user_functions, name));
                }
                if (!has_code(routine)) {
                    raise_message(MC_NOTHING_TO_SAVE, MSG_CONTINUE, text.c_str());
                    continue;
                }
                write_routine(routine);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The record loop of a restore
// ---------------------------------------------------------------------------
void restore_dispatch() {
    // One record per turn, until the end record or an unfinished one. Errors are not handled here:
    // they unwind to run_restore, which calls this function again with the stream at the next
    // record.
    for (;;) {
        const int64_t start = save_position();
        // Remembered before the check for an interrupt, so that variables_from can begin its list
        // with the record that was about to be read.
        save_operation.record_start = start;
        stop_if_interrupted();
        // Cleared before the header is read. If that fails, run_restore must not find the offset
        // left by the record before.
        save_operation.next_record = 0;
        const SaveRecordHeader header = save_read_record_header();
        if (header.type == SAVE_RECORD_END) return;
        // A provisional header means that writing stopped within this record. What came before it
        // has been restored and is kept; the message does not end the operation as an error.
        if (header.type == SAVE_RECORD_UNFINISHED) {
            raise_message(MC_SAVE_FILE_TRUNCATED, MSG_CONTINUE, operation_file_name);
            return;
        }
        // Records follow one another: a next offset that does not lead forward
        // past the header is damage, and nothing after it can be trusted.
        if (header.next_offset < start + SAVE_RECORD_HEADER_BYTES) {
            // Reading the header has already stored the damaged offset. It is cleared again so
            // that run_restore does not seek to it and gives up instead.
            save_operation.next_record = 0;
            raise_save_file_corrupt();
        }
        // From here on next_record holds a checked offset, so an error raised by a reader, or for
        // an unknown type, can be followed by a restart at the next record.
        switch (header.type) {
        case SAVE_RECORD_COMMON_BLOCK: read_common_block(); break;
        case SAVE_RECORD_VARIABLE: read_variable(); break;
        case SAVE_RECORD_SYSTEM_VARIABLE: read_system_variable_record(); break;
        case SAVE_RECORD_NEVER_WRITTEN:
            raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "a save record of a kind that is never written");
            break;
        case SAVE_RECORD_TIMESTAMP: read_timestamp(); break;
        case SAVE_RECORD_REFUSED: raise_message(MC_SAVE_RECORD_REFUSED, MSG_ERROR); break;
        case SAVE_RECORD_ROUTINE: {
            RoutineHeader* routine = save_read_routine();
            restored(KIND_ROUTINE, routine ? symbol_text(routine->name) : "");
            break;
        }
        case SAVE_RECORD_VERSION: read_version(); break;
        case SAVE_RECORD_HEAP_INDEX: read_heap_index(); break;
        case SAVE_RECORD_HEAP_VARIABLE: read_heap_variable(); break;
        default: raise_save_file_corrupt();
        }
        // The position comes from the header and not from where the reader stopped, so a body that
        // was not read to its end does not put the next header out of step.
        save_set_position(header.next_offset);
    }
}

// ---------------------------------------------------------------------------
// The common body
// ---------------------------------------------------------------------------
void save_restore(int32_t argc, VariableRecord** argv, const char* keywords, int32_t mode, int32_t rethrow) {
    // Paired with the release further down, which comes before the closing messages are raised.
    cleanup_stack(CLEANUP_PUSH_MARK);
    // Never empty, so that data() gives a usable address even when there are no arguments.
    std::vector<VariableRecord*> positional(static_cast<size_t>(argc > 0 ? argc : 1), nullptr);
    ArgumentRecord record = {argc, argv, keywords, save_restore_keywords, positional.data(), mode};
    const int32_t count = process_arguments(&record);
    // Copied at once: the keyword targets are shared by every call.
    int32_t selection = mode == SAVE_MODE_SAVE ? selection_keyword : 0;
    const int32_t verbose_level = verbose_present ? verbose_keyword : 0;
    std::string file_name =
        file_name_present ? descriptor_string(file_name_keyword) : std::string();
    if (mode == SAVE_MODE_SAVE) {
        // ROUTINES changes what the arguments mean, so it cannot be joined with another selection;
        // the second mask finds any bit besides it.
        if ((selection & SAVE_ROUTINES) && (selection & ~SAVE_ROUTINES))
            raise_message(MC_CONFLICTING_KEYWORDS, MSG_ERROR);
        // A bare SAVE stands for all variables. With COMM alone and no arguments the selection is
        // not 0, and only the common blocks are written.
        if (count == 0 && selection == 0) selection = SAVE_ALL_VARIABLES;
    } else if (count > 0) {
        // In a restore the positional argument is the file name and takes precedence over
        // FILENAME. In a save the positional arguments are what is to be saved.
        file_name = scalar_string(positional[0]);
    }
    if (file_name.empty()) file_name = DEFAULT_SAVE_FILE;
    // A name the unit layer cannot hold is refused as it refuses it: a cut
    // name would be another file.
    if (file_name.size() > static_cast<size_t>(FILE_NAME_SIZE - 1))
        raise_message(MC_INVALID_FILE_NAME, MSG_ERROR,
                      ("a name of " + std::to_string(file_name.size()) + " characters").c_str());

    // Ids and marks of an earlier operation would make this one believe that heap variables or
    // structure definitions are in its file already.
    if (saved_heap_ids) dictionary_clear(saved_heap_ids);
    reset_name_cache(0);
    clear_structure_save_marks();

    // The unit. A save rewrites its target whole: a regular file through a
    // part file that takes its place only once the whole file is written, so
    // that a save that fails or is interrupted leaves the file as it was.
    VariableRecord unit_variable{};
    VariableRecord name_variable{};
    name_variable.type = TYPE_STRING;
    // Refers to the characters of file_name without copying them, so that string must stay
    // unchanged while the record is in use.
    name_variable.value.string = {static_cast<uint16_t>(file_name.size()), 0, file_name.data()};
    VariableRecord* unit_variables[1] = {&unit_variable};
    VariableRecord* open_variables[2] = {&unit_variable, &name_variable};
    // Stores the number it picked into unit_variable. From here on, each way out has to free it
    // again.
    unit_allocate_numbers(1, unit_variables);
    const int32_t unit = unit_variable.value.int32_value;
    const uint32_t open_flags = OPEN_BINARY | OPEN_WHOLE_VALUES | OPEN_XDR;
    FileReplacement replacement;
    if (mode == SAVE_MODE_SAVE) {
        // The replacement works on the normalized name, while the unit is opened with the name as
        // the user gave it.
        char normal[FILE_NAME_SIZE];
        std::snprintf(normal, sizeof normal, "%s", file_name.c_str());
        normalize_file_name(normal, static_cast<int32_t>(open_flags));
        if (const int error = replacement_begin(normal, &replacement)) {
            // Freed before the message, because raising it leaves the function. errno is set after
            // that, since freeing could change it.
            unit_free_numbers(1, unit_variables);
            errno = error;
            raise_message(MC_UNIT_OPEN_FAILED, MSG_ERROR | MSG_SYSTEM_ERROR, unit, file_name.c_str());
        }
    }
    try {
        // A stream here is the part file opened by replacement_begin. Without one, as in a
        // restore, the unit layer opens the file by its name.
        if (replacement.stream != nullptr) {
            FILE* stream = replacement.stream;
            // Cleared before the call, so that if opening the unit fails, replacement_abandon does
            // not deal with a stream that has been handed over.
            replacement.stream = nullptr;   // the unit's from here on
            unit_open_stream(MSG_ERROR, unit, stream, file_name.c_str(), UNIT_ACCESS_WRITE, open_flags);
        } else {
            unit_open(MSG_ERROR, open_variables, nullptr, mode == SAVE_MODE_SAVE ? UNIT_ACCESS_WRITE : UNIT_ACCESS_READ,
                      open_flags, 2);
        }
    } catch (UnwindSignal&) {
        replacement_abandon(&replacement);
        unit_free_numbers(1, unit_variables);
        throw;
    }

    // The state of a save or restore that is already running is kept and put back at the end, so
    // that one operation can take place within another.
    const XdrSaveStream previous_stream = save_stream;
    const SaveOperation previous_operation = save_operation;
    char previous_name[FILE_NAME_SIZE];
    std::memcpy(previous_name, operation_file_name, sizeof previous_name);
    unit_file_name(unit, operation_file_name);
    save_stream = {unit, mode == SAVE_MODE_SAVE ? 1 : 0};
    save_operation = SaveOperation{};
    save_operation.mode = mode;
    save_operation.unit = unit;
    save_operation.verbose = verbose_level;
    // save_bytes_left measures against this size, and with it the checks on counts read from the
    // file. A save has no use for it.
    save_operation.file_size = mode == SAVE_MODE_RESTORE ? unit_file_size(unit) : 0;

    // Kept for later and not raised on the spot, so that the unit is closed and the earlier state
    // is back before the message leaves the function.
    int32_t header_message = 0;
    bool failed = false;
    UnwindSignal failure{0};
    std::string not_restored;
    try {
        if (mode == SAVE_MODE_SAVE) {
            save_put_int(static_cast<int32_t>(SAVE_FILE_HEADER_WORD));
            RecoveryScope scope("save");
            save_records(count, positional.data(), selection);
            save_write_end_record();
        } else {
            u_int word = 0;
            // A file too short to hold even the first word is reported as no save file.
            if (!xdr_u_int(save_xdr_stream(), &word)) header_message = MC_NOT_SAVE_FILE;
            else header_message = header_word_message(word);
            if (header_message == 0) {
                if (verbose_level > 0) raise_message(MC_SAVE_FILE_KIND, MSG_INFO, KIND_SAVE_FILE);
                run_restore(unit);
            }
        }
    } catch (UnwindSignal& signal) {
        failed = true;
        // Copied so that closing, replacing and restoring the state can be done first. It is
        // thrown again at the very end, if at all.
        failure = signal;
        // The list has to be made now, while the unit is open and save_stream still belongs to
        // this operation.
        if (mode == SAVE_MODE_RESTORE && save_operation.interrupted)
            not_restored = variables_from(save_operation.record_start);
    }
    // Taken out before save_operation is overwritten with the earlier state.
    const bool interrupted = save_operation.interrupted;

    // Needs the mapping that the next line clears.
    if (mode == SAVE_MODE_RESTORE) settle_restored_heap();
    if (saved_heap_ids) dictionary_clear(saved_heap_ids);
    try {
        // Closing writes what the stream still holds: a failure there is the
        // save's failure too.
        unit_free_numbers(1, unit_variables);
    } catch (UnwindSignal& signal) {
        // The first failure is the one reported; a further one from closing is only a consequence
        // of it or of less interest.
        if (!failed) {
            failed = true;
            failure = signal;
        }
    }
    int32_t replace_errno = 0;
    if (mode == SAVE_MODE_SAVE) {
        // The part file takes the target's place only after the unit was closed without failure.
        // The error code is kept, because the messages below may change errno.
        if (!failed) replace_errno = replacement_commit(&replacement);
        else replacement_abandon(&replacement);
    }
    save_stream = previous_stream;
    save_operation = previous_operation;
    char failed_name[FILE_NAME_SIZE];
    // The name is needed for the messages below, and the next line gives the shared buffer back to
    // the earlier operation.
    std::memcpy(failed_name, operation_file_name, sizeof failed_name);
    std::memcpy(operation_file_name, previous_name, sizeof previous_name);
    cleanup_stack(CLEANUP_RELEASE_MARK);

    if (header_message != 0) raise_message_dynamic(header_message, MSG_ERROR, failed_name);
    // What became of the file, after a failure of the writing itself (a
    // refused argument is its own message).
    const bool write_failed = failed && (failure.flags & MSG_ACTION_MASK) == MSG_IO_ERROR;
    // The text depends on how the target was written: one rewritten in place that existed before
    // now holds an unfinished file, one replaced through a part file is unchanged, and one that
    // did not exist was not created.
    if (mode == SAVE_MODE_SAVE && (interrupted || write_failed || replace_errno != 0)) {
        const std::string state = replacement.kind == REPLACE_IN_PLACE && replacement.existed
                                      ? " holds an unfinished save file."
                                  : replacement.existed ? " is left as it was."
                                                        : " was not written.";
        const std::string text = std::string(interrupted ? "SAVE was interrupted: " : "SAVE did not finish: ") +
                                 failed_name + state;
        raise_message(MC_TEXT_ONLY, MSG_CONTINUE, text.c_str());
    }
    if (interrupted && mode == SAVE_MODE_RESTORE) {
        const std::string text = "RESTORE was interrupted: " +
                                 (not_restored.empty() ? std::string("the rest of the file was not restored.")
                                                       : "not restored: " + not_restored + ".");
        raise_message(MC_TEXT_ONLY, MSG_CONTINUE, text.c_str());
    }
    // The data was written, but the part file could not take its place. This is raised as an I/O
    // error although no exception was caught before.
    if (replace_errno != 0) {
        errno = replace_errno;
        raise_message(MC_WRITE_ERROR, MSG_IO_ERROR | MSG_SYSTEM_ERROR, unit, failed_name);
    }
    // An interrupt is no error: the running code stops at its next statement.
    if (interrupted) return;
    // With rethrow 0 the errors of records end here, while other kinds of unwinding go on to the
    // caller regardless.
    if (failed && (rethrow || !is_record_error(failure))) throw failure;
}

VariableRecord* save_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    save_restore(argc, argv, keywords, SAVE_MODE_SAVE, 1);
    return nullptr;
}

VariableRecord* restore_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    save_restore(argc, argv, keywords, SAVE_MODE_RESTORE, 1);
    return nullptr;
}

// Restores by a plain path for callers outside the language, passing the path as the single
// positional argument. A null path does nothing.
void restore_save_file_by_path(const char* path) {
    if (path == nullptr) return;
    VariableRecord name{};
    name.type = TYPE_STRING;
    // The length is limited before it is narrowed to 16 bits. A path of 65546 characters would
    // otherwise wrap round to a length of 10 and name a different file.
    name.value.string = {static_cast<uint16_t>(std::min<size_t>(std::strlen(path), 0xfffe)), 0,
                         const_cast<char*>(path)};
    VariableRecord* arguments[1] = {&name};
    // The last argument, 0, makes a failed record or file error end quietly here; the two builtins
    // pass 1 and let it through.
    save_restore(1, arguments, nullptr, SAVE_MODE_RESTORE, 0);
}

namespace {

// RESTORE takes at most one argument, its file name, and SAVE up to 63, each a variable or the
// name of a routine.
const BuiltinEntry save_restore_entries[] = {
    {restore_builtin, "RESTORE", 0, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {save_builtin, "SAVE", 0, 63, BUILTIN_ACCEPTS_KEYWORDS, 0},
};

}  // namespace

// The count is worked out from the array, so a new entry needs no change here.
const BuiltinTable save_restore_builtin_procedures = {save_restore_entries,
                                                      static_cast<int32_t>(sizeof save_restore_entries /
                                                                           sizeof save_restore_entries[0])};
