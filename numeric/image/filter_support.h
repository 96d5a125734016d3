// Services shared by the image filters: the temporaries a filter holds
// while it works, and the argument checks they have in common.
#pragma once

#include <cmath>
#include <cstdint>

#include "include/builtin_api.h"
#include "include/message_codes.h"
#include "include/types.h"

// Owns temporaries (results, converted copies, scratch blocks) until they are
// handed on: whatever is still held when the holder goes out of scope, on a
// normal return or while a message unwinds, is released.
class FilterTemporaries {
public:
    FilterTemporaries() = default;
    ~FilterTemporaries() {
        for (int32_t i = count_ - 1; i >= 0; --i)
            if (held_[i] != nullptr) release_temporary(held_[i]);
    }
    FilterTemporaries(const FilterTemporaries&) = delete;
    FilterTemporaries& operator=(const FilterTemporaries&) = delete;

    // Holds a temporary (anything else is ignored); returns it.
    VariableRecord* hold(VariableRecord* v) {
        if (v == nullptr || !is_temporary(v)) return v;
        if (count_ == CAPACITY) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "filter temporaries are full");
        held_[count_++] = v;
        return v;
    }
    // Stops holding it; returns it.
    VariableRecord* keep(VariableRecord* v) {
        for (int32_t i = 0; i < count_; ++i)
            if (held_[i] == v) held_[i] = nullptr;
        return v;
    }
    // A scratch block of count elements of size bytes, held.
    void* scratch(int64_t count, int32_t size) {
        if (count < 1) count = 1;
        if (count * size > INT32_MAX) raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "scratch memory");
        VariableRecord* t = hold(new_temporary());
        t->type = TYPE_BYTE;
        int32_t n = static_cast<int32_t>(count);
        return create_array(1, &n, t, size)->data;
    }

private:
    static constexpr int32_t CAPACITY = 8;
    VariableRecord* held_[CAPACITY] = {};
    int32_t count_ = 0;
};

// The checks of a numeric array argument, in order: file-associated values
// and the types refused as numbers go to check_variable_usable; a scalar is
// MC_MUST_BE_ARRAY; a string array MC_STRING_REFUSED.
inline void require_numeric_array(VariableRecord* v) {
    if (v->type >= TYPE_COUNT) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "bad type code");
    if ((v->flags & VAR_FILE_ASSOCIATED) || numeric_refusal_codes[v->type] != 0) check_variable_usable(v);
    if (!is_array(v)) raise_error_var(MC_MUST_BE_ARRAY, v, MSG_ERROR);
    if (v->type == TYPE_STRING) raise_error_var(MC_STRING_REFUSED, v, MSG_ERROR);
}

inline bool part_is_finite(float x) { return std::isfinite(x); }
inline bool part_is_finite(double x) { return std::isfinite(x); }
