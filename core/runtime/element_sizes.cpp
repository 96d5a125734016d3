/*
 * Gives the byte size of one element, indexed by type code.
 */
#include "include/types.h"

const int32_t type_element_sizes[TYPE_COUNT] = {
    0, 1, 2, 4, 4, 8, 8, static_cast<int32_t>(sizeof(StringDescriptor)), 0, 16, 4, 4,
};
