// Object classes and methods: class records, method caches, the creation
// and destruction methods and the class listing.
#include "core/runtime/objects.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "core/runtime/console_output.h"
#include "core/runtime/display_names.h"
#include "core/runtime/heap.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/runtime/structure_values.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/runtime/frame_chain.h"
#include "core/runtime/routine_records.h"

namespace {

// Keeps one record per class name in the classes dictionary, answers inheritance and method-cache
// queries from those records, and prints them as listings. An object leads to its class through
// its structure definition, which remembers the record once it is found. Superclasses are stored
// as names and looked up at each use, so a class can name one that has no record yet. Names are
// compared as Symbol pointers, so callers must pass interned symbols. A method query reads the
// cache of one class only; climbing to the parents is left to the caller, through
// class_superclass.
constexpr const char* CLASS_RECORD_TEXT = "object class";
constexpr const char* METHOD_ENTRY_TEXT = "method entry";
// Superclass chains deeper than this are not followed (classes declared
// in a circle by two constructors must not hang the lookup).
constexpr int32_t INHERITANCE_LIMIT = 64;

// The class of a structure definition, made on demand for a named one.
ClassRecord* class_of_definition(StructureDefinition* definition) {
    if (definition == nullptr) return nullptr;
    // The record is stored in the definition, so the dictionary is searched once per definition.
    // Passing null superclasses means a record that already exists comes back unchanged, without a
    // conflict check. An unnamed structure keeps a null class.
    if (definition->class_record == nullptr && definition->name != nullptr)
        definition->class_record = find_or_create_class(definition->name, 0, nullptr, 1);
    return definition->class_record;
}

// The class of a name: the class record, or the class of the named
// structure when it exists; null otherwise. Nothing is defined.
ClassRecord* class_of_name(Symbol* name) {
    if (name == nullptr || classes == nullptr) return nullptr;
    if (auto* klass = static_cast<ClassRecord*>(dictionary_find_symbol(classes, name))) return klass;
    if (structure_definitions == nullptr) return nullptr;
    auto* definition = static_cast<StructureDefinition*>(dictionary_find_symbol(structure_definitions, name));
    // A definition without tags counts as absent. For one with tags this may insert a new class
    // record, although no structure gets defined.
    return definition != nullptr && definition->tag_count > 0 ? class_of_definition(definition) : nullptr;
}

bool inherits(const ClassRecord* klass, const Symbol* name, int32_t depth) {
    // Depths 0 to 64 are examined and depth 65 answers false, which is what ends the search when A
    // names B and B names A.
    if (klass == nullptr || depth > INHERITANCE_LIMIT) return false;
    // The direct names are all compared before any parent is opened. The comparison needs no class
    // record, so a superclass that is declared but has no record still counts as inherited.
    for (int32_t i = 0; i < klass->superclass_count; ++i)
        if (klass->superclass_names[i] == name) return true;
    for (int32_t i = 0; i < klass->superclass_count; ++i) {
        Symbol* parent = klass->superclass_names[i];
        // A null name belongs to a superclass list that was declared with its count only and is
        // not filled in yet.
        if (parent == nullptr || classes == nullptr) continue;
        auto* parent_class = static_cast<ClassRecord*>(dictionary_find_symbol(classes, parent));
        if (parent_class != nullptr && inherits(parent_class, name, depth + 1)) return true;
    }
    return false;
}



// Empties the flags that say a class has no lifecycle method.
int32_t clear_lifecycle_flags(const void*, void* value, void*) {
    static_cast<ClassRecord*>(value)->flags &=
        static_cast<uint8_t>(~(CLASS_NO_CREATION_METHOD | CLASS_NO_DESTRUCTION_METHOD));
    // A nonzero result keeps the dictionary visit going; the listing visitors below return 0 to
    // stop it.
    return 1;
}

// ---------------------------------------------------------------------------
// Method resolution: the class services of the call frames
// ---------------------------------------------------------------------------

// A class record that stands for a superclass without a class of its own:
// it has no name and no methods, so lookups pass it by.
ClassRecord absent_class = {nullptr, 0, nullptr, nullptr, 0, nullptr};

}  // namespace

ClassRecord* object_class_of(VariableRecord* object) {
    VariableRecord* value = object_deref(object);
    // The heap value must have both the structure type and the structure flag before its
    // array.structure member may be read. The message names the caller's variable, not the heap
    // value behind it.
    if (value->type != TYPE_STRUCTURE || !(value->flags & VAR_STRUCTURE))
        raise_message_var(MC_MUST_BE_STRUCTURE, object, MSG_ERROR);
    StructureDefinition* definition = value->value.array.structure;
    ClassRecord* klass = class_of_definition(definition);
    // This is reached for an unnamed structure, since class_of_definition makes records for named
    // ones only.
    if (klass == nullptr)
        raise_message(MC_NOT_A_CLASS, MSG_ERROR, structure_display_name(definition));
    return klass;
}

ClassRecord* class_named(Symbol* name) { return class_of_name(name); }

// Searches the cache of this class alone. The value behind native is written only on a hit, so
// after a null result the caller must not rely on it.
void* class_cached_method(ClassRecord* klass, Symbol* name, bool is_function, int32_t* native) {
    if (klass == nullptr) return nullptr;
    // Functions and procedures have separate tables, so one class can hold both kinds under the
    // same method name.
    Dictionary* methods = is_function ? klass->function_methods : klass->procedure_methods;
    if (methods == nullptr) return nullptr;
    auto* entry = static_cast<MethodEntry*>(dictionary_find_symbol(methods, name));
    if (entry == nullptr) return nullptr;
    if (native) *native = (entry->flags & METHOD_BUILTIN) ? 1 : 0;
    return entry->routine;
}

void class_cache_method(ClassRecord* klass, Symbol* name, bool is_function, void* routine,
                        bool native) {
    // absent_class is a single record shared by all superclasses that have no class, so no method
    // may be stored for it.
    if (klass == nullptr || klass == &absent_class) return;
    add_method(is_function, name, native ? METHOD_BUILTIN : 0u, routine, klass);
}

ClassRecord* class_superclass(ClassRecord* klass, int32_t index) {
    if (klass == nullptr || index < 0 || index >= klass->superclass_count) return nullptr;
    ClassRecord* parent = class_of_name(klass->superclass_names[index]);
    // Null is kept for an index out of range, so a caller can count upwards until null. With
    // superclasses A, B and C where B has no class, index 1 gives absent_class, index 2 still
    // gives C, and index 3 gives null. A name that is not filled in yet also gives absent_class.
    return parent ? parent : &absent_class;
}



namespace {



}  // namespace

// ---------------------------------------------------------------------------
// Classes and methods
// ---------------------------------------------------------------------------
ClassRecord* find_or_create_class(Symbol* name, int32_t count, Symbol** superclasses, bool create) {
    if (name == nullptr || classes == nullptr) return nullptr;
    auto* klass = static_cast<ClassRecord*>(dictionary_find_symbol(classes, name));
    if (klass != nullptr) {
        // Without a superclass list the call is a plain lookup, and count is not compared with the
        // record.
        if (superclasses == nullptr) return klass;
        // The recorded count stays as it is when the new one differs; the message is raised with
        // MSG_CONTINUE and the names are still compared below.
        if (count != klass->superclass_count)
            raise_compile_error(MC_DEFINITION_CONFLICT, MSG_CONTINUE, name->text);
        for (int32_t i = 0; i < count; ++i) {
            // With recorded names A and null, a call that passes A and B fills the second entry
            // with B. A later call that passes A and C then reports a conflict and leaves B in
            // place.
            if (i < klass->superclass_count && klass->superclass_names[i] == nullptr) {
                // Declared with its count only: the names arrive now.
                klass->superclass_names[i] = superclasses[i];
                continue;
            }
            // The range test comes first, so superclass_names is not read past its end when count
            // is larger than the recorded one.
            if (i >= klass->superclass_count || klass->superclass_names[i] != superclasses[i])
                raise_compile_error(MC_DEFINITION_CONFLICT, MSG_CONTINUE, name->text);
        }
        return klass;
    }
    if (!create) return nullptr;
    klass = static_cast<ClassRecord*>(
        allocate_small(static_cast<int32_t>(sizeof(ClassRecord)), CLASS_RECORD_TEXT, MSG_ERROR));
    char title[300];
    klass->name = name;
    klass->flags = 0;
    // Cutting the name at 200 characters keeps both titles inside the buffer: the longer suffix
    // adds 18 characters and the terminator one, 219 in all.
    std::snprintf(title, sizeof title, "%.200s function methods", name->text);
    klass->function_methods = dictionary_create(title, KEY_SYMBOL, MSG_ERROR);
    std::snprintf(title, sizeof title, "%.200s procedure methods", name->text);
    klass->procedure_methods = dictionary_create(title, KEY_SYMBOL, MSG_ERROR);
    if (count < 0) count = 0;
    klass->superclass_count = count;
    klass->superclass_names = nullptr;
    // A class without superclasses keeps a null array. A count that comes without names gives an
    // array of null entries, which a later call with the names fills in.
    if (count > 0) {
        klass->superclass_names = static_cast<Symbol**>(allocate_small(
            static_cast<int32_t>(sizeof(Symbol*)) * count, CLASS_RECORD_TEXT, MSG_ERROR));
        for (int32_t i = 0; i < count; ++i)
            klass->superclass_names[i] = superclasses ? superclasses[i] : nullptr;
    }
    // The insertion comes last, so a record that is still being built cannot be found through
    // classes.
    dictionary_insert_symbol(classes, name, klass, nullptr, MSG_ERROR);
    return klass;
}

MethodEntry* add_method(bool is_function, Symbol* name, uint32_t flags, void* routine,
                        ClassRecord* klass) {
    if (klass == nullptr || name == nullptr) return nullptr;
    Dictionary* methods = is_function ? klass->function_methods : klass->procedure_methods;
    if (methods == nullptr) return nullptr;
    auto* entry = static_cast<MethodEntry*>(dictionary_find_symbol(methods, name));
    // An existing entry is reused and overwritten below, so a method entered twice keeps one entry
    // with the newest flags and routine, and pointers to that entry stay valid.
    if (entry == nullptr) {
        entry = static_cast<MethodEntry*>(
            allocate_small(static_cast<int32_t>(sizeof(MethodEntry)), METHOD_ENTRY_TEXT, MSG_ERROR));
        dictionary_insert_symbol(methods, name, entry, nullptr, MSG_ERROR);
    }
    entry->flags = flags;
    entry->routine = routine;
    return entry;
}

StructureDefinition* class_of_structure(Symbol* name) {
    StructureDefinition* definition =
        structure_definitions
            ? static_cast<StructureDefinition*>(dictionary_find_symbol(structure_definitions, name))
            : nullptr;
    // A definition that exists but has no tags yet is treated like a missing one, and
    // find_named_structure gets the chance to supply it.
    if (definition == nullptr || definition->tag_count == 0) definition = find_named_structure(name);
    if (definition == nullptr) {
        raise_error(MC_STRUCTURE_UNDEFINED, MSG_ERROR, name ? name->text : "");
    }
    // Called for its side effect: it attaches a class record to a named definition that has none.
    class_of_definition(definition);
    return definition;
}

ClassRecord* class_of_entry(const HeapEntry* entry) {
    // Unlike object_class_of, this answers null for a value that is not a structure and raises no
    // message.
    if (entry == nullptr || entry->value.type != TYPE_STRUCTURE || !(entry->value.flags & VAR_STRUCTURE))
        return nullptr;
    return class_of_definition(entry->value.value.array.structure);
}

void class_method_compiled(Symbol*) {
    // The routine name is not used: the flags of every class are cleared, because a method added
    // to one class can also be reached from the classes that inherit from it.
    if (classes != nullptr) dictionary_visit(classes, nullptr, clear_lifecycle_flags);
}



int32_t class_isa(ClassRecord* klass, const char* name, int32_t length, bool fold, int32_t action) {
    if (klass == nullptr || name == nullptr) return 0;
    // With INTERN_LOOKUP_ONLY the test creates no symbol. A name that was never interned cannot be
    // the name of a class, so a null symbol simply means no.
    Symbol* symbol = intern_name(name, length, (fold ? INTERN_FOLD : 0) | INTERN_LOOKUP_ONLY, action);
    if (symbol == nullptr) return 0;
    return class_is_or_inherits(klass, symbol);
}

int32_t class_is_or_inherits(ClassRecord* klass, Symbol* name) {
    if (klass == nullptr || name == nullptr) return 0;
    // A class counts as itself here. class_inherits_from looks only at the superclasses, so it
    // does not match the class's own name unless the chain leads back to it.
    if (klass->name == name) return 1;
    return class_inherits_from(klass, name);
}

int32_t class_inherits_from(ClassRecord* klass, Symbol* name) {
    return inherits(klass, name, 0) ? 1 : 0;
}



// ---------------------------------------------------------------------------
// Listings
// ---------------------------------------------------------------------------
namespace {

// The ending for "superclass"; plural_s serves "method". Zero takes the plural, as in "0
// superclasses, 1 method".
const char* plural(int32_t n) { return n == 1 ? "" : "es"; }
const char* plural_s(int32_t n) { return n == 1 ? "" : "s"; }

void print_superclass_tree(const ClassRecord* klass, int32_t depth, bool direct) {
    if (klass == nullptr || depth > INHERITANCE_LIMIT) return;
    for (int32_t i = 0; i < klass->superclass_count; ++i) {
        Symbol* name = klass->superclass_names[i];
        if (name == nullptr) continue;
        auto* parent = classes ? static_cast<ClassRecord*>(dictionary_find_symbol(classes, name)) : nullptr;
        // The width argument pads an empty string to make the indent: 4 spaces at depth 0, 8 at
        // depth 2. A superclass without a record is still listed, and the recursion below returns
        // at once on its null parent. One reached by two paths is printed twice.
        print_formatted(OUT_PAGED | OUT_END_LINE, "%*s%s (%s%s)", 4 + 2 * depth, "", name->text,
                        direct ? "direct" : "inherited", parent ? "" : ", no such class");
        if (output_cancelled()) return;
        print_superclass_tree(parent, depth + 1, false);
    }
}

int32_t print_method_line(const void*, void* value, void*) {
    auto* entry = static_cast<MethodEntry*>(value);
    const char* text = "?";
    // The flag decides what the untyped routine pointer refers to, so it must be tested before the
    // cast. The "?" remains when the routine or its name is null.
    if (entry->flags & METHOD_BUILTIN) {
        auto* builtin = static_cast<const BuiltinEntry*>(entry->routine);
        if (builtin && builtin->name) text = builtin->name;
    } else {
        auto* routine = static_cast<RoutineHeader*>(entry->routine);
        if (routine && routine->name) text = routine->name->text;
    }
    print_formatted(OUT_PAGED | OUT_END_LINE, "    %s", text);
    return output_cancelled() ? 0 : 1;
}

int32_t describe_class_visit(const void*, void* value, void*) {
    describe_class(static_cast<ClassRecord*>(value));
    return output_cancelled() ? 0 : 1;
}

// The class named before the "::" of the running method's name, or null.
Symbol* running_method_class() {
    if (current_frame == nullptr || current_frame->routine == nullptr) return nullptr;
    RoutineHeader* routine = current_frame->routine;
    if (!(routine->flags & ROUTINE_METHOD) || routine->name == nullptr) return nullptr;
    const char* separator = std::strstr(routine->name->text, "::");
    if (separator == nullptr) return nullptr;
    // For a method named SHAPE::DRAW the separator lies at offset 5, so the five characters SHAPE
    // are looked up. Null comes back if they were never interned.
    return intern_name(routine->name->text, static_cast<int32_t>(separator - routine->name->text),
                       INTERN_LOOKUP_ONLY, MSG_CONTINUE);
}

}  // namespace

void describe_class(ClassRecord* klass) {
    if (klass == nullptr) return;
    // The counts cover the entries now in the two caches, so a method that has not been entered
    // yet is neither counted nor listed.
    int32_t functions = klass->function_methods ? dictionary_count(klass->function_methods) : 0;
    int32_t procedures = klass->procedure_methods ? dictionary_count(klass->procedure_methods) : 0;
    int32_t methods = functions + procedures;
    print_formatted(OUT_PAGED | OUT_END_LINE, "Class %s: %d superclass%s, %d method%s",
                    klass->name ? klass->name->text : "?", klass->superclass_count,
                    plural(klass->superclass_count), methods, plural_s(methods));
    if (klass->superclass_count > 0) {
        print_formatted(OUT_PAGED | OUT_END_LINE, "  Superclasses:");
        print_superclass_tree(klass, 0, true);
    }
    if (functions > 0) {
        print_formatted(OUT_PAGED | OUT_END_LINE, "  Function methods:");
        dictionary_visit(klass->function_methods, nullptr, print_method_line);
    }
    if (procedures > 0) {
        print_formatted(OUT_PAGED | OUT_END_LINE, "  Procedure methods:");
        dictionary_visit(klass->procedure_methods, nullptr, print_method_line);
    }
}

void describe_objects(int32_t argc, VariableRecord** argv) {
    if (argc <= 0) {
        if (classes != nullptr) dictionary_visit(classes, nullptr, describe_class_visit);
        return;
    }
    // Marks record which objects this call has already described. They are cleared at the start
    // rather than at the end, so they remain set on return.
    heap_clear_marks();
    Symbol* method_class = running_method_class();
    for (int32_t a = 0; a < argc; ++a) {
        VariableRecord* argument = argv[a];
        if (argument->type != TYPE_OBJECT || (argument->flags & VAR_FILE_ASSOCIATED)) {
            print_formatted(OUT_PAGED | OUT_END_LINE, "%s", variable_display_name(argument));
            continue;
        }
        int32_t count = 1;
        const HeapId* ids = &argument->value.heap_id;
        // A scalar reference is handled as a list of one id, so the loop below serves scalars and
        // arrays alike.
        if (argument->flags & VAR_ARRAY) {
            count = argument->value.array.descriptor->element_count;
            ids = static_cast<const HeapId*>(argument->value.array.descriptor->data);
        }
        for (int32_t i = 0; i < count; ++i) {
            if (output_cancelled()) return;
            HeapEntry* entry = heap_find(ids[i]);
            // Skips ids with no heap entry, entries that are not objects, and objects already
            // described. Two array elements with the same id therefore print once.
            if (entry == nullptr || !(entry->flags & HEAP_OBJECT) || (entry->flags & HEAP_MARKED)) continue;
            ClassRecord* klass = class_of_entry(entry);
            describe_class(klass);
            // Instance data is shown only from within a method of the object's class or of one of
            // its superclasses: a SHAPE method sees the data of a CIRCLE that inherits from SHAPE,
            // but a CIRCLE method does not see that of a plain SHAPE. A null klass answers 0, so
            // the structure members read below are known to be valid.
            if (method_class != nullptr && class_is_or_inherits(klass, method_class)) {
                print_formatted(OUT_PAGED | OUT_END_LINE, "  Instance data:");
                StructureDefinition* definition = entry->value.value.array.structure;
                print_structure_definition(definition, entry->value.value.array.descriptor->data, "    ");
            }
            entry->flags |= HEAP_MARKED;
        }
    }
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------
