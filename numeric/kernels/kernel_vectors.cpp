// Scratch blocks of the kernel vectors and matrices, and the kernel error.
#include "numeric/kernels/kernel_vectors.h"

#include <cstdint>

#include "include/builtin_api.h"
#include "include/message_codes.h"

// Routes kernel failures into the message system and backs kernel storage with temporaries,
// handing out data and owner separately.
void kernel_error(const char* text) {
    raise_error(MC_KERNEL_ERROR, MSG_ERROR, text);
}

void* kernel_scratch(int64_t count, int32_t size, VariableRecord** owner) {
    *owner = nullptr;
    if (count < 1) count = 1;
    // Dividing keeps the check itself from overflowing: at size 8, counts above 268435455 are
    // refused before the narrowing cast.
    if (count > INT32_MAX / size) raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "kernel work space");
    return scratch_array(owner, static_cast<int32_t>(count), size);
}

void kernel_scratch_release(VariableRecord* owner) {
    if (owner != nullptr) release_temporary(owner);
}
