// Small services of the numeric kernel builtins: a holder that releases
// the temporaries a builtin made when a message unwinds through it, and the
// common argument refusals.
#pragma once

#include <cstdint>

#include "include/builtin_api.h"
#include "include/message_codes.h"
#include "include/types.h"

// Owns temporaries until they are handed on: every temporary still held when
// the holder goes out of scope is released. A result is taken back with
// keep() before it is returned.
class KernelTemporaries {
public:
    KernelTemporaries() = default;
    ~KernelTemporaries() {
        for (int32_t i = count_ - 1; i >= 0; --i)
            if (held_[i] != nullptr) release_temporary(held_[i]);
    }
    KernelTemporaries(const KernelTemporaries&) = delete;
    KernelTemporaries& operator=(const KernelTemporaries&) = delete;

    // Holds the temporary (a named variable or null is ignored); returns it.
    VariableRecord* hold(VariableRecord* v) {
        if (v == nullptr || !is_temporary(v)) return v;
        for (int32_t i = 0; i < count_; ++i)
            if (held_[i] == v) return v;
        if (count_ == CAPACITY) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "temporary guard is full");
        held_[count_++] = v;
        return v;
    }
    // Stops holding it (it is returned or has moved on); returns it.
    VariableRecord* keep(VariableRecord* v) {
        for (int32_t i = 0; i < count_; ++i)
            if (held_[i] == v) held_[i] = nullptr;
        return v;
    }
    // Releases it now when it is held.
    void release(VariableRecord* v) {
        for (int32_t i = 0; i < count_; ++i)
            if (held_[i] == v) {
                held_[i] = nullptr;
                release_temporary(v);
                return;
            }
    }
    // A fresh temporary, held.
    VariableRecord* fresh() { return hold(new_temporary()); }
    // A scratch block of count elements of size bytes, held; its data.
    void* scratch(int64_t count, int32_t size) {
        if (count < 1) count = 1;
        if (count * size > INT32_MAX)
            raise_message(MC_ALLOCATION_FAILED, MSG_ERROR, "scratch memory");
        VariableRecord* t = fresh();
        t->type = TYPE_BYTE;
        int32_t n = static_cast<int32_t>(count);
        return create_array(1, &n, t, size)->data;
    }

private:
    static constexpr int32_t CAPACITY = 16;
    VariableRecord* held_[CAPACITY] = {};
    int32_t count_ = 0;
};

// MC_MUST_BE_ARRAY unless the value is an array.
inline void require_kernel_array(VariableRecord* v) {
    if (!is_array(v)) raise_message_var(MC_MUST_BE_ARRAY, v, MSG_ERROR);
}

// The refusals of a value used as numbers: file-associated values and the
// types numeric operations refuse; strings are MC_STRING_REFUSED.
inline void require_kernel_numbers(VariableRecord* v) {
    if (v->type >= TYPE_COUNT) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "bad type code");
    if ((v->flags & VAR_FILE_ASSOCIATED) || numeric_refusal_codes[v->type] != 0) check_variable_usable(v);
    if (v->type == TYPE_STRING) raise_message_var(MC_STRING_REFUSED, v, MSG_ERROR);
}

