// The hook table, its setters and its callers.
#include "include/hook_table.h"

// Holds one table of replaceable callbacks and integer settings through which a host program plugs
// into the runtime. The setters store a value in a slot and hand back the one it displaces, and
// the hook callers forward their arguments to whatever the slot holds at that moment. An empty
// slot is normal: its caller then does nothing or returns a fixed fallback. The table starts out
// zeroed, so the callers work before any setter has run. Access takes no lock.
HookTable hook_table = {};

namespace {
// The old value is read before the store, so a host can chain to it or put it back later. Setting
// A in an empty slot returns null, setting B then returns A, and passing A again returns B and
// restores A. T is deduced from both arguments, so a setter whose type differs from its slot's
// does not compile.
template <typename T> T exchange_slot(T& slot, T value) {
    T previous = slot;
    slot = value;
    return previous;
}
}  // namespace

extern "C" {
// Passing null empties the slot again, which brings back the fallback of its caller.
HookExternal0 set_hook_external_0(HookExternal0 c) { return exchange_slot(hook_table.external_0, c); }
HookShowPosition set_hook_show_position(HookShowPosition c) { return exchange_slot(hook_table.show_position, c); }
HookConfirmExit set_hook_confirm_exit(HookConfirmExit c) { return exchange_slot(hook_table.confirm_exit, c); }
HookReadKey set_hook_read_key(HookReadKey c) { return exchange_slot(hook_table.read_key, c); }
HookExternal4 set_hook_external_4(HookExternal4 c) { return exchange_slot(hook_table.external_4, c); }
// A setting is a plain integer kept in the same table. It is stored unchecked, and the first call
// returns 0 from the zeroed table.
intptr_t set_hook_setting_5(intptr_t v) { return exchange_slot(hook_table.setting_5, v); }
HookBell set_hook_bell(HookBell c) { return exchange_slot(hook_table.bell, c); }
HookListFunctionKeys set_hook_list_function_keys(HookListFunctionKeys c) {
    return exchange_slot(hook_table.list_function_keys, c);
}
HookReadLine set_hook_read_line(HookReadLine c) { return exchange_slot(hook_table.read_line, c); }
HookBeforeConsoleOutput set_hook_before_console_output(HookBeforeConsoleOutput c) {
    return exchange_slot(hook_table.before_console_output, c);
}
HookPrintHistory set_hook_print_history(HookPrintHistory c) { return exchange_slot(hook_table.print_history, c); }
HookHistoryArray set_hook_history_array(HookHistoryArray c) { return exchange_slot(hook_table.history_array, c); }
HookHelpOpenFailed set_hook_help_open_failed(HookHelpOpenFailed c) {
    return exchange_slot(hook_table.help_open_failed, c);
}
HookAddHistory set_hook_add_history(HookAddHistory c) { return exchange_slot(hook_table.add_history, c); }
HookDefineFunctionKey set_hook_define_function_key(HookDefineFunctionKey c) {
    return exchange_slot(hook_table.define_function_key, c);
}
HookFatalMessage set_hook_fatal_message(HookFatalMessage c) { return exchange_slot(hook_table.fatal_message, c); }
HookBreakpointChanged set_hook_breakpoint_changed(HookBreakpointChanged c) {
    return exchange_slot(hook_table.breakpoint_changed, c);
}
HookCompileErrorPosition set_hook_compile_error_position(HookCompileErrorPosition c) {
    return exchange_slot(hook_table.compile_error_position, c);
}
HookUnitTransfer set_hook_unit_transfer(HookUnitTransfer c) { return exchange_slot(hook_table.unit_transfer, c); }
intptr_t set_hook_setting_19(intptr_t v) { return exchange_slot(hook_table.setting_19, v); }
intptr_t set_hook_setting_20(intptr_t v) { return exchange_slot(hook_table.setting_20, v); }
intptr_t set_hook_setting_21(intptr_t v) { return exchange_slot(hook_table.setting_21, v); }
intptr_t set_hook_setting_22(intptr_t v) { return exchange_slot(hook_table.setting_22, v); }
HookPumpEvents set_hook_pump_events(HookPumpEvents c) { return exchange_slot(hook_table.pump_events, c); }
HookExternal24 set_hook_external_24(HookExternal24 c) { return exchange_slot(hook_table.external_24, c); }

// Has C linkage like the setters, so its name is unmangled and it cannot be overloaded on its
// parameters.
void hook_external_0() {
    if (hook_table.external_0) hook_table.external_0();
}
void hook_external_4() {
    if (hook_table.external_4) hook_table.external_4();
}
void hook_external_24(intptr_t first, intptr_t second, intptr_t third) {
    if (hook_table.external_24) hook_table.external_24(first, second, third);
}
}

void hook_show_position(const char* file, int32_t line, const char* routine) {
    if (hook_table.show_position) hook_table.show_position(file, line, routine);
}
// Without a hook the answer is 1, whereas the other integer callers fall back to 0.
int32_t hook_confirm_exit(int32_t argument) {
    return hook_table.confirm_exit ? hook_table.confirm_exit(argument) : 1;
}
// An empty slot gives 0 at once, even when wait is set. A hook that itself returns 0 looks the
// same to the caller.
int32_t hook_read_key(int32_t wait) {
    return hook_table.read_key ? hook_table.read_key(wait) : 0;
}
void hook_bell() {
    if (hook_table.bell) hook_table.bell();
}
// The arguments go through unchecked, so with no hook even unsuitable ones pass silently.
void hook_list_function_keys(int32_t argc, VariableRecord** argv, const char* keywords) {
    if (hook_table.list_function_keys) hook_table.list_function_keys(argc, argv, keywords);
}
int32_t hook_read_line(int32_t redeliver, int32_t idle) {
    return hook_table.read_line ? hook_table.read_line(redeliver, idle) : 0;
}
void hook_before_console_output() {
    if (hook_table.before_console_output) hook_table.before_console_output();
}
void hook_print_history() {
    if (hook_table.print_history) hook_table.print_history();
}
// Callers must be ready for null, the result when no hook is set. A hook's record is passed on as
// it is, without a copy.
VariableRecord* hook_history_array() {
    return hook_table.history_array ? hook_table.history_array() : nullptr;
}
void hook_help_open_failed() {
    if (hook_table.help_open_failed) hook_table.help_open_failed();
}
// Only the pointer is handed on; the text is not copied here.
void hook_add_history(const StringDescriptor* line) {
    if (hook_table.add_history) hook_table.add_history(line);
}
void hook_define_function_key(int32_t argc, VariableRecord** argv, const char* keywords) {
    if (hook_table.define_function_key) hook_table.define_function_key(argc, argv, keywords);
}
// Control comes back to the caller when the slot is empty or the hook returns, as nothing here
// ends the program.
void hook_fatal_message(const char* text) {
    if (hook_table.fatal_message) hook_table.fatal_message(text);
}
void hook_breakpoint_changed(const char* file, int32_t line, int32_t set) {
    if (hook_table.breakpoint_changed) hook_table.breakpoint_changed(file, line, set);
}
void hook_compile_error_position(const char* file, int32_t line, const char* routine, int32_t column) {
    if (hook_table.compile_error_position) hook_table.compile_error_position(file, line, routine, column);
}
void hook_unit_transfer(int32_t after) {
    if (hook_table.unit_transfer) hook_table.unit_transfer(after);
}
// Returns immediately when no hook is set, so a loop calling it gets no pause from here.
void hook_pump_events(int32_t mode) {
    if (hook_table.pump_events) hook_table.pump_events(mode);
}

// The void callers give no sign of whether a hook ran, so these tests let code choose another
// course beforehand. The answer holds only until the slot is next set.
bool has_hook_bell() { return hook_table.bell != nullptr; }
bool has_hook_show_position() { return hook_table.show_position != nullptr; }
bool has_hook_compile_error_position() { return hook_table.compile_error_position != nullptr; }
