// Paths: file names built from a base directory, subdirectories, a name and
// an extension; the expansion of search-path lists, where an element written
// with a leading "+" stands for every directory of a tree that holds files
// of the path's kind; and the builtin that expands any list.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// Paths are at most 255 characters (buffers of 256 bytes).
constexpr int32_t PATH_TEXT_LIMIT = 255;

// Directories in a search-path list are separated by ":" (";" is accepted
// too); expansions are joined with PATH_LIST_SEPARATOR.
constexpr char PATH_LIST_SEPARATOR = ':';
// The element prefix that stands for a directory tree.
constexpr char PATH_TREE_MARK = '+';
// The installation directory's subdirectory of help files (the help-file
// path when none is set).
constexpr const char* HELP_SUBDIRECTORY = "help";

// Writes base/sub1/.../subN/name.extension into buffer (at most 255
// characters and the NUL; every copy stops at the limit). The directory
// part always ends with "/", even with an empty base; a name is followed by
// "." also when the extension is null. Returns buffer.
char* build_path(char* buffer, const StringDescriptor* base, const char* name, const char* extension,
                 int32_t subdirectory_count, const char* const* subdirectory_names);

// build_path with the installation directory as the base.
char* build_install_path(char* buffer, const char* name, const char* extension, int32_t count,
                         const char* const* subdirectory_names);

// ---------------------------------------------------------------------------
// Expansion
// ---------------------------------------------------------------------------

// Kinds of the file-name classification table.
enum PathNameKind : uint8_t {
    PATH_NAME_IGNORED = 0,   // the current and parent directory entries
    PATH_NAME_ROUTINE = 1,   // a routine source file
    PATH_NAME_HELP = 2,      // a help file
    PATH_NAME_OTHER = 3,     // any other name (a directory among them is walked)
};

// One entry of the classification table: a name matches when it equals the
// text, or (at_end set) when it ends with it.
struct PathNameClass {
    const char* text;
    uint8_t length;
    uint8_t at_end;
    uint8_t kind;   // PathNameKind
};
// Ended by an entry with a null text.
extern const PathNameClass path_name_classes[];

// The kind of a directory entry's name.
uint8_t classify_path_name(const char* name);

// The expansion table: owned texts, newest last. It starts at a fixed
// capacity and doubles when full.
struct PathExpansionTable {
    StringDescriptor* entries;
    int32_t count;
    int32_t capacity;
};
extern PathExpansionTable path_expansion;
constexpr int32_t PATH_EXPANSION_INITIAL_CAPACITY = 16;

// Expands the list (directories separated by ":" or ";") into the table and
// returns its entries; *out_count receives their number. kind_flag 0 looks
// for routine source files in "+" trees, 1 for help files. Elements without
// "+" are entered as written (backslashes read as "/"). The caller frees the
// entries with string_free (or through join_path_list).
StringDescriptor* expand_path_list(int32_t kind_flag, const StringDescriptor* list, int32_t* out_count);

// Joins the table's entries with PATH_LIST_SEPARATOR into out (an owned
// text; empty when there are none; out's previous text is not freed) and
// frees the entries.
void join_path_list(StringDescriptor* out);

// Enters a directory unless an equal entry is already there. When the table
// cannot grow the directory is dropped with message MC_PATH_TABLE_FULL (action 0).
void add_unique_path(const char* directory);

// Walks the tree under directory, entering (by absolute path) every
// directory that holds a file of the kind, subdirectories before their
// parent. Symbolic links to directories are followed, each directory once,
// so a link back up the tree ends the walk there. Directories that cannot
// be read contribute nothing; paths that would pass 255 characters are not
// walked.
void walk_path_tree(int32_t kind_flag, const char* directory);

// Replaces the routine search path by its expansion (kind 0) and the
// help-file path (when empty: the installation directory's help
// subdirectory) by its expansion (kind 1).
void expand_search_paths();

// The list with its "+" elements expanded for routine files (kind 0), for
// the search along the routine path. A list without "+" elements is
// returned as it stands; otherwise the text returned stays valid until the
// next call (the expansion of the last list is kept and reused while the
// list text stays the same).
const char* expanded_routine_path(const char* list);

// EXPAND_PATH(list [, /ARRAY] [, COUNT=n] [, /HELP]).
VariableRecord* path_list_expansion_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable path_builtin_functions;
