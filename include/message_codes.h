// Message codes, actions and flags, and the entry points that raise messages.
//
// Every code is listed once in message_catalogue.def as
//     MESSAGE(code, NAME, "printf text")
// which gives the MC_ enumerator, the text of the runtime table and the
// compile-time format check of every raise_message call site.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "include/types.h"

enum MessageCode : int32_t {
#define MESSAGE(code, name, text) name = code,
#include "include/message_catalogue.def"
#undef MESSAGE
};

constexpr int32_t MESSAGE_CODE_COUNT = 692;   // codes 0 .. -691

// The format of each code, known at compile time so that the compiler checks
// the arguments of every call site against it.
template <int32_t Code> struct MessageFormat;   // no text: not a catalogued code
#define MESSAGE(code, name, text) \
    template <> struct MessageFormat<code> { static constexpr char format[] = text; };
#include "include/message_catalogue.def"
#undef MESSAGE

// Message actions (low 16 bits of the flags word).
enum MessageAction : int32_t {
    MSG_CONTINUE = 0,   // print and return
    MSG_EXIT = 1,       // print, then end the interpreter
    MSG_ERROR = 2,      // print (unless caught) and unwind
    MSG_IO_ERROR = 3,   // as MSG_ERROR, not printed under an I/O error target
    MSG_INFO = 4,       // informational
};
constexpr int32_t MSG_ACTION_MASK = 0xffff;

// Message flags (above the action).
enum MessageFlagBits : int32_t {
    MSG_NO_PRINT = 0x10000,
    MSG_PAGED = 0x20000,
    MSG_NO_PREFIX = 0x40000,
    MSG_QUIET_OK = 0x80000,
    MSG_NO_TRACEBACK = 0x100000,
    MSG_BELL = 0x200000,
    MSG_SYSTEM_ERROR = 0x400000,
    MSG_NOT_TERMINAL = 0x800000,
};

// An action combined with flags is a plain flags word.
constexpr int32_t operator|(MessageAction action, MessageFlagBits flag) {
    return static_cast<int32_t>(action) | static_cast<int32_t>(flag);
}
constexpr int32_t operator|(MessageFlagBits flag, MessageAction action) {
    return static_cast<int32_t>(action) | static_cast<int32_t>(flag);
}

// ---------------------------------------------------------------------------
// Entry points. The checked forms are macros so that the code's own text is
// the format the compiler checks; a code computed at run time goes through
// the _dynamic forms, which cannot be checked.
// ---------------------------------------------------------------------------
int32_t raise_message_checked(int32_t code, int32_t flags, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int32_t raise_message_errno_checked(int32_t code, int32_t system_error, int32_t flags,
                                    const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int32_t raise_compile_error_checked(int32_t code, int32_t flags, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#define raise_message(code, flags, ...) \
    raise_message_checked((code), (flags), MessageFormat<(code)>::format, ##__VA_ARGS__)
#define raise_message_errno(code, system_error, flags, ...)                          \
    raise_message_errno_checked((code), (system_error), (flags),                     \
                                MessageFormat<(code)>::format, ##__VA_ARGS__)
#define raise_compile_error(code, flags, ...) \
    raise_compile_error_checked((code), (flags), MessageFormat<(code)>::format, ##__VA_ARGS__)

// The no-return form: raises the message and unwinds, whatever the action
// in flags (an action that would return, such as MSG_CONTINUE, prints the
// message and then unwinds as MSG_ERROR). Use it wherever the code after the
// raise must not run.
[[noreturn]] void raise_error_checked(int32_t code, int32_t flags, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
#define raise_error(code, flags, ...) \
    raise_error_checked((code), (flags), MessageFormat<(code)>::format, ##__VA_ARGS__)

// Unchecked forms for codes known only at run time.
int32_t raise_message_dynamic(int32_t code, int32_t flags, ...);
int32_t raise_compile_error_dynamic(int32_t code, int32_t flags, ...);

// The one argument is the display name of the variable; the code's text
// takes exactly one %s.
int32_t raise_message_var(int32_t code, const VariableRecord* variable, int32_t flags);
// The same, never returning (as raise_error).
[[noreturn]] void raise_error_var(int32_t code, const VariableRecord* variable, int32_t flags);

// The common body: code, handler index, value count and values, flags, arguments.
int32_t message_core(int32_t code, int32_t handler, int32_t value_count, const int32_t* values,
                     int32_t flags, va_list arguments);

// Text of a code in 0 .. -691 (codes outside give the text of MC_INVALID_CODE).
const char* message_text(int32_t code);
