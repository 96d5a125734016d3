// Recovery points: where an unwinding message lands.
//
// A recovery point is a C++ try scope. Its owner publishes a RecoveryPoint
// record in current_recovery_point on entry (RecoveryScope does it) and
// restores the previous one on every way out. Whoever unwinds throws one
// UnwindSignal carrying the whole flags word; the owner catches it, switches
// on the low 16 bits, and handles it or rethrows.
#pragma once

#include <cstdint>

struct RecoveryPoint {
    RecoveryPoint* previous;   // the one published before this one
    const char* owner;         // who owns it (for diagnostics)
};

// The one exception type that crosses function boundaries in the engine.
struct UnwindSignal {
    int32_t flags;   // the whole message flags word, or the executor's values 5 and 6
};

extern RecoveryPoint* current_recovery_point;

// Unwinds to the innermost recovery point with the given flags word.
[[noreturn]] void unwind_to_recovery_point(int32_t flags);

// Publishes a recovery point for the lifetime of the scope.
class RecoveryScope {
public:
    // The published address outlives nothing: the destructor takes it back.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
    explicit RecoveryScope(const char* owner) {
        point_.previous = current_recovery_point;
        point_.owner = owner;
        current_recovery_point = &point_;
    }
#pragma GCC diagnostic pop
    ~RecoveryScope() { restore(); }
    // Restores the previous recovery point early (the destructor then does nothing).
    void restore() {
        if (active_) {
            current_recovery_point = point_.previous;
            active_ = false;
        }
    }
    // Publishes this scope's point again (after restore()).
    void republish() {
        if (!active_) {
            point_.previous = current_recovery_point;
            current_recovery_point = &point_;
            active_ = true;
        }
    }
    RecoveryPoint* point() { return &point_; }
    RecoveryScope(const RecoveryScope&) = delete;
    RecoveryScope& operator=(const RecoveryScope&) = delete;

private:
    RecoveryPoint point_{};
    bool active_ = true;
};
