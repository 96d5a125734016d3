// The hook table: everything the core needs from its host (reading a line or
// a key, the bell, window events, source positions, command history, the exit
// confirmation, fatal messages) goes through these 25 slots. Each slot has an
// exported setter that returns its previous content; the core reaches every
// callback slot through a caller that supplies a default when it is empty.
#pragma once

#include <cstdint>

#include "include/types.h"

enum HookSlot : int32_t {
    HOOK_EXTERNAL_0 = 0,
    HOOK_SHOW_POSITION = 1,
    HOOK_CONFIRM_EXIT = 2,
    HOOK_READ_KEY = 3,
    HOOK_EXTERNAL_4 = 4,
    HOOK_SETTING_5 = 5,
    HOOK_BELL = 6,
    HOOK_LIST_FUNCTION_KEYS = 7,
    HOOK_READ_LINE = 8,
    HOOK_BEFORE_CONSOLE_OUTPUT = 9,
    HOOK_PRINT_HISTORY = 10,
    HOOK_HISTORY_ARRAY = 11,
    HOOK_HELP_OPEN_FAILED = 12,
    HOOK_ADD_HISTORY = 13,
    HOOK_DEFINE_FUNCTION_KEY = 14,
    HOOK_FATAL_MESSAGE = 15,
    HOOK_BREAKPOINT_CHANGED = 16,
    HOOK_COMPILE_ERROR_POSITION = 17,
    HOOK_UNIT_TRANSFER = 18,
    HOOK_SETTING_19 = 19,
    HOOK_SETTING_20 = 20,
    HOOK_SETTING_21 = 21,
    HOOK_SETTING_22 = 22,
    HOOK_PUMP_EVENTS = 23,
    HOOK_EXTERNAL_24 = 24,
};
constexpr int32_t HOOK_SLOT_COUNT = 25;

// Callback signatures, one per callback slot.
typedef void (*HookExternal0)();
typedef void (*HookShowPosition)(const char* file, int32_t line, const char* routine);
typedef int32_t (*HookConfirmExit)(int32_t argument);
typedef int32_t (*HookReadKey)(int32_t wait);
typedef void (*HookExternal4)();
typedef void (*HookBell)();
// The information builtin's argument count, argument vector and keyword list.
typedef void (*HookListFunctionKeys)(int32_t argc, VariableRecord** argv, const char* keywords);
// Returns 0 at end of input, 1 when a line was stored in the input-line
// record, 2 when a widget event is waiting.
typedef int32_t (*HookReadLine)(int32_t redeliver, int32_t idle);
typedef void (*HookBeforeConsoleOutput)();
typedef void (*HookPrintHistory)();
typedef VariableRecord* (*HookHistoryArray)();
typedef void (*HookHelpOpenFailed)();
typedef void (*HookAddHistory)(const StringDescriptor* line);
// The function-key builtin's arguments (key, text, mode), passed unchanged.
typedef void (*HookDefineFunctionKey)(int32_t argc, VariableRecord** argv, const char* keywords);
typedef void (*HookFatalMessage)(const char* text);
typedef void (*HookBreakpointChanged)(const char* file, int32_t line, int32_t set);
typedef void (*HookCompileErrorPosition)(const char* file, int32_t line, const char* routine,
                                         int32_t column);
typedef void (*HookUnitTransfer)(int32_t after);
typedef void (*HookPumpEvents)(int32_t mode);
typedef void (*HookExternal24)(intptr_t first, intptr_t second, intptr_t third);

// One word per slot, in slot order; all start empty.
struct HookTable {
    HookExternal0 external_0;                       // 0
    HookShowPosition show_position;                 // 1
    HookConfirmExit confirm_exit;                   // 2
    HookReadKey read_key;                           // 3
    HookExternal4 external_4;                       // 4
    intptr_t setting_5;                             // 5
    HookBell bell;                                  // 6
    HookListFunctionKeys list_function_keys;        // 7
    HookReadLine read_line;                         // 8
    HookBeforeConsoleOutput before_console_output;  // 9
    HookPrintHistory print_history;                 // 10
    HookHistoryArray history_array;                 // 11
    HookHelpOpenFailed help_open_failed;            // 12
    HookAddHistory add_history;                     // 13
    HookDefineFunctionKey define_function_key;      // 14
    HookFatalMessage fatal_message;                 // 15
    HookBreakpointChanged breakpoint_changed;       // 16
    HookCompileErrorPosition compile_error_position;// 17
    HookUnitTransfer unit_transfer;                 // 18
    intptr_t setting_19;                            // 19
    intptr_t setting_20;                            // 20
    intptr_t setting_21;                            // 21
    intptr_t setting_22;                            // 22
    HookPumpEvents pump_events;                     // 23
    HookExternal24 external_24;                     // 24
};
static_assert(sizeof(HookTable) == HOOK_SLOT_COUNT * sizeof(void*));

extern HookTable hook_table;

// Setters: store the new content, return the previous one.
extern "C" {
HookExternal0 set_hook_external_0(HookExternal0 callback);
HookShowPosition set_hook_show_position(HookShowPosition callback);
HookConfirmExit set_hook_confirm_exit(HookConfirmExit callback);
HookReadKey set_hook_read_key(HookReadKey callback);
HookExternal4 set_hook_external_4(HookExternal4 callback);
intptr_t set_hook_setting_5(intptr_t value);
HookBell set_hook_bell(HookBell callback);
HookListFunctionKeys set_hook_list_function_keys(HookListFunctionKeys callback);
HookReadLine set_hook_read_line(HookReadLine callback);
HookBeforeConsoleOutput set_hook_before_console_output(HookBeforeConsoleOutput callback);
HookPrintHistory set_hook_print_history(HookPrintHistory callback);
HookHistoryArray set_hook_history_array(HookHistoryArray callback);
HookHelpOpenFailed set_hook_help_open_failed(HookHelpOpenFailed callback);
HookAddHistory set_hook_add_history(HookAddHistory callback);
HookDefineFunctionKey set_hook_define_function_key(HookDefineFunctionKey callback);
HookFatalMessage set_hook_fatal_message(HookFatalMessage callback);
HookBreakpointChanged set_hook_breakpoint_changed(HookBreakpointChanged callback);
HookCompileErrorPosition set_hook_compile_error_position(HookCompileErrorPosition callback);
HookUnitTransfer set_hook_unit_transfer(HookUnitTransfer callback);
intptr_t set_hook_setting_19(intptr_t value);
intptr_t set_hook_setting_20(intptr_t value);
intptr_t set_hook_setting_21(intptr_t value);
intptr_t set_hook_setting_22(intptr_t value);
HookPumpEvents set_hook_pump_events(HookPumpEvents callback);
HookExternal24 set_hook_external_24(HookExternal24 callback);

// Exported callers of the three external slots.
void hook_external_0();
void hook_external_4();
void hook_external_24(intptr_t first, intptr_t second, intptr_t third);
}

// Callers: call the slot when set; otherwise return the default (1 for the
// exit confirmation, 0 for the key and line readers, null for the history
// array) or do nothing.
void hook_show_position(const char* file, int32_t line, const char* routine);
int32_t hook_confirm_exit(int32_t argument);
int32_t hook_read_key(int32_t wait);
void hook_bell();
void hook_list_function_keys(int32_t argc, VariableRecord** argv, const char* keywords);
int32_t hook_read_line(int32_t redeliver, int32_t idle);
void hook_before_console_output();
void hook_print_history();
VariableRecord* hook_history_array();
void hook_help_open_failed();
void hook_add_history(const StringDescriptor* line);
void hook_define_function_key(int32_t argc, VariableRecord** argv, const char* keywords);
void hook_fatal_message(const char* text);
void hook_breakpoint_changed(const char* file, int32_t line, int32_t set);
void hook_compile_error_position(const char* file, int32_t line, const char* routine,
                                 int32_t column);
void hook_unit_transfer(int32_t after);
void hook_pump_events(int32_t mode);

bool has_hook_bell();
bool has_hook_show_position();
bool has_hook_compile_error_position();
