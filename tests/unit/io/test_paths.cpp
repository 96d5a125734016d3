// Paths: building file names, expanding search-path lists ("+" trees, with
// symbolic-link loops, duplicates, separators and backslashes), and the
// routine search along a list with "+" elements.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "core/session/command_input.h"
#include "io/file_units.h"
#include "io/paths.h"
#include "include/message_codes.h"

namespace fs = std::filesystem;

namespace {

// The descriptor points into text, so callers pass a named string that lives until the call using
// the descriptor is over.
StringDescriptor shared_text(const std::string& text) {
    return StringDescriptor{static_cast<uint16_t>(text.size()), 0, const_cast<char*>(text.c_str())};
}

// The expansion of the list as texts (the table's entries are freed).
std::vector<std::string> expand(const std::string& list, int32_t kind_flag = 0) {
    StringDescriptor descriptor = shared_text(list);
    int32_t count = -1;
    // The returned entries belong to the shared path_expansion table, which is why the texts are
    // copied out before anything is freed.
    StringDescriptor* entries = expand_path_list(kind_flag, &descriptor, &count);
    std::vector<std::string> texts;
    for (int32_t i = 0; i < count; ++i) texts.emplace_back(entries[i].text, entries[i].length);
    string_free(entries, count);
    // The strings are gone but the table still counts them. Without this reset the next expansion
    // could take freed entries for live ones.
    path_expansion.count = 0;
    return texts;
}

// The two calls are linked only through the shared path_expansion table: the first fills it from
// the list and the second writes its entries into out. The joined text is owned here and freed
// after copying.
std::string joined(const std::string& list) {
    StringDescriptor descriptor = shared_text(list);
    expand_path_list(0, &descriptor, nullptr);
    StringDescriptor out = {0, 0, nullptr};
    join_path_list(&out);
    std::string text = out.length > 0 ? std::string(out.text, out.length) : std::string();
    string_free(&out, 1);
    return text;
}

// Creates the file or truncates an existing one. The parent directory must exist, because a stream
// that fails to open is not reported here.
void touch(const fs::path& file) { std::ofstream(file) << "; nothing\n"; }

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/oriel_paths_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        saved_directory = fs::current_path();
    }
    void TearDown() override {
        // Leaves the temporary tree before deleting it; a test that changed into root would
        // otherwise leave the process in a removed directory.
        fs::current_path(saved_directory);
        fs::remove_all(root);
    }

    // root/tree: routine files in one/ and two/deeper/, a text file only in
    // two/, an empty directory, a help file in docs/, and two symbolic
    // links that lead back up the tree.
    fs::path make_tree() {
        fs::path tree = root / "tree";
        fs::create_directories(tree / "one");
        fs::create_directories(tree / "two" / "deeper");
        fs::create_directories(tree / "empty");
        fs::create_directories(tree / "docs");
        touch(tree / "one" / "alpha.pro");
        touch(tree / "two" / "deeper" / "beta.pro");
        touch(tree / "two" / "notes.txt");
        touch(tree / "docs" / "guide.help");
        // This link holds an absolute path and the next one a relative path. Both lead to the
        // tree's top, so a walk that follows them without remembering visited directories would
        // not end.
        fs::create_directory_symlink(tree, tree / "two" / "up");
        fs::create_directory_symlink("..", tree / "one" / "parent");
        return tree;
    }

    fs::path root;
    fs::path saved_directory;
};

// The rows fix the edge cases: a null extension still leaves the dot, a null name ends the path
// with a slash, an empty base gives a path from "/", and a base that ends in a slash gets no
// second one.
TEST_F(PathsTest, BuildPathJoinsBaseSubdirectoriesNameAndExtension) {
    struct Case {
        const char* base;
        std::vector<const char*> subdirectories;
        const char* name;
        const char* extension;
        const char* expected;
    } cases[] = {
        {"/a", {"b", "c"}, "d", "e", "/a/b/c/d.e"},
        {"/a", {"b", "c"}, "d", nullptr, "/a/b/c/d."},
        {"/a", {}, nullptr, nullptr, "/a/"},
        {"", {}, "x", "pro", "/x.pro"},
        {"/a/", {"b"}, "x", "y", "/a/b/x.y"},
    };
    for (const Case& c : cases) {
        // Keeps the characters alive for the descriptor, which only borrows them.
        std::string base_text = c.base;
        StringDescriptor base = shared_text(base_text);
        char buffer[FILE_NAME_SIZE];
        build_path(buffer, &base, c.name, c.extension, static_cast<int32_t>(c.subdirectories.size()),
                   c.subdirectories.data());
        EXPECT_STREQ(buffer, c.expected) << "base " << c.base;
    }
}

TEST_F(PathsTest, BuildPathStopsAtTheLimit) {
    std::string long_base(300, 'q');
    StringDescriptor base = shared_text(long_base);
    char buffer[FILE_NAME_SIZE + 16];
    // The fill makes the terminator visible: strlen can give 255 only if build_path itself wrote
    // the NUL there. The base of 300 characters is cut, and nothing of "name.ext" follows it.
    std::memset(buffer, 'z', sizeof buffer);
    build_path(buffer, &base, "name", "ext", 0, nullptr);
    EXPECT_EQ(std::strlen(buffer), static_cast<size_t>(PATH_TEXT_LIMIT));
    EXPECT_EQ(std::string(buffer), std::string(255, 'q'));
}

// The suffix is compared with case and only at the very end, so ".pro" alone is a routine file
// while "a.PRO" and "a.pro.bak" are not. Only the whole names "." and ".." are ignored, which
// makes "..." an ordinary name.
TEST_F(PathsTest, NamesAreClassifiedBySuffixOrWholeName) {
    struct Case {
        const char* name;
        uint8_t kind;
    } cases[] = {
        {".", PATH_NAME_IGNORED},  {"..", PATH_NAME_IGNORED}, {"a.pro", PATH_NAME_ROUTINE},
        {".pro", PATH_NAME_ROUTINE}, {"a.PRO", PATH_NAME_OTHER}, {"a.pro.bak", PATH_NAME_OTHER},
        {"guide.help", PATH_NAME_HELP}, {"pro", PATH_NAME_OTHER},  {"...", PATH_NAME_OTHER},
    };
    for (const Case& c : cases) EXPECT_EQ(classify_path_name(c.name), c.kind) << c.name;
}

// A directory is listed only for files it holds itself: two/ has just notes.txt and is left out,
// although two/deeper below it is listed.
TEST_F(PathsTest, TreeExpandsToDirectoriesHoldingRoutineFilesBeforeTheirParent) {
    fs::path tree = make_tree();
    // The links lead back into the tree: each directory is entered once.
    std::vector<std::string> expected = {(tree / "one").string(), (tree / "two" / "deeper").string()};
    EXPECT_EQ(expand("+" + tree.string()), expected);

    // The root is listed (after its subdirectories) once it holds a routine file.
    touch(tree / "main.pro");
    expected.push_back(tree.string());
    EXPECT_EQ(expand("+" + tree.string()), expected);

    // The help kind looks for help files instead.
    EXPECT_EQ(expand("+" + tree.string(), 1), std::vector<std::string>{(tree / "docs").string()});
}

TEST_F(PathsTest, ListsAreSplitTrimmedAndDeduplicated) {
    fs::path tree = make_tree();
    const std::string t = tree.string();
    // Both ':' and ';' separate, blanks around an element are dropped, and backslashes become
    // slashes. The first of several equal entries keeps its place, even when the later one comes
    // out of a tree. A missing tree adds nothing, while a plain element is kept without being
    // looked up.
    struct Case {
        std::string list;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {}},
        {" : ;; ", {}},
        {"/x:/y;/z", {"/x", "/y", "/z"}},
        {" /x ;/y", {"/x", "/y"}},
        {"/x:/x:/y:/x", {"/x", "/y"}},
        {"\\x\\y:/x/y", {"/x/y"}},
        {"+" + t + ":+" + t, {t + "/one", t + "/two/deeper"}},
        {"/first:+" + t + ":" + t + "/one", {"/first", t + "/one", t + "/two/deeper"}},
        {"+" + t + "/missing:+/nowhere/at/all", {}},
        {"+", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(expand(c.list), c.expected) << "list \"" << c.list << "\"";
    EXPECT_EQ(joined(""), "");
    // Joining writes ':' whichever separator the list used.
    EXPECT_EQ(joined("/x;/y"), "/x:/y");
}

TEST_F(PathsTest, RelativeTreesAreExpandedToAbsoluteDirectories) {
    fs::path tree = make_tree();
    // Relative trees are resolved against the working directory; TearDown changes back.
    fs::current_path(root);
    std::vector<std::string> expected = {(tree / "one").string(), (tree / "two" / "deeper").string()};
    EXPECT_EQ(expand("+tree"), expected);
    EXPECT_EQ(expand("+./tree/../tree/"), expected);
    // A plain element stays as it was written.
    EXPECT_EQ(expand("tree/one"), std::vector<std::string>{"tree/one"});
}

TEST_F(PathsTest, DirectoriesPastThePathLimitAreNotWalked) {
    fs::path deep = root / "deep";
    // Grows by 21 characters a step. From 28 characters for root/deep it reaches 217, which is
    // below the limit of 255.
    fs::path near = deep;
    while (near.string().size() < 200) near /= std::string(20, 'n');
    // Continues from 217 in steps of 41 to 258, 299 and 340, so the directories from the first of
    // these steps on are past the limit.
    fs::path far = near;
    while (far.string().size() < 300) far /= std::string(40, 'f');
    fs::create_directories(far);
    touch(near / "close.pro");
    touch(far / "distant.pro");
    EXPECT_EQ(expand("+" + deep.string()), std::vector<std::string>{near.string()});
}

TEST_F(PathsTest, TheTableGrowsPastItsFirstCapacity) {
    std::string list;
    std::vector<std::string> expected;
    // One entry more than three times the first capacity, so doubling once would not be enough.
    // The names all differ, so none is dropped as a duplicate, and the trailing ':' of the list
    // must not add an empty entry.
    for (int i = 0; i < 3 * PATH_EXPANSION_INITIAL_CAPACITY + 1; ++i) {
        std::string directory = "/d" + std::to_string(i);
        list += directory + ":";
        expected.push_back(directory);
    }
    EXPECT_EQ(expand(list), expected);
    EXPECT_GE(path_expansion.capacity, 3 * PATH_EXPANSION_INITIAL_CAPACITY + 1);
}

TEST_F(PathsTest, RoutinesAreFoundInsideATreeOfTheSearchPath) {
    fs::path tree = make_tree();
    // Without "+" elements the list is used as it stands.
    const char* plain = "/a:/b";
    // Compares the two pointers, not the characters: a list without "+" has to come back as the
    // very same text.
    EXPECT_EQ(expanded_routine_path(plain), plain);

    std::string list = "/nowhere:+" + tree.string();
    // The tree's directories take the place of the "+" element, and "/nowhere" stays although it
    // does not exist.
    EXPECT_EQ(std::string(expanded_routine_path(list.c_str())),
              "/nowhere:" + (tree / "one").string() + ":" + (tree / "two" / "deeper").string());

    char found[PATH_BUFFER_SIZE];
    int32_t directory_length = 0;
    // The name is given without an extension, and the file found is beta.pro. The open stream
    // belongs to the caller.
    FILE* stream = find_file_on_path("beta", list.c_str(), 1, 0, 0, OPEN_READ_TEXT, found, &directory_length, nullptr);
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    EXPECT_EQ(std::string(found), (tree / "two" / "deeper" / "beta.pro").string());
    EXPECT_EQ(find_file_on_path("notes", list.c_str(), 1, 0, 1, OPEN_READ_TEXT, found, nullptr, nullptr), nullptr)
        << "a directory without routine files is not part of the expansion";

    // A new list text is expanded anew.
    fs::create_directories(root / "other" / "inner");
    touch(root / "other" / "inner" / "gamma.pro");
    std::string other = "+" + (root / "other").string();
    // The list differs from the one expanded just before, so an expansion remembered for the old
    // text must not be returned.
    EXPECT_EQ(std::string(expanded_routine_path(other.c_str())), (root / "other" / "inner").string());
}

}  // namespace
