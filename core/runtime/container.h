// The container class: an ordered list of object references written
// natively, whose methods are builtins named CLASS::METHOD; and the call of
// any object's method by name from native code.
#pragma once

#include <cstdint>

#include "include/types.h"

struct HeapEntry;

constexpr const char* CONTAINER_CLASS_NAME = "CONTAINER";
constexpr const char* CONTAINER_LINK_NAME = "CONTAINER_LINK";
constexpr const char* CONTAINER_BASE_TAG = "CONTAINER_BASE";

// The fields the methods use; they follow the container's first field.
struct ContainerFields {
    int32_t init_flag;
    HeapId first_link;
    HeapId last_link;
    int32_t count;
};

// One link: the value of a pointer heap variable.
struct ContainerLink {
    HeapId next;
    HeapId element;
};

// The fields of a container object's value (any class that inherits it).
ContainerFields* container_fields_of(VariableRecord* object_value);

void container_reset(ContainerFields* fields);
HeapId container_insert(ContainerFields* fields, HeapId object, int32_t position);
HeapId container_remove_at(ContainerFields* fields, int32_t position);
// The link data a link id designates, or null when the link is missing.
ContainerLink* container_link_at(HeapId id);
// Frees the pointer heap variable of a link.
void container_free_link(HeapId id);
// As container_remove_at; *found tells whether a link was removed.
HeapId container_take_at(ContainerFields* fields, int32_t position, bool* found);
void container_remove_object(ContainerFields* fields, HeapId object);
HeapId container_object_at(ContainerFields* fields, int32_t position);
int32_t container_contains(ContainerFields* fields, HeapId object);


// Defines the container's structures (called by heap_initialise).
void container_initialise();
