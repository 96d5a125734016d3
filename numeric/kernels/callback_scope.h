// The user function a numeric builtin calls back: its call record is the
// current one for the lifetime of the scope, and the previous record is
// put back however the scope ends (an error in the user function unwinding
// through the kernel included), so that nested builtins and later calls
// never see a record that no longer exists.
#pragma once

#include "include/builtin_api.h"

class CallbackScope {
public:
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
    explicit CallbackScope(CallRecord* record) : previous_(current_callback_record) {
        current_callback_record = record;
    }
#pragma GCC diagnostic pop
    ~CallbackScope() { current_callback_record = previous_; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    CallRecord* previous_;
};
