// The innermost recovery point and the one way of unwinding to it.
#include "include/recovery_point.h"

RecoveryPoint* current_recovery_point = nullptr;

void unwind_to_recovery_point(int32_t flags) {
    throw UnwindSignal{flags};
}
