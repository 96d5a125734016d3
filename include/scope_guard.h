// ScopeGuard: clean-up that runs however a scope ends, on return and when an
// UnwindSignal passes through it, so that it is written once:
//
//     VariableRecord* converted = convert_to_type(argument, TYPE_DOUBLE);
//     ScopeGuard release([&] { release_if_temporary(converted, argument); });
//     ... work that may raise ...
//
// dismiss() cancels the clean-up (the value moved on). On a normal exit the
// clean-up may itself raise a message; while an UnwindSignal is passing, an
// unwind raised by the clean-up is dropped so that the first one goes on.
#pragma once

#include <exception>
#include <utility>

#include "include/recovery_point.h"

template <typename Cleanup>
class ScopeGuard {
public:
    explicit ScopeGuard(Cleanup cleanup)
        : cleanup_(std::move(cleanup)), exceptions_(std::uncaught_exceptions()) {}
    ~ScopeGuard() noexcept(false) {
        if (!active_) return;
        if (std::uncaught_exceptions() > exceptions_) {
            try {
                cleanup_();
            } catch (UnwindSignal&) {
            }
        } else {
            cleanup_();
        }
    }
    void dismiss() { active_ = false; }

    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    Cleanup cleanup_;
    int exceptions_;
    bool active_ = true;
};
