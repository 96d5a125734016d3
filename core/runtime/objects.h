// Object classes and methods: class records with their superclass names and
// method caches, object creation with the creation method, destruction with
// the destruction method, the class-membership test and the class listing.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

struct Dictionary;
struct HeapEntry;

enum ClassFlags : uint8_t {
    CLASS_NO_CREATION_METHOD = 0x01,     // a lookup of the creation method found none
    CLASS_NO_DESTRUCTION_METHOD = 0x02,  // the same for the destruction method
};

struct ClassRecord {
    Symbol* name;                  // upper case
    uint8_t flags;                 // ClassFlags
    Dictionary* function_methods;  // method name Symbol -> MethodEntry
    Dictionary* procedure_methods;
    int32_t superclass_count;
    Symbol** superclass_names;     // in declaration order (entries null until filled)
};

enum MethodEntryFlags : uint32_t {
    METHOD_BUILTIN = 0x1,   // routine is a BuiltinEntry, else a RoutineHeader
};

struct MethodEntry {
    uint32_t flags;   // MethodEntryFlags
    void* routine;
};

// ---------------------------------------------------------------------------
// Classes and methods
// ---------------------------------------------------------------------------
ClassRecord* find_or_create_class(Symbol* name, int32_t count, Symbol** superclasses,
                                  int32_t create);
MethodEntry* add_method(int32_t is_function, Symbol* name, uint32_t flags, void* routine,
                        ClassRecord* klass);
// The named definition (defined on demand, MC_STRUCTURE_UNDEFINED when it cannot be); it gets
// a class record with no superclasses when it has none.
StructureDefinition* class_of_structure(Symbol* name);
// The class of an object entry's value, or null.
ClassRecord* class_of_entry(const HeapEntry* entry);

// Creation: 1 when the object may live, 0 when it was freed. Destruction:
// always 1, the entry freed. slot: the chain slot pointing at the entry, or null.
int32_t call_lifecycle_method(int32_t argc, VariableRecord** argv, const char* keywords,
                              HeapEntry* entry, HeapEntry** slot, bool is_creation);
// The truth of a creation method's result (a temporary is released).
int32_t value_is_true(VariableRecord* variable);

int32_t class_isa(ClassRecord* klass, const char* name, int32_t length, bool fold,
                  int32_t action);
int32_t class_is_or_inherits(ClassRecord* klass, Symbol* name);
int32_t class_inherits_from(ClassRecord* klass, Symbol* name);

// Destroys the live object of that id (nothing for 0, a stale id or an
// object whose destruction is under way).
void destroy_object(HeapId id);

// Calls a builtin (native) or user method with the arguments, the object
// first; a builtin is checked against its keywords and argument counts.
// The result of a function, nullptr for a procedure.
VariableRecord* run_method(void* routine, int32_t native, int32_t is_function, int32_t count,
                           VariableRecord** arguments, const char* keywords);

// A method of the class has just been compiled: the memory that a class has
// no creation or destruction method no longer holds.
void class_method_compiled(Symbol* routine_name);

// ---------------------------------------------------------------------------
// Listings
// ---------------------------------------------------------------------------
void describe_objects(int32_t argc, VariableRecord** argv);
void describe_class(ClassRecord* klass);

// Fills the method-resolution services of the call frames (called by heap_initialise).
void objects_initialise();
