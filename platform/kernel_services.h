// Group K of the headless window system: the kernel services the front end
// asks for, on the real Linux services: module file names and version
// texts, dynamic libraries (dlopen), the process command line, profile
// files (INI files of sections and key=value lines, written through at
// once, each write replacing the file whole so that a reader never sees half
// of one), file attributes and copies.
#pragma once

#include <cstdint>
#include <string>

enum ModuleKind : int32_t { MODULE_LIBRARY = 0, MODULE_EXECUTABLE = 1 };
// The full file name of the engine library or of the running program
// (a name set by set_module_file_name comes first).
std::string module_file_name(ModuleKind which);
void set_module_file_name(ModuleKind which, const char* path);
// The text of a version entry of a module file: empty (Linux files carry
// no version resource) unless one was set.
std::string module_version_text(const char* file, const char* entry);
void set_module_version_text(const char* text);

// Dynamic libraries: a module handle (non-zero) or 0.
uintptr_t load_library(const char* path);
int32_t free_library(uintptr_t module);
void* get_proc_address(uintptr_t module, const char* name);
// Modules loaded and not yet freed (references counted per load).
int32_t loaded_library_references(uintptr_t module);

// The process command line (the program's arguments joined by spaces,
// unless set).
std::string process_command_line();
void set_process_command_line(const char* text);

// The last error of a failing kernel service (errno values).
int32_t get_last_error();

// Profile files. A missing file, section or key reads as the default.
std::string profile_get_string(const char* section, const char* key, const char* fallback, const char* path);
int32_t profile_get_int(const char* section, const char* key, int32_t fallback, const char* path);
// Writes (or with a null value removes) the key; 0 when the file cannot be
// written (a read-only file among them). All nulls: flush, always 1.
int32_t profile_write_string(const char* section, const char* key, const char* value, const char* path);
int32_t profile_flush(const char* path);

int32_t file_exists(const char* path);
// Makes the file writable by its owner (the "normal" attributes).
int32_t set_file_normal(const char* path);
int32_t set_file_read_only(const char* path);
// 0 when the target exists and overwrite is 0, or on failure.
int32_t copy_file(const char* from, const char* to, int32_t overwrite);
