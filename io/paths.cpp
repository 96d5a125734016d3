// Paths and the expansion of search-path lists.
#include "io/paths.h"

#include <dirent.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "core/runtime/system_variables.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "core/session/command_input.h"
#include "core/session/startup.h"
#include "io/file_units.h"
#include "include/message_codes.h"

// ---------------------------------------------------------------------------
// Building paths
// ---------------------------------------------------------------------------
namespace {

// Appends text to buffer at *used, stopping at the path limit.
void append_limited(char* buffer, int32_t* used, const char* text, int32_t length) {
    // Text beyond PATH_TEXT_LIMIT is dropped without a message and no NUL is written. build_path
    // adds the NUL at the end, so its buffer needs PATH_TEXT_LIMIT + 1 bytes.
    if (text == nullptr) return;
    for (int32_t i = 0; i < length && text[i] != '\0' && *used < PATH_TEXT_LIMIT; ++i) buffer[(*used)++] = text[i];
}

void append_limited(char* buffer, int32_t* used, const char* text) {
    if (text != nullptr) append_limited(buffer, used, text, static_cast<int32_t>(std::strlen(text)));
}

void append_slash(char* buffer, int32_t* used) {
    // An existing "/" is not doubled, but an empty buffer does get one, so a path built without a
    // base starts at the root.
    if (*used > 0 && buffer[*used - 1] == '/') return;
    append_limited(buffer, used, "/", 1);
}

}  // namespace

char* build_path(char* buffer, const StringDescriptor* base, const char* name, const char* extension,
                 int32_t subdirectory_count, const char* const* subdirectory_names) {
    // With base "/opt/x", one subdirectory "doc", name "intro" and extension "help" the result is
    // "/opt/x/doc/intro.help". With a null name it ends after the slash, as "/opt/x/doc/".
    int32_t used = 0;
    if (base != nullptr && base->length > 0 && base->text != nullptr) append_limited(buffer, &used, base->text, base->length);
    for (int32_t i = 0; i < subdirectory_count && subdirectory_names != nullptr; ++i) {
        append_slash(buffer, &used);
        append_limited(buffer, &used, subdirectory_names[i]);
    }
    append_slash(buffer, &used);
    if (name != nullptr) {
        append_limited(buffer, &used, name);
        append_limited(buffer, &used, ".", 1);
        append_limited(buffer, &used, extension);
    }
    buffer[used] = '\0';
    return buffer;
}

char* build_install_path(char* buffer, const char* name, const char* extension, int32_t count,
                         const char* const* subdirectory_names) {
    return build_path(buffer, &installation_directory, name, extension, count, subdirectory_names);
}

// ---------------------------------------------------------------------------
// Classification of directory entries
// ---------------------------------------------------------------------------
const PathNameClass path_name_classes[] = {
    {".", 1, 0, PATH_NAME_IGNORED},
    {"..", 2, 0, PATH_NAME_IGNORED},
    {".pro", 4, 1, PATH_NAME_ROUTINE},
    {".help", 5, 1, PATH_NAME_HELP},
    {".hlp", 4, 1, PATH_NAME_HELP},
    {nullptr, 0, 0, 0},
};

uint8_t classify_path_name(const char* name) {
    size_t length = std::strlen(name);
    // The first matching entry decides. An at_end entry is compared with the tail of the name, so
    // "plot.pro" (8 bytes) is tested from byte 4; the others must equal the whole name. The
    // comparison is case-sensitive.
    for (const PathNameClass* entry = path_name_classes; entry->text != nullptr; ++entry) {
        if (entry->at_end) {
            // The length test comes first because a shorter name would put the start of the
            // comparison before the name itself.
            if (length >= entry->length && std::memcmp(name + length - entry->length, entry->text, entry->length) == 0)
                return entry->kind;
        } else if (length == entry->length && std::memcmp(name, entry->text, length) == 0) {
            return entry->kind;
        }
    }
    return PATH_NAME_OTHER;
}

// ---------------------------------------------------------------------------
// The expansion table
// ---------------------------------------------------------------------------
PathExpansionTable path_expansion = {nullptr, 0, 0};

namespace {

constexpr const char* TABLE_WHAT = "search path table";

void ensure_table() {
    // The table is created on first use and then kept; later expansions reuse the block and only
    // reset the count.
    if (path_expansion.entries != nullptr) return;
    int32_t bytes = PATH_EXPANSION_INITIAL_CAPACITY * static_cast<int32_t>(sizeof(StringDescriptor));
    path_expansion.entries = static_cast<StringDescriptor*>(allocate_block(bytes, TABLE_WHAT, MSG_EXIT));
    path_expansion.capacity = PATH_EXPANSION_INITIAL_CAPACITY;
    path_expansion.count = 0;
}

// Doubles the table; false (the table unchanged) when no block is had.
bool grow_table() {
    int64_t capacity = static_cast<int64_t>(path_expansion.capacity) * 2;
    int64_t bytes = capacity * static_cast<int64_t>(sizeof(StringDescriptor));
    // The size is worked out in 64 bits and checked here because allocate_block receives it as an
    // int32_t.
    if (bytes > INT32_MAX / 2) return false;
    auto* grown = static_cast<StringDescriptor*>(allocate_block(static_cast<int32_t>(bytes), nullptr, MSG_CONTINUE));
    if (grown == nullptr) return false;
    // The descriptors move as plain bytes and keep pointing at the same texts. The old block is
    // therefore released without freeing the strings in it.
    std::memcpy(static_cast<void*>(grown), path_expansion.entries,
                static_cast<size_t>(path_expansion.count) * sizeof(StringDescriptor));
    release_block(path_expansion.entries, TABLE_WHAT, MSG_CONTINUE);
    path_expansion.entries = grown;
    path_expansion.capacity = static_cast<int32_t>(capacity);
    return true;
}

bool is_separator(char c) { return c == ':' || c == ';'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The absolute form of a directory: relative to the current directory,
// "." and ".." components resolved by name, no trailing "/" (but "/").
std::string absolute_directory(const char* directory) {
    std::string whole;
    if (directory[0] != '/') {
        char here[4096];
        // An empty result means the current directory could not be read; walk_path_tree then walks
        // nothing.
        if (getcwd(here, sizeof here) == nullptr) return std::string();
        whole = here;
        whole += '/';
    }
    whole += directory;
    std::vector<std::string> parts;
    size_t at = 0;
    // Components are kept on a stack: "/a/./b/../c" pushes a and b, drops b at "..", pushes c and
    // gives "/a/c". Empty components from doubled or trailing slashes are skipped.
    while (at <= whole.size()) {
        size_t next = whole.find('/', at);
        if (next == std::string::npos) next = whole.size();
        std::string part = whole.substr(at, next - at);
        if (part == "..") {
            // A ".." at the root has nothing to remove, so "/.." stays "/".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = next + 1;
    }
    std::string result;
    for (const std::string& part : parts) result += "/" + part;
    return result.empty() ? std::string("/") : result;
}

// Device and inode identify a directory whatever path leads to it.
typedef std::set<std::pair<dev_t, ino_t>> VisitedDirectories;

void walk_directory(int32_t kind_flag, const std::string& path, VisitedDirectories& visited) {
    // Room for the path and the "/" of an entry's name.
    if (static_cast<int32_t>(path.size()) + 2 > PATH_TEXT_LIMIT) return;
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
    // stat follows symbolic links, so a link back to a parent would recurse without end. A
    // directory already in the set is left at once, and one reachable by two paths is listed under
    // the path met first.
    if (!visited.insert({status.st_dev, status.st_ino}).second) return;
    DIR* stream = opendir(path.c_str());
    if (stream == nullptr) return;
    // All names are read and the stream closed before descending, so a deep tree does not hold one
    // open directory per level.
    std::vector<std::string> names;
    while (dirent* entry = readdir(stream)) names.emplace_back(entry->d_name);
    closedir(stream);
    // readdir gives no fixed order; sorting makes the order of the expanded path repeatable.
    std::sort(names.begin(), names.end());

    const uint8_t wanted = kind_flag == 0 ? PATH_NAME_ROUTINE : PATH_NAME_HELP;
    const std::string lead = path == "/" ? path : path + "/";
    bool marked = false;
    for (const std::string& name : names) {
        uint8_t kind = classify_path_name(name.c_str());
        // A matching name marks this directory by its name alone, without a look at what the entry
        // is, and is not descended into.
        if (kind == wanted) {
            marked = true;
        } else if (kind == PATH_NAME_OTHER) {
            // Just the names that classify as PATH_NAME_OTHER can lead deeper. The names of the
            // other kind, such as help files during a routine walk, are passed over without a
            // stat.
            std::string child = lead + name;
            if (static_cast<int32_t>(child.size()) > PATH_TEXT_LIMIT) continue;
            struct stat child_status;
            if (stat(child.c_str(), &child_status) == 0 && S_ISDIR(child_status.st_mode))
                walk_directory(kind_flag, child, visited);
        }
    }
    // Added after the loop, so subdirectories come before their parent: with x.pro in /a/lib and
    // y.pro in /a/lib/sub, the table gets /a/lib/sub and then /a/lib.
    if (marked) add_unique_path(path.c_str());
}

}  // namespace

void add_unique_path(const char* directory) {
    ensure_table();
    size_t length = std::strlen(directory);
    for (int32_t i = path_expansion.count - 1; i >= 0; --i) {
        const StringDescriptor& entry = path_expansion.entries[i];
        // A duplicate leaves the table as it is, so a directory keeps the place of its first
        // appearance. The length test keeps memcmp away from the text of an empty entry.
        if (entry.length == length && (length == 0 || std::memcmp(entry.text, directory, length) == 0)) return;
    }
    if (path_expansion.count >= path_expansion.capacity && !grow_table()) {
        // When the table cannot grow, this directory is left out and the expansion goes on with
        // the ones it has.
        raise_message(MC_PATH_TABLE_FULL, MSG_CONTINUE, directory);
        return;
    }
    StringDescriptor& slot = path_expansion.entries[path_expansion.count];
    // The slot may hold leftover bytes, from a new block or from descriptors whose texts have
    // moved into an EXPAND_PATH array. They are cleared so that string_set does not meet an old
    // pointer.
    slot = StringDescriptor{0, 0, nullptr};
    string_set(&slot, directory);
    ++path_expansion.count;
}

void walk_path_tree(int32_t kind_flag, const char* directory) {
    if (directory == nullptr || directory[0] == '\0') return;
    std::string path = absolute_directory(directory);
    if (path.empty()) return;
    // The set lasts for one tree. Trees that overlap are each walked, and add_unique_path drops
    // the directories they share.
    VisitedDirectories visited;
    walk_directory(kind_flag, path, visited);
}

StringDescriptor* expand_path_list(int32_t kind_flag, const StringDescriptor* list, int32_t* out_count) {
    // The returned pointer is the shared table, not a copy: the next expansion frees its entries.
    // A caller must take or join them before that, and the list passed in must not be one of those
    // entries.
    if (out_count != nullptr) *out_count = 0;
    ensure_table();
    // Entries a caller left behind are freed first.
    string_free(path_expansion.entries, path_expansion.count);
    path_expansion.count = 0;
    std::string text;
    if (list != nullptr && list->length > 0 && list->text != nullptr) text.assign(list->text, list->length);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = at;
        while (end < text.size() && !is_separator(text[end])) ++end;
        size_t first = at;
        size_t last = end;
        // Moved past the separator before any of the skips below, so that each of them still makes
        // progress.
        at = end + 1;
        while (first < last && is_blank(text[first])) ++first;
        while (last > first && is_blank(text[last - 1])) --last;
        // Empty elements vanish: "/a::/b" gives /a and /b, not the current directory in between.
        if (first == last) continue;
        // The mark is looked for after the blanks are trimmed, so it may follow a separator and
        // spaces. A mark with nothing after it is ignored by the next test.
        bool tree = text[first] == PATH_TREE_MARK;
        if (tree) ++first;
        if (first == last) continue;
        char element[FILE_NAME_SIZE];
        size_t length = std::min(last - first, static_cast<size_t>(PATH_TEXT_LIMIT));
        std::memcpy(element, text.data() + first, length);
        element[length] = '\0';
        normalize_file_name(element, 0);
        // A marked element adds the directories found to hold files of the wanted kind, while a
        // plain one is added without checking that it exists.
        if (tree) walk_path_tree(kind_flag, element);
        else add_unique_path(element);
    }
    if (out_count != nullptr) *out_count = path_expansion.count;
    return path_expansion.entries;
}

// Joins the table into one list and empties it. The previous content of *out is overwritten, not
// freed, so the caller must have dealt with it already.
void join_path_list(StringDescriptor* out) {
    std::string joined;
    for (int32_t i = 0; i < path_expansion.count; ++i) {
        if (i > 0) joined += PATH_LIST_SEPARATOR;
        const StringDescriptor& entry = path_expansion.entries[i];
        if (entry.length > 0 && entry.text != nullptr) joined.append(entry.text, entry.length);
    }
    if (path_expansion.entries != nullptr) string_free(path_expansion.entries, path_expansion.count);
    path_expansion.count = 0;
    *out = StringDescriptor{0, 0, nullptr};
    string_set(out, joined.c_str());
}

void expand_search_paths() {
    StringDescriptor expanded = {0, 0, nullptr};
    expand_path_list(0, &routine_search_path, nullptr);
    join_path_list(&expanded);
    // The old list is freed only now because the expansion above read from it. The assignment that
    // follows hands the new text over to the setting.
    string_free(&routine_search_path, 1);
    routine_search_path = expanded;

    // A shallow copy that is only read. It lets the default directory stand in for an unset list
    // without touching the setting itself.
    StringDescriptor help_list = help_path_setting;
    char help_directory[FILE_NAME_SIZE];
    if (help_list.length == 0 || help_list.text == nullptr) {
        const char* const subdirectories[1] = {HELP_SUBDIRECTORY};
        build_install_path(help_directory, nullptr, nullptr, 1, subdirectories);
        size_t length = std::strlen(help_directory);
        // build_path ends a path without a name in "/"; it is cut off here unless the path is the
        // root alone.
        if (length > 1 && help_directory[length - 1] == '/') help_directory[--length] = '\0';
        help_list = StringDescriptor{static_cast<uint16_t>(length), 0, help_directory};
    }
    expand_path_list(1, &help_list, nullptr);
    // expanded still points at the text that routine_search_path now owns. This works because
    // join_path_list overwrites its output instead of freeing it.
    join_path_list(&expanded);
    // The setting is freed, not help_list, which may point into the local buffer.
    string_free(&help_path_setting, 1);
    help_path_setting = expanded;
}

// The result is either the caller's own pointer or a text kept here, which stays valid until a
// different list with a tree mark is expanded. A caller that needs it longer must copy it.
const char* expanded_routine_path(const char* list) {
    static std::string last_list;
    static std::string last_expansion;
    static bool kept = false;
    if (list == nullptr) return "";
    bool has_tree = false;
    for (const char* p = list; *p && !has_tree; ++p) {
        // A mark counts only at the start of an element, after blanks: "/a: +/b" has a tree,
        // "/a+b:/c" has none. At the first character the test for the list's start keeps p[-1]
        // from being read.
        if (p == list || is_separator(p[-1])) {
            const char* q = p;
            while (is_blank(*q)) ++q;
            has_tree = *q == PATH_TREE_MARK;
        }
    }
    if (!has_tree) return list;
    // Only the latest list is remembered. While the same list is asked for again the directories
    // are not walked, so changes on disk since then do not show.
    if (kept && last_list == list) return last_expansion.c_str();
    size_t length = std::strlen(list);
    // The descriptor borrows the caller's text, which expand_path_list only reads. The length is
    // capped to fit its 16-bit field.
    StringDescriptor descriptor = {static_cast<uint16_t>(std::min<size_t>(length, 0xfffe)), 0, const_cast<char*>(list)};
    expand_path_list(0, &descriptor, nullptr);
    std::string joined;
    for (int32_t i = 0; i < path_expansion.count; ++i) {
        if (i > 0) joined += PATH_LIST_SEPARATOR;
        const StringDescriptor& entry = path_expansion.entries[i];
        if (entry.length > 0 && entry.text != nullptr) joined.append(entry.text, entry.length);
    }
    string_free(path_expansion.entries, path_expansion.count);
    path_expansion.count = 0;
    last_list = list;
    last_expansion = joined;
    kept = true;
    return last_expansion.c_str();
}

// ---------------------------------------------------------------------------
// EXPAND_PATH
// ---------------------------------------------------------------------------
namespace {

enum ExpandKeywordBits : int32_t {
    EXPAND_ARRAY = 0x1,
    EXPAND_HELP = 0x2,
};
// Shared by ARRAY and HELP, each of which has its own bit in it.
int32_t expand_keyword_bits = 0;
VariableRecord* expand_count_target = nullptr;

// Sorted by name.
KeywordDescriptor expand_keywords[] = {
    {"ARRAY", TYPE_INT32, 1, KW_BIT | KW_CLEAR | EXPAND_ARRAY, nullptr, &expand_keyword_bits},
    {"COUNT", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, nullptr, &expand_count_target},
    {"HELP", TYPE_INT32, 1, KW_BIT | KW_CLEAR | EXPAND_HELP, nullptr, &expand_keyword_bits},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

const BuiltinEntry path_function_entries[] = {
    {path_list_expansion_builtin, "EXPAND_PATH", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
};

}  // namespace

const BuiltinTable path_builtin_functions = {
    path_function_entries,
    static_cast<int32_t>(std::size(path_function_entries)),
};

VariableRecord* path_list_expansion_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[1] = {nullptr};
    ArgumentRecord record = {argc, argv, keywords, expand_keywords, positional, 1};
    int32_t given = process_arguments(&record);
    // The keyword results arrive in file-level variables. They are copied to locals at once, and
    // the pointer is cleared so that it does not outlive this call.
    const int32_t bits = expand_keyword_bits;
    VariableRecord* count_target = expand_count_target;
    expand_count_target = nullptr;
    if (given != 1 || positional[0] == nullptr) raise_message(MC_BUILTIN_ARGUMENT_COUNT, MSG_ERROR, "EXPAND_PATH");

    VariableRecord* list = positional[0];
    const bool file_associated = (list->flags & VAR_FILE_ASSOCIATED) != 0;
    // The range test must come first, since the type is then used as an index into
    // numeric_refusal_codes.
    if (list->type >= TYPE_COUNT || file_associated || numeric_refusal_codes[list->type] != 0)
        check_variable_usable(list);
    if (list->type != TYPE_STRING) raise_message_var(MC_MUST_BE_STRING, list, MSG_ERROR);
    if (list->flags & VAR_ARRAY) raise_message_var(MC_MUST_BE_SCALAR, list, MSG_ERROR);

    int32_t count = 0;
    if (count_target != nullptr) set_scalar(count_target, TYPE_INT32, &count);
    StringDescriptor text = list->value.string;
    StringDescriptor* entries = expand_path_list((bits & EXPAND_HELP) ? 1 : 0, &text, &count);
    if (count_target != nullptr) set_scalar(count_target, TYPE_INT32, &count);

    // With no directories found, ARRAY is passed over and the result is the scalar empty string,
    // so no array of zero elements is made.
    if ((bits & EXPAND_ARRAY) && count > 0) {
        VariableRecord* result = new_temporary();
        result->type = TYPE_STRING;
        ArrayDescriptor* array = create_array(1, &count, result, static_cast<int32_t>(sizeof(StringDescriptor)));
        // Only the descriptors are copied, and the array takes over the texts. Without the reset
        // that follows, the next expand_path_list would free strings the result still uses.
        std::memcpy(array->data, static_cast<void*>(entries), static_cast<size_t>(count) * sizeof(StringDescriptor));
        path_expansion.count = 0;   // the texts moved into the result
        return result;
    }
    VariableRecord* result = new_temporary();
    result->type = TYPE_STRING;
    join_path_list(&result->value.string);
    // The flag has to agree with the descriptor: it is set only if string_set left a text that the
    // record owns.
    if (result->value.string.owned) result->flags |= VAR_DYNAMIC;
    return result;
}
