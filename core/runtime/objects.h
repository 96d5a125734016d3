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
                                  bool create);
MethodEntry* add_method(bool is_function, Symbol* name, uint32_t flags, void* routine,
                        ClassRecord* klass);
// The named definition (defined on demand, MC_STRUCTURE_UNDEFINED when it cannot be); it gets
// a class record with no superclasses when it has none.
StructureDefinition* class_of_structure(Symbol* name);
// The class of an object entry's value, or null.
ClassRecord* class_of_entry(const HeapEntry* entry);


int32_t class_isa(ClassRecord* klass, const char* name, int32_t length, bool fold,
                  int32_t action);
int32_t class_is_or_inherits(ClassRecord* klass, Symbol* name);
int32_t class_inherits_from(ClassRecord* klass, Symbol* name);


// A method of the class has just been compiled: the memory that a class has
// no creation or destruction method no longer holds.
void class_method_compiled(Symbol* routine_name);

// ---------------------------------------------------------------------------
// Listings
// ---------------------------------------------------------------------------
void describe_objects(int32_t argc, VariableRecord** argv);
void describe_class(ClassRecord* klass);

// ---------------------------------------------------------------------------
// Method resolution (the call frames' find_method uses these)
// ---------------------------------------------------------------------------
// The class of an object reference's heap value (messages MC_MUST_BE_OBJECT,
// MC_MUST_BE_STRUCTURE, MC_NOT_A_CLASS as method calls need them).
ClassRecord* object_class_of(VariableRecord* object);
// The class of that name, or null.
ClassRecord* class_named(Symbol* name);
// Looks the method up in the class's method cache; null on a miss.
void* class_cached_method(ClassRecord* klass, Symbol* name, bool is_function, int32_t* native);
// Enters a method in the class's method cache.
void class_cache_method(ClassRecord* klass, Symbol* name, bool is_function, void* routine,
                        bool native);
// Superclass i of the class (null past the last; a record without name or
// methods stands for a superclass that has no class of its own).
ClassRecord* class_superclass(ClassRecord* klass, int32_t index);
