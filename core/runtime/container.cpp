// The container class: an ordered list of object references kept in links,
// one pointer heap variable per link; and method calls by name.
#include "core/runtime/container.h"

#include <cstring>
#include <vector>

#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "core/runtime/conversion.h"
#include "core/runtime/heap.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/objects.h"
#include "core/runtime/structure_values.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/runtime/frame_chain.h"
#include "core/runtime/routine_records.h"

namespace {

// The container structure: an unused first field of 8 bytes, then the
// fields the methods use. Links and elements are typed as references so
// that every walk over heap references (the collector, save and restore)
// follows them.
const FieldSpec container_fields[] = {
    {CONTAINER_BASE_TAG, nullptr, TYPE_DOUBLE, 0},
    {"INIT_FLAG", nullptr, TYPE_INT32, 0},
    {"FIRST_LINK", nullptr, TYPE_POINTER, 0},
    {"LAST_LINK", nullptr, TYPE_POINTER, 0},
    {"COUNT", nullptr, TYPE_INT32, 0},
    {nullptr, nullptr, 0, 0},
};
// The data of a link is accessed through ContainerLink, so the order and types of these fields
// must agree with that struct.
const FieldSpec link_fields[] = {
    {"NEXT", nullptr, TYPE_POINTER, 0},
    {"ELEMENT", nullptr, TYPE_OBJECT, 0},
    {nullptr, nullptr, 0, 0},
};
constexpr int32_t BASE_FIELD_BYTES = 8;

StructureDefinition* link_definition = nullptr;

// Defines both structures (a named structure that exists is returned as it is).
void define_container_structures() {
    StructureDefinition* container = define_structure(CONTAINER_CLASS_NAME, container_fields);
    // The class is attached only when the structure has none yet, so running this again keeps an
    // existing class record.
    if (container != nullptr && container->class_record == nullptr && container->name != nullptr)
        container->class_record = find_or_create_class(container->name, 0, nullptr, 1);
    link_definition = define_structure(CONTAINER_LINK_NAME, link_fields);
}

StructureDefinition* container_link_definition() {
    // Lets an insertion work even before container_initialise has run.
    if (link_definition == nullptr) define_container_structures();
    return link_definition;
}

// The link data a link id designates, or null when the link is missing.
ContainerLink* link_at(HeapId id) {
    if (id == 0) return nullptr;
    HeapEntry* entry = heap_find(id);
    // A link is accepted only if its id still names a pointer heap variable holding a structure
    // with data. Anything else gives null, which the walks below take as a break in the chain.
    if (entry == nullptr || !(entry->flags & HEAP_POINTER)) return nullptr;
    const VariableRecord& value = entry->value;
    if (value.type != TYPE_STRUCTURE || !(value.flags & VAR_ARRAY) || value.value.array.descriptor == nullptr)
        return nullptr;
    // Points into the heap variable itself, so writing next or element changes the stored link;
    // the pointer is of no use once the link is freed.
    return static_cast<ContainerLink*>(value.value.array.descriptor->data);
}

void free_link(HeapId id) {
    // An id that no longer names a pointer heap variable is ignored.
    if (HeapEntry* entry = heap_find(id); entry != nullptr && (entry->flags & HEAP_POINTER))
        heap_free_entry(id, nullptr, 0);
}

// Unlinks the link current (at *field, after previous) and frees it;
// returns the element it held.
HeapId unlink(ContainerFields* c, HeapId* field, HeapId previous, HeapId current, ContainerLink* link) {
    *field = link->next;
    // Removing the tail moves last_link back: taking C out of A, B, C leaves it at B, the previous
    // link. With a single link both ends become 0.
    if (current == c->last_link) {
        if (c->count <= 1) {
            c->first_link = 0;
            c->last_link = 0;
        } else {
            c->last_link = previous;
        }
    }
    if (c->count > 0) --c->count;
    // Read before the link is freed, because link points into its storage.
    HeapId element = link->element;
    free_link(current);
    return element;
}

HeapId remove_at(ContainerFields* c, int32_t k, bool* found) {
    *found = false;
    // Valid positions are 0 to count - 1, so an empty container has none.
    if (k < 0 || k >= c->count) raise_message(MC_CONTAINER_POSITION, MSG_ERROR);
    HeapId previous = 0;
    // field is the address of the id that leads to the current link: first_link at the start, then
    // the next field of the link before. Unlinking can thus write through it without treating the
    // head apart. For k = 2 it ends at the next field of the second link.
    HeapId* field = &c->first_link;
    for (int32_t i = 0; i < k; ++i) {
        ContainerLink* link = link_at(*field);
        if (link == nullptr) return 0;
        previous = *field;
        field = &link->next;
    }
    HeapId current = *field;
    ContainerLink* link = link_at(current);
    // A broken chain returns 0 with found still false, which tells it from a link whose element is
    // 0.
    if (link == nullptr) return 0;
    *found = true;
    return unlink(c, field, previous, current, link);
}


}  // namespace

// ---------------------------------------------------------------------------
// The structures
// ---------------------------------------------------------------------------
ContainerFields* container_fields_of(VariableRecord* object_value) {
    // The fields are found by tag, not assumed to start the structure; object_value must therefore
    // contain that tag. The unused first field is then skipped.
    auto* base = static_cast<uint8_t*>(structure_tag_data(object_value, CONTAINER_BASE_TAG, 0, 0, nullptr));
    return reinterpret_cast<ContainerFields*>(base + BASE_FIELD_BYTES);
}

// ---------------------------------------------------------------------------
// Operations on the fields
// ---------------------------------------------------------------------------
void container_reset(ContainerFields* c) {
    // Only forgets the links and frees none, so links still in use elsewhere or to be freed must
    // be dealt with first.
    c->init_flag = 1;
    c->first_link = 0;
    c->last_link = 0;
    c->count = 0;
}

HeapId container_insert(ContainerFields* c, HeapId object, int32_t k) {
    // Unlike removal, k may equal count, which appends.
    if (k < 0 || k > c->count) raise_message(MC_CONTAINER_POSITION, MSG_ERROR);
    VariableRecord* made = nullptr;
    auto* data = static_cast<ContainerLink*>(
        create_structure_variable(container_link_definition(), 0, nullptr, &made, 1));
    data->next = 0;
    data->element = object;
    HeapEntry* entry = heap_new_entry(TYPE_POINTER, made, 1, MSG_ERROR);
    release_temporary(made);
    HeapId id = entry->id;
    // Looked up afresh by id, since made has been released and data pointed into it.
    ContainerLink* link = link_at(id);

    // Also covers a count that disagrees with an empty chain: it restarts at 0 and becomes 1
    // below.
    if (c->count <= 0 || c->first_link == 0) {
        c->first_link = id;
        c->last_link = id;
        c->count = 0;
    } else if (k == c->count) {
        // Appending uses last_link and needs no walk.
        if (ContainerLink* last = link_at(c->last_link)) last->next = id;
        c->last_link = id;
    } else {
        HeapId* field = &c->first_link;
        for (int32_t i = 0; i < k; ++i) {
            ContainerLink* step = link_at(*field);
            if (step == nullptr) break;
            field = &step->next;
        }
        // The new link takes over the rest of the chain before the id leading to it is
        // overwritten. Inserting X at 1 in A, B sets X's next to B, then A's next to X; at 0 it is
        // first_link that changes.
        link->next = *field;
        *field = id;
        // The chain can end before count says so; the new link is then the tail.
        if (link->next == 0) c->last_link = id;
    }
    ++c->count;
    return id;
}

// found separates a removed element of 0 from a chain that broke before position k.
HeapId container_take_at(ContainerFields* c, int32_t k, bool* found) { return remove_at(c, k, found); }

ContainerLink* container_link_at(HeapId id) { return link_at(id); }

// Leaves the neighbours, the ends and the count as they are; a caller walking the chain must read
// next before calling this.
void container_free_link(HeapId id) { free_link(id); }

HeapId container_remove_at(ContainerFields* c, int32_t k) {
    bool found = false;
    return remove_at(c, k, &found);
}

void container_remove_object(ContainerFields* c, HeapId object) {
    HeapId previous = 0;
    HeapId* field = &c->first_link;
    // Bounded by count as well as by the end of the chain, so links that form a loop cannot keep
    // it running.
    for (int32_t steps = 0; steps < c->count && *field != 0; ++steps) {
        HeapId current = *field;
        ContainerLink* link = link_at(current);
        if (link == nullptr) return;
        if (link->element == object) {
            // Only the first match goes; further links to the same object stay. If none matches,
            // nothing changes.
            unlink(c, field, previous, current, link);
            return;
        }
        previous = current;
        field = &link->next;
    }
}

HeapId container_object_at(ContainerFields* c, int32_t k) {
    if (k < 0 || k >= c->count) raise_message(MC_CONTAINER_POSITION, MSG_ERROR);
    HeapId current = c->first_link;
    for (int32_t i = 0; i < k; ++i) {
        ContainerLink* link = link_at(current);
        if (link == nullptr) return 0;
        current = link->next;
    }
    ContainerLink* link = link_at(current);
    // 0 means either a missing link or an element that is itself 0.
    return link ? link->element : 0;
}

int32_t container_contains(ContainerFields* c, HeapId object) {
    HeapId current = c->first_link;
    // Compares ids, not contents, and ends after count links even if the chain runs on. A missing
    // link ends the search as not found.
    for (int32_t steps = 0; steps < c->count && current != 0; ++steps) {
        ContainerLink* link = link_at(current);
        if (link == nullptr) return 0;
        if (link->element == object) return 1;
        current = link->next;
    }
    return 0;
}



void container_initialise() { define_container_structures(); }
