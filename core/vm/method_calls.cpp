// Calls of methods from native code: a builtin or user method run with
// the object first, the creation and destruction methods of objects, and
// method calls by name.
#include "core/vm/method_calls.h"

#include <cstring>
#include <vector>

#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "core/runtime/heap.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/objects.h"
#include "core/runtime/routine_records.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/frames.h"
#include "include/scope_guard.h"

namespace {

// The object-reference scalar that stands for the object itself.
VariableRecord self_reference(HeapId id) {
    VariableRecord self{};
    self.type = TYPE_OBJECT;
    // Not flagged temporary, because the record lives on the native stack and not in the pool of
    // temporaries. Whoever passes its address must keep it alive until the call returns.
    self.flags = VAR_CONSTANT;
    self.value.heap_id = id;
    return self;
}

// The number of leading positional entries of a keyword-name list.
int32_t leading_positional(int32_t count, const char* keywords) {
    // Without a keyword list all the arguments are positional.
    if (keywords == nullptr) return count;
    int32_t positional = 0;
    const char* name = keywords;
    // A positional entry is an empty name, that is, a lone terminator. For count 3 and the bytes
    // 0, 0, "KEY", 0 the result is 2. Testing count first keeps the scan from reading past a list
    // that holds no keyword at all.
    while (positional < count && name[0] == '\0') {
        ++positional;
        ++name;
    }
    return positional;
}

// Frees an object entry unless it is gone already (its own method may
// have destroyed it).
void free_object_entry(HeapId id, HeapEntry* entry, HeapEntry** slot) {
    // The entry is looked up again by id, because the pointer may be stale after the method has
    // run.
    HeapEntry* live = heap_find(id);
    if (live == nullptr) return;
    // The slot is passed on only while it still points at this entry, as the chain may have
    // changed in the meantime.
    if (slot != nullptr && *slot == entry && live == entry) heap_free_entry(id, slot, 0);
    else heap_free_entry(id, nullptr, 0);
}

Symbol* fixed_or_interned(FixedName which) {
    Symbol* symbol = fixed_name(which);
    return symbol ? symbol : intern_name(fixed_name_texts[which], 0, INTERN_KEEP_TEXT, MSG_ERROR);
}

}  // namespace

void run_structure_definer(RoutineHeader* routine) {
    CallRecord record{};
    record.is_function = 0;
    record.argument_count = 0;
    record.name = routine->name;
    record.routine = routine;
    call_user_routine(&record);
}

// ---------------------------------------------------------------------------
// Calling a method
// ---------------------------------------------------------------------------

VariableRecord* run_method(void* routine, bool native, bool is_function, int32_t count,
                           VariableRecord** arguments, const char* keywords) {
    if (native) {
        auto* entry = static_cast<const BuiltinEntry*>(routine);
        // Methods can call one another, so the outer builtin is put back when this one ends; the
        // guard does so on an unwinding error too.
        const BuiltinEntry* saved = current_builtin;
        current_builtin = entry;
        ScopeGuard restore_builtin([&] { current_builtin = saved; });
        if (keywords != nullptr && !(entry->flags & BUILTIN_ACCEPTS_KEYWORDS))
            raise_message(MC_KEYWORDS_NOT_ACCEPTED, MSG_ERROR);
        // Keyword arguments do not count towards the limits, but the object does, as it comes
        // first. With count 3 and one keyword, 2 is checked against min_args and max_args, while
        // the builtin itself still receives 3.
        int32_t positional = leading_positional(count, keywords);
        if (positional < entry->min_args || positional > entry->max_args)
            raise_message(MC_BUILTIN_ARGUMENT_COUNT, MSG_ERROR, entry->name ? entry->name : "?");
        return entry->entry(count, arguments, keywords);
    }
    auto* header = static_cast<RoutineHeader*>(routine);
    CallRecord record{};
    record.is_function = is_function ? 1 : 0;
    // The record holds the count in eight bits, so callers must stay within 255 arguments, the
    // object included.
    record.argument_count = static_cast<uint8_t>(count);
    record.name = header->name;
    record.routine = header;
    record.arguments = arguments;
    record.keywords = keywords;
    // Starts as null so that a function which sets no result gives null, which value_is_true takes
    // as false.
    record.result = nullptr;
    call_user_routine(&record);
    return is_function ? record.result : nullptr;
}

int32_t value_is_true(VariableRecord* variable) {
    if (variable == nullptr) return 0;
    int32_t truth = 0;
    if (!(variable->flags & VAR_ARRAY)) {
        const VariableValue& v = variable->value;
        switch (variable->type) {
        // Integers are true when odd: 3 is true, 2 is false.
        case TYPE_BYTE: truth = v.byte_value & 1; break;
        case TYPE_INT16: truth = v.int16_value & 1; break;
        case TYPE_INT32: truth = v.int32_value & 1; break;
        case TYPE_FLOAT:
        case TYPE_COMPLEX: {
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            // Masking off the sign bit makes -0.0 false like 0.0, while a NaN is true. Four bytes
            // are read, so a complex value is judged by its first component alone.
            truth = (bits & 0x7fffffffu) != 0;
            break;
        }
        case TYPE_DOUBLE:
        case TYPE_DOUBLE_COMPLEX: {
            uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            truth = (bits & 0x7fffffffffffffffull) != 0;
            break;
        }
        case TYPE_STRING: truth = v.string.length != 0; break;
        default: truth = 0; break;
        }
    }
    // Released last, since v refers to storage inside the variable. The caller must not use the
    // record afterwards.
    release_if_temporary(variable);
    return truth;
}

int32_t call_lifecycle_method(int32_t argc, VariableRecord** argv, const char* keywords,
                              HeapEntry* entry, HeapEntry** slot, bool is_creation) {
    // Copied now because the method may free the entry, after which entry->id could not be read.
    const HeapId id = entry->id;
    ClassRecord* klass = class_of_entry(entry);
    const uint8_t flag = is_creation ? CLASS_NO_CREATION_METHOD : CLASS_NO_DESTRUCTION_METHOD;
    bool caught = false;
    UnwindSignal signal{0};
    // An object whose class has no creation method lives.
    bool may_live = true;
    {
        RecoveryScope scope("lifecycle method");
        try {
            int32_t native = 0;
            void* routine = nullptr;
            if (klass != nullptr)
                routine = find_method(klass, fixed_or_interned(is_creation ? FIXED_INIT : FIXED_CLEANUP),
                                      is_creation, &native, nullptr);
            if (routine == nullptr) {
                // Records on the class that the search found nothing; the flag is cleared again
                // below once a method turns up.
                if (klass != nullptr) klass->flags |= flag;
            } else {
                // A method defined after the class was found without one is
                // called all the same.
                klass->flags &= static_cast<uint8_t>(~flag);
                // destroy_object passes argc 0 and a null argv, yet the object still needs its
                // place, so the count is at least 1.
                int32_t count = argc < 1 ? 1 : argc;
                std::vector<VariableRecord*> arguments(static_cast<size_t>(count));
                VariableRecord self = self_reference(id);
                arguments[0] = &self;
                // argv[0] is skipped: argc already counts the object's place here, unlike in
                // call_method_by_name. The keyword list therefore needs no extra entry in front.
                for (int32_t i = 1; i < argc; ++i) arguments[i] = argv[i];
                VariableRecord* result =
                    run_method(routine, native, is_creation, count, arguments.data(), argc < 1 ? nullptr : keywords);
                if (is_creation) may_live = value_is_true(result) != 0;
                else release_if_temporary(result);
            }
        } catch (UnwindSignal& s) {
            caught = true;
            // The signal is kept and thrown again further down, so that the recovery scope closes
            // and the object is freed first.
            signal = s;
            may_live = false;
        }
    }
    // Destruction frees the entry even when its method failed; creation frees it when the method
    // returned false or failed.
    if (!is_creation || !may_live) free_object_entry(id, entry, slot);
    if (caught) throw signal;
    return is_creation ? (may_live ? 1 : 0) : 1;
}

void destroy_object(HeapId id) {
    HeapEntry* entry = heap_find(id);
    if (entry == nullptr || !(entry->flags & HEAP_OBJECT) || (entry->flags & HEAP_DESTROYING)) return;
    // Set before the method runs, so that a method destroying its own object returns at the test
    // above instead of recursing.
    entry->flags |= HEAP_DESTROYING;
    call_lifecycle_method(0, nullptr, nullptr, entry, nullptr, 0);
}

// ---------------------------------------------------------------------------
// Method calls by name
// ---------------------------------------------------------------------------
VariableRecord* call_method_by_name(int32_t argc, VariableRecord** argv, const char* keywords,
                                    HeapEntry* entry, const char* name, int32_t is_function) {
    if (entry == nullptr || name == nullptr || name[0] == '\0') return nullptr;
    ClassRecord* klass = class_of_entry(entry);
    if (klass == nullptr) return nullptr;
    Symbol* method = intern_name(name, 0, INTERN_FOLD, MSG_ERROR);
    int32_t native = 0;
    void* routine = find_method(klass, method, is_function, &native, nullptr);
    if (routine == nullptr) return nullptr;

    // argc leaves the object out here, so two arguments make a count of 3.
    int32_t count = argc + 1;
    std::vector<VariableRecord*> arguments(static_cast<size_t>(count));
    VariableRecord self{};
    self.type = TYPE_OBJECT;
    self.flags = VAR_CONSTANT;
    self.value.heap_id = entry->id;
    arguments[0] = &self;
    for (int32_t i = 0; i < argc; ++i) arguments[i + 1] = argv[i];
    // The object is one more positional argument in front of the keyword list.
    std::vector<char> names;
    if (keywords != nullptr) {
        names.push_back('\0');
        const char* p = keywords;
        // The list must hold argc names, empty ones included. For argc 2 the bytes 0, "KEY", 0
        // become 0, 0, "KEY", 0, and leading_positional then finds 2 positional arguments out of
        // 3.
        for (int32_t i = 0; i < argc; ++i) {
            size_t length = std::strlen(p);
            names.insert(names.end(), p, p + length + 1);
            p += length + 1;
        }
    }
    const char* call_keywords = keywords ? names.data() : nullptr;

    // Opened after self, arguments and names, so these outlive the scope and the call that uses
    // them.
    RecoveryScope scope("method call by name");
    try {
        VariableRecord* result = run_method(routine, native, is_function, count, arguments.data(), call_keywords);
        return is_function ? result : nullptr;
    } catch (UnwindSignal&) {
        // The signal stops here, whereas call_lifecycle_method passes it on. A procedure returns
        // null on success as well, so its caller cannot tell the two apart.
        return nullptr;
    }
}
