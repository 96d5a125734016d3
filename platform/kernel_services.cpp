// Kernel services on Linux.
#include "platform/kernel_services.h"

#include "core/runtime/file_replacement.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace {

// Answers the front end's kernel calls with Linux services: dlopen for libraries, /proc for the
// program's name and arguments, stat and chmod for file attributes. Profile files are not cached:
// a read or write loads the whole file with read_lines and looks the entry up through find_section
// and find_key, and a write then puts all the lines back. Values set by a caller live in variables
// here for the whole process; a set module name or command line comes before what the system
// reports. Some failures leave an errno value in last_error, which a later success does not clear.
std::string module_names[2];
std::string version_text;
std::string command_line;
int32_t command_line_set = 0;
int32_t last_error = 0;

std::map<uintptr_t, int32_t>& library_references() {
    // Allocated once and never deleted, so the map can still be used while static objects are
    // destroyed at exit.
    static auto* refs = new std::map<uintptr_t, int32_t>;
    return *refs;
}

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Section and key names compare without regard to case or surrounding blanks.
bool same_name(const std::string& a, const char* b) { return strcasecmp(a.c_str(), trim(b).c_str()) == 0; }

// A file that cannot be opened gives no lines, which the callers treat like an empty file. The CR
// of a CR LF ending is dropped, so lines written back end in LF alone.
std::vector<std::string> read_lines(const char* path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The line index of a section's header, or -1; *end gets the index after
// its last line.
int32_t find_section(const std::vector<std::string>& lines, const char* section, size_t* end) {
    int32_t found = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string t = trim(lines[i]);
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            if (found >= 0) {
                *end = i;
                return found;
            }
            if (same_name(trim(t.substr(1, t.size() - 2)), section)) found = static_cast<int32_t>(i);
        }
    }
    *end = lines.size();
    return found;
}

// Looks at lines from up to but not including to, and the first match wins. Only the first equals
// sign splits, so "path = a=b" has the key path and the value a=b.
int32_t find_key(const std::vector<std::string>& lines, size_t from, size_t to, const char* key, std::string* value) {
    for (size_t i = from; i < to; ++i) {
        const std::string t = trim(lines[i]);
        if (t.empty() || t[0] == ';') continue;
        const size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        if (same_name(trim(t.substr(0, eq)), key)) {
            if (value != nullptr) *value = trim(t.substr(eq + 1));
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

}  // namespace

std::string module_file_name(ModuleKind which) {
    if (!module_names[which].empty()) return module_names[which];
    // Asks for the object that holds this very function, which is the engine library when the code
    // is linked into it. If that fails, the program's path below is used.
    if (which == MODULE_LIBRARY) {
        Dl_info info;
        if (dladdr(reinterpret_cast<void*>(&module_file_name), &info) && info.dli_fname != nullptr) {
            char resolved[4096];
            if (realpath(info.dli_fname, resolved) != nullptr) return resolved;
            return info.dli_fname;
        }
    }
    char path[4096];
    // readlink does not end the path with a zero; the byte held back leaves room for the one added
    // below.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    path[n] = '\0';
    return path;
}

void set_module_file_name(ModuleKind which, const char* path) { module_names[which] = path ? path : ""; }

std::string module_version_text(const char*, const char*) { return version_text; }
void set_module_version_text(const char* text) { version_text = text ? text : ""; }

uintptr_t load_library(const char* path) {
    if (path == nullptr) return 0;
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        last_error = ENOENT;
        return 0;
    }
    // dlopen returns the same handle for a library already loaded, so two loads of one library
    // make the count 2 and need two calls of free_library.
    ++library_references()[reinterpret_cast<uintptr_t>(module)];
    return reinterpret_cast<uintptr_t>(module);
}

int32_t free_library(uintptr_t module) {
    auto it = library_references().find(module);
    // A handle that load_library did not give, or that was freed as often as loaded, never reaches
    // dlclose.
    if (module == 0 || it == library_references().end()) return 0;
    if (--it->second == 0) library_references().erase(it);
    return dlclose(reinterpret_cast<void*>(module)) == 0 ? 1 : 0;
}

void* get_proc_address(uintptr_t module, const char* name) {
    if (module == 0 || name == nullptr) return nullptr;
    return dlsym(reinterpret_cast<void*>(module), name);
}

int32_t loaded_library_references(uintptr_t module) {
    auto it = library_references().find(module);
    return it == library_references().end() ? 0 : it->second;
}

std::string process_command_line() {
    if (command_line_set) return command_line;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    size_t at = all.find('\0');   // the program's own name is not an argument
    // The arguments are separated by zero bytes: prog, a and "b c" become "a b c", without quotes
    // around the blank. The test of at + 1 stops at the zero that ends the last argument.
    while (at != std::string::npos && at + 1 < all.size()) {
        const size_t next = all.find('\0', at + 1);
        if (!text.empty()) text += ' ';
        text += all.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        at = next;
    }
    return text;
}

void set_process_command_line(const char* text) {
    command_line = text ? text : "";
    command_line_set = 1;
}

int32_t get_last_error() { return last_error; }

std::string profile_get_string(const char* section, const char* key, const char* fallback, const char* path) {
    const std::string otherwise = fallback ? fallback : "";
    if (section == nullptr || key == nullptr || path == nullptr) return otherwise;
    const std::vector<std::string> lines = read_lines(path);
    size_t end;
    const int32_t at = find_section(lines, section, &end);
    std::string value;
    // A key that is present with an empty value returns that empty value, not the fallback.
    if (at < 0 || find_key(lines, static_cast<size_t>(at) + 1, end, key, &value) < 0) return otherwise;
    return value;
}

int32_t profile_get_int(const char* section, const char* key, int32_t fallback, const char* path) {
    const std::string text = profile_get_string(section, key, "", path);
    // Here an entry with nothing after the equals sign does give the fallback. A text of 12px
    // reads as 12.
    if (text.empty()) return fallback;
    // Leading digits, as the platform reads them; no digits read as 0.
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

int32_t profile_write_string(const char* section, const char* key, const char* value, const char* path) {
    if (path == nullptr) return 0;
    if (section == nullptr && key == nullptr && value == nullptr) return 1;
    if (section == nullptr || key == nullptr) return 0;
    // Tested first because replacing a file by a renamed part file would not itself need write
    // permission on the old one.
    if (access(path, F_OK) == 0 && access(path, W_OK) != 0) {
        last_error = EACCES;
        return 0;
    }
    std::vector<std::string> lines = read_lines(path);
    size_t end;
    int32_t at = find_section(lines, section, &end);
    if (at < 0) {
        if (value == nullptr) return 1;
        if (!lines.empty() && !trim(lines.back()).empty()) lines.push_back("");
        lines.push_back("[" + trim(section) + "]");
        at = static_cast<int32_t>(lines.size() - 1);
        end = lines.size();
    }
    const int32_t line = find_key(lines, static_cast<size_t>(at) + 1, end, key, nullptr);
    if (value == nullptr) {
        if (line >= 0) lines.erase(lines.begin() + line);
    } else if (line >= 0) {
        lines[static_cast<size_t>(line)] = trim(key) + "=" + value;
    } else {
        // After the section's last key, before any blank lines that end it.
        size_t insert = end;
        while (insert > static_cast<size_t>(at) + 1 && trim(lines[insert - 1]).empty()) --insert;
        // For [A], x=1, a blank line and [B], end is 3 and insert becomes 2: the new key lands
        // between x=1 and the blank line.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert), trim(key) + "=" + value);
    }
    // The whole file is rewritten through a part file beside the real one,
    // so that a write that fails leaves the old settings as they were.
    FileReplacement replacement;
    const int error = replacement_begin(path, &replacement);
    if (error != 0) {
        last_error = error;
        return 0;
    }
    FILE* out = replacement.stream;
    if (replacement.kind == REPLACE_IN_PLACE) {
        out = std::fopen(replacement.real.c_str(), "w");
        if (out == nullptr) {
            last_error = errno;
            return 0;
        }
    }
    int failure = 0;
    for (const std::string& l : lines) {
        if (std::fwrite(l.data(), 1, l.size(), out) != l.size() || std::fputc('\n', out) == EOF) {
            failure = errno != 0 ? errno : EIO;
            break;
        }
    }
    // Buffered data may fail to reach the file only now, so flush and close are both checked; the
    // close runs in any case and the first error is kept.
    if (failure == 0 && std::fflush(out) != 0) failure = errno;
    if (std::fclose(out) != 0 && failure == 0) failure = errno;
    if (failure != 0) {
        last_error = failure;
        replacement_abandon(&replacement);
        return 0;
    }
    const int commit_error = replacement_commit(&replacement);
    if (commit_error != 0) {
        last_error = commit_error;
        return 0;
    }
    return 1;
}

int32_t profile_flush(const char*) { return 1; }

int32_t file_exists(const char* path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int32_t set_file_normal(const char* path) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) return 0;
    // The mask keeps the permission bits and drops the file type: 0444 becomes 0644.
    return chmod(path, (st.st_mode & 07777) | S_IWUSR) == 0 ? 1 : 0;
}

int32_t set_file_read_only(const char* path) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) return 0;
    return chmod(path, (st.st_mode & 07777) & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? 1 : 0;
}

int32_t copy_file(const char* from, const char* to, int32_t overwrite) {
    if (from == nullptr || to == nullptr) return 0;
    if (!overwrite && access(to, F_OK) == 0) return 0;
    if (access(to, F_OK) == 0 && access(to, W_OK) != 0) return 0;
    std::ifstream in(from, std::ios::binary);
    if (!in) return 0;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out) return 0;
    // Inserting an empty buffer sets the failbit of out, so copying an empty file would report
    // failure without this test.
    if (in.peek() != std::ifstream::traits_type::eof()) out << in.rdbuf();
    return out ? 1 : 0;
}
