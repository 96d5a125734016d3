// Interned names and dictionaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/front_end_services.h"
#include "core/runtime/names_dictionaries.h"
#include "include/message_codes.h"

namespace {

// Keys that live as long as the test program (dictionary keys are borrowed).
const Symbol* make_key(const std::string& text) {
    // Length 0 means the text runs to its NUL. Without INTERN_KEEP_TEXT the text is copied, so the
    // symbol outlives a temporary string passed in here.
    return intern_name(text.c_str(), 0, 0, MSG_ERROR);
}

// Filled in by walk() and shape_of(): depth and red_red are updated during the descent, while
// black_height comes only from the return value of the outermost call.
struct TreeShape {
    int depth = 0;          // longest path, in nodes
    int black_height = -1;  // -1: not equal on every path
    bool red_red = false;   // a red node with a red child
};

// Returns the number of black nodes on each path from this node down, or -1 if the paths differ. A
// black node with two red leaf children gets 0 from both sides and returns 1.
int walk(const Dictionary* d, const DictionaryNode* node, int depth, TreeShape& shape) {
    // Missing children point to the sentinel inside the dictionary, not to null, so the end of a
    // path is found by address. The root is visited with depth 0, so depth here equals the number
    // of nodes passed.
    if (node == &d->sentinel) {
        shape.depth = std::max(shape.depth, depth);
        return 0;
    }
    // For a missing child this reads the sentinel's own colour, so the sentinel must not be red or
    // every red leaf would count as a violation.
    if (node->red && (node->left->red || node->right->red)) shape.red_red = true;
    int left = walk(d, node->left, depth + 1, shape);
    int right = walk(d, node->right, depth + 1, shape);
    // Both subtrees are already walked at this point, so a mismatch, which travels up as -1, does
    // not cut short the collection of depth and red_red.
    if (left < 0 || right < 0 || left != right) return -1;
    return left + (node->red ? 0 : 1);
}

TreeShape shape_of(const Dictionary* d) {
    TreeShape shape;
    // The header is not an entry: the real root hangs from its right link. If that link is the
    // sentinel, black height and depth both come out as 0.
    shape.black_height = walk(d, d->header->right, 0, shape);
    return shape;
}

// Passed as the user pointer of a visit. Entries are appended in visiting order, so the vectors
// record both which keys were seen and in what sequence.
struct Collected {
    std::vector<std::string> texts;
    std::vector<uint32_t> numbers;
    std::vector<void*> values;
    size_t stop_after = 0;   // 0: never stop
};

int32_t collect_symbol(const void* key, void* value, void* user) {
    auto* c = static_cast<Collected*>(user);
    c->texts.push_back(static_cast<const SymbolKey*>(key)->text);
    c->values.push_back(value);
    // Returning 0 ends the visit. The entry is stored before the check, so stop_after = 3 leaves
    // exactly three entries collected.
    return (c->stop_after != 0 && c->texts.size() == c->stop_after) ? 0 : 1;
}

// Counterpart of collect_symbol for unsigned keys, which arrive by value instead of through a
// pointer.
int32_t collect_int(uint32_t key, void* value, void* user) {
    auto* c = static_cast<Collected*>(user);
    c->numbers.push_back(key);
    c->values.push_back(value);
    return (c->stop_after != 0 && c->numbers.size() == c->stop_after) ? 0 : 1;
}

// Makes a recognisable value that is compared but never dereferenced. tag(0) is a null pointer,
// which a lookup result cannot tell apart from an absent key.
void* tag(uintptr_t n) { return reinterpret_cast<void*>(n); }

}  // namespace

TEST(DictionaryTest, InterningGivesOneSymbolPerText) {
    const Symbol* plain = intern_name("ALPHA_ONE", 0, 0, MSG_ERROR);
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain->text, "ALPHA_ONE");
    EXPECT_EQ(plain->length, 9);

    char longer[] = "ALPHA_ONE_AND_MORE";
    struct Case {
        const char* text;
        int32_t length;
        int32_t flags;
    } cases[] = {
        {"ALPHA_ONE", 0, 0},                    // same text again
        {longer, 9, 0},                         // explicit length, text not NUL-ended there
        {"alpha_one", 0, INTERN_FOLD},          // folded
        {"Alpha_One", 0, INTERN_FOLD | INTERN_LOOKUP_ONLY},
        {"ALPHA_ONE", 0, INTERN_KEEP_TEXT},     // already there: the stored text stays
    };
    for (const Case& c : cases) {
        // Compares addresses, not texts: equal names must lead to the very same symbol, which is
        // what lets callers compare names by pointer.
        EXPECT_EQ(intern_name(c.text, c.length, c.flags, MSG_ERROR), plain) << c.text;
    }
    // Folding keeps digits and punctuation, and stores the upper-case form.
    const Symbol* folded = intern_name("mixed$Case_9", 0, INTERN_FOLD, MSG_ERROR);
    ASSERT_NE(folded, nullptr);
    EXPECT_STREQ(folded->text, "MIXED$CASE_9");
    EXPECT_EQ(intern_name("MIXED$CASE_9", 0, 0, MSG_ERROR), folded);
    // Without folding, case matters.
    EXPECT_NE(intern_name("alpha_one", 0, 0, MSG_ERROR), plain);

    // A kept text is the caller's own.
    static const char kept[] = "KEPT_TEXT_NAME";
    // The symbol goes on pointing at this array, so the array is static and outlives the test.
    const Symbol* k = intern_name(kept, 0, INTERN_KEEP_TEXT, MSG_ERROR);
    ASSERT_NE(k, nullptr);
    // Both sides are char pointers, so this checks for the same address, where EXPECT_STREQ would
    // accept a copy.
    EXPECT_EQ(k->text, kept);
    // A copied text is not.
    std::string scratch = "COPIED_TEXT_NAME";
    const Symbol* copied = intern_name(scratch.c_str(), 0, 0, MSG_ERROR);
    // Changing the caller's buffer after interning would show through in the symbol if the two
    // shared storage.
    scratch[0] = 'X';
    EXPECT_STREQ(copied->text, "COPIED_TEXT_NAME");
}

TEST(DictionaryTest, LookupOnlyOfUnknownNameAddsNothing) {
    const char* name = "NEVER_INTERNED_BEFORE_Q7";
    EXPECT_EQ(intern_name(name, 0, INTERN_LOOKUP_ONLY, MSG_ERROR), nullptr);
    EXPECT_EQ(intern_name(name, 0, INTERN_LOOKUP_ONLY | INTERN_FOLD, MSG_ERROR), nullptr);
    // Repeated because the two lookups before it must not have left an entry behind. The name has
    // to stay unused elsewhere in the program for these checks to hold.
    EXPECT_EQ(intern_name(name, 0, INTERN_LOOKUP_ONLY, MSG_ERROR), nullptr);
    const Symbol* made = intern_name(name, 0, 0, MSG_ERROR);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(intern_name(name, 0, INTERN_LOOKUP_ONLY, MSG_ERROR), made);
}

TEST(DictionaryTest, ManyNamesShareBucketsAndStayDistinct) {
    // Far more names than buckets: every bucket holds chains of mixed
    // lengths and texts, and each name must still be found as itself.
    std::vector<std::string> texts;
    // The fixed seed gives the same names on every run, so a failure can be reproduced.
    std::mt19937 random(12345);
    for (int i = 0; i < 6000; ++i) {
        std::string t = "N";
        // Gives 1 to 12 letters after the leading N. Only 26 names have a single letter, so among
        // 6000 draws some texts repeat and must resolve to one symbol.
        int length = 1 + static_cast<int>(random() % 12);
        for (int j = 0; j < length; ++j) t += static_cast<char>('A' + random() % 26);
        texts.push_back(t);
    }
    std::vector<const Symbol*> symbols;
    // All names are interned before any is looked up, so the lookups below run against the fully
    // grown chains.
    for (const std::string& t : texts) symbols.push_back(intern_name(t.c_str(), 0, 0, MSG_ERROR));
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_NE(symbols[i], nullptr);
        EXPECT_EQ(symbols[i]->text, std::string(symbols[i]->text));
        EXPECT_EQ(texts[i], symbols[i]->text);
        EXPECT_EQ(intern_name(texts[i].c_str(), 0, INTERN_LOOKUP_ONLY, MSG_ERROR), symbols[i]);
        // The names are upper case already, so folding changes nothing and must reach the same
        // symbol.
        EXPECT_EQ(intern_name(texts[i].c_str(), 0, INTERN_LOOKUP_ONLY | INTERN_FOLD, MSG_ERROR),
                  symbols[i]);
    }
    // Equal texts, and only those, share a symbol.
    for (size_t i = 1; i < texts.size(); ++i)
        EXPECT_EQ(symbols[i] == symbols[i - 1], texts[i] == texts[i - 1]);
}

TEST(DictionaryTest, FixedNamesAreInternedOnce) {
    intern_fixed_names();
    EXPECT_STREQ(fixed_name(FIXED_CALL_FUNCTION)->text, "CALL_FUNCTION");
    for (int i = 0; i < FIXED_NAME_COUNT; ++i) {
        ASSERT_NE(fixed_names[i], nullptr);
        EXPECT_STREQ(fixed_names[i]->text, fixed_name_texts[i]);
        // Folding yields upper case, so this holds only while the fixed texts are themselves upper
        // case. A name not yet present would be added here and give a different pointer.
        EXPECT_EQ(intern_name(fixed_name_texts[i], 0, INTERN_FOLD, MSG_ERROR), fixed_names[i]);
        // Two equal entries in the text table would share one symbol, so this also proves that the
        // fixed texts are distinct.
        for (int j = 0; j < i; ++j) EXPECT_NE(fixed_names[i], fixed_names[j]);
    }
    Symbol* before = fixed_names[FIXED_SELF];
    // Calling it again must keep the existing symbols, since pointers to them may already be held.
    intern_fixed_names();
    EXPECT_EQ(fixed_names[FIXED_SELF], before);
}

TEST(DictionaryTest, TreeStaysBalancedAndOrdered) {
    enum Order { ASCENDING, DESCENDING, SHUFFLED };
    // Ascending and descending input would turn an unbalanced tree into a chain 2000 nodes deep;
    // shuffled input exercises mixed rotations.
    for (Order order : {ASCENDING, DESCENDING, SHUFFLED}) {
        for (DictionaryKeyKind kind : {KEY_SYMBOL, KEY_UNSIGNED}) {
            SCOPED_TRACE(testing::Message() << "order " << order << " kind " << kind);
            const int n = 2000;
            std::vector<int> numbers(n);
            // Numbering starts at 1 so that no stored value is null, and a null lookup result can
            // only mean an absent key.
            for (int i = 0; i < n; ++i) numbers[i] = i + 1;
            if (order == DESCENDING) std::reverse(numbers.begin(), numbers.end());
            if (order == SHUFFLED) std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));

            Dictionary* d = dictionary_create("balance test", kind, MSG_ERROR);
            ASSERT_NE(d, nullptr);
            for (int i : numbers) {
                char text[16];
                // Zero padding makes text order match numeric order: K00002 sorts before K00010,
                // whereas K2 would sort after K10.
                std::snprintf(text, sizeof text, "K%05d", i);
                int32_t ok = kind == KEY_SYMBOL
                                 ? dictionary_insert_symbol(d, make_key(text), tag(i), nullptr, MSG_ERROR)
                                 : dictionary_insert_int(d, static_cast<uint32_t>(i), tag(i), nullptr,
                                                         MSG_ERROR);
                ASSERT_EQ(ok, 1);
            }
            EXPECT_EQ(dictionary_count(d), n);

            TreeShape shape = shape_of(d);
            EXPECT_FALSE(shape.red_red);
            // Rules out -1, the mark for unequal paths, as well as 0.
            EXPECT_GT(shape.black_height, 0);
            EXPECT_FALSE(d->header->right->red);
            // The height limit of a red-black tree with n entries. For n = 2000, 2 * log2(2001) is
            // about 21.9, so at most 21 nodes may lie on a path.
            EXPECT_LE(shape.depth, static_cast<int>(2 * std::log2(n + 1.0)));

            Collected c;
            if (kind == KEY_SYMBOL) {
                EXPECT_EQ(dictionary_visit(d, &c, collect_symbol), 1);
                ASSERT_EQ(c.texts.size(), static_cast<size_t>(n));
                EXPECT_TRUE(std::is_sorted(c.texts.begin(), c.texts.end()));
            } else {
                EXPECT_EQ(dictionary_visit_int(d, &c, collect_int), 1);
                ASSERT_EQ(c.numbers.size(), static_cast<size_t>(n));
                EXPECT_TRUE(std::is_sorted(c.numbers.begin(), c.numbers.end()));
            }
            // In key order the values must read 1, 2, 3 and so on whatever the insertion order,
            // which shows that rebalancing never parts a value from its key.
            for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(c.values[i], tag(i + 1));

            // Every key is found with its value; absent keys are not.
            for (int i = 1; i <= n; i += 97) {
                char text[16];
                std::snprintf(text, sizeof text, "K%05d", i);
                void* found = kind == KEY_SYMBOL ? dictionary_find_symbol(d, make_key(text))
                                                 : dictionary_find_int(d, static_cast<uint32_t>(i));
                EXPECT_EQ(found, tag(i));
            }
            // Both probes lie beyond the largest key, 2000, so the search has to run off the right
            // edge of the tree.
            EXPECT_EQ(kind == KEY_SYMBOL ? dictionary_find_text(d, "K99999")
                                         : dictionary_find_int(d, n + 1),
                      nullptr);
        }
    }
}

TEST(DictionaryTest, InsertExistingKeyReturnsPreviousValue) {
    Dictionary* d = dictionary_create("replace test", KEY_SYMBOL, MSG_ERROR);
    const Symbol* a = make_key("REPLACE_A");
    const Symbol* b = make_key("REPLACE_B");
    // Starts as a non-null marker, so the null expected after the first insert proves that the
    // function wrote to it.
    void* previous = tag(99);
    ASSERT_EQ(dictionary_insert_symbol(d, a, tag(1), &previous, MSG_ERROR), 1);
    EXPECT_EQ(previous, nullptr);
    ASSERT_EQ(dictionary_add_symbol(d, b, tag(2), MSG_ERROR), 1);
    ASSERT_EQ(dictionary_insert_symbol(d, a, tag(3), &previous, MSG_ERROR), 1);
    EXPECT_EQ(previous, tag(1));
    // Three insertions but two distinct keys: replacing a value leaves the count alone.
    EXPECT_EQ(dictionary_count(d), 2);
    EXPECT_EQ(dictionary_find_symbol(d, a), tag(3));
    EXPECT_EQ(dictionary_find_symbol(d, b), tag(2));

    Dictionary* n = dictionary_create("replace int test", KEY_UNSIGNED, MSG_ERROR);
    ASSERT_EQ(dictionary_insert_int(n, 42, tag(5), &previous, MSG_ERROR), 1);
    ASSERT_EQ(dictionary_insert_int(n, 42, tag(6), &previous, MSG_ERROR), 1);
    EXPECT_EQ(previous, tag(5));
    EXPECT_EQ(dictionary_count(n), 1);
}

// A visit returns 0 if the callback stopped it and 1 if it ran to the end, including over an empty
// dictionary.
TEST(DictionaryTest, VisitStopsWhenCallbackReturnsZero) {
    Dictionary* d = dictionary_create("visit test", KEY_SYMBOL, MSG_ERROR);
    Dictionary* n = dictionary_create("visit int test", KEY_UNSIGNED, MSG_ERROR);
    // Single digits keep the text order of VISIT_0 to VISIT_9 the same as the numeric order, so
    // the first three visited are known.
    for (int i = 0; i < 10; ++i) {
        dictionary_add_symbol(d, make_key("VISIT_" + std::to_string(i)), tag(i), MSG_ERROR);
        dictionary_insert_int(n, 100 + i, tag(i), nullptr, MSG_ERROR);
    }
    Collected c;
    c.stop_after = 3;
    EXPECT_EQ(dictionary_visit(d, &c, collect_symbol), 0);
    EXPECT_EQ(c.texts, (std::vector<std::string>{"VISIT_0", "VISIT_1", "VISIT_2"}));
    Collected ci;
    ci.stop_after = 3;
    EXPECT_EQ(dictionary_visit_int(n, &ci, collect_int), 0);
    EXPECT_EQ(ci.numbers, (std::vector<uint32_t>{100, 101, 102}));

    Dictionary* empty = dictionary_create("empty visit", KEY_SYMBOL, MSG_ERROR);
    Collected none;
    EXPECT_EQ(dictionary_visit(empty, &none, collect_symbol), 1);
    EXPECT_TRUE(none.texts.empty());
}

TEST(DictionaryTest, UnsignedKeysCompareUnsigned) {
    Dictionary* d = dictionary_create("unsigned order", KEY_UNSIGNED, MSG_ERROR);
    const uint32_t keys[] = {0x80000000u, 1u, 0xffffffffu, 7u, 0x7fffffffu, 0x80000001u};
    // The value is the low 16 bits of the key, so values repeat: 1 and 0x80000001 both carry
    // tag(1).
    for (uint32_t k : keys) dictionary_insert_int(d, k, tag(k & 0xffff), nullptr, MSG_ERROR);
    Collected c;
    dictionary_visit_int(d, &c, collect_int);
    // A signed comparison would treat 0x80000000 and above as negative and list those keys before
    // 1.
    EXPECT_EQ(c.numbers, (std::vector<uint32_t>{1u, 7u, 0x7fffffffu, 0x80000000u, 0x80000001u,
                                                0xffffffffu}));
    for (uint32_t k : keys) EXPECT_EQ(dictionary_find_int(d, k), tag(k & 0xffff));
    EXPECT_EQ(dictionary_find_int(d, 2), nullptr);
    // Lies between two stored keys in the upper half of the range, as 2 does in the lower half, so
    // neither search ends at an outer edge.
    EXPECT_EQ(dictionary_find_int(d, 0xfffffffeu), nullptr);
}

TEST(DictionaryTest, SymbolKeysOrderByBytesAndFindByText) {
    Dictionary* d = dictionary_create("byte order", KEY_SYMBOL, MSG_ERROR);
    // Byte-wise unsigned order: "!" < "A" < "AB" < "B" < "_" < "a" < "\xe9".
    const char* texts[] = {"_X", "AB", "\xe9t\xe9", "a", "A", "!SYS", "B"};
    for (const char* t : texts) dictionary_add_symbol(d, make_key(t), tag(1), MSG_ERROR);
    Collected c;
    dictionary_visit(d, &c, collect_symbol);
    // Where char is signed, the byte 0xe9 is negative, and comparing plain chars would put the
    // last text first.
    EXPECT_EQ(c.texts, (std::vector<std::string>{"!SYS", "A", "AB", "B", "_X", "a", "\xe9t\xe9"}));

    // A plain text finds the key without being interned.
    char typed[] = "AB";
    // The array has its own storage, so the match must come from comparing characters, not
    // addresses.
    EXPECT_EQ(dictionary_find_text(d, typed), tag(1));
    const char* fresh = "NOT_A_KEY_AND_NEVER_INTERNED_Z3";
    EXPECT_EQ(dictionary_find_text(d, fresh), nullptr);
    // Confirms that the failed search by text did not intern the text as a side effect.
    EXPECT_EQ(intern_name(fresh, 0, INTERN_LOOKUP_ONLY, MSG_ERROR), nullptr);
    // Any record whose second word is the text serves as a key.
    SymbolKey record = {nullptr, "B"};
    // The record is no interned symbol and its first word is null, so the lookup can depend only
    // on the text.
    EXPECT_EQ(dictionary_find_symbol(d, &record), tag(1));
}

TEST(DictionaryTest, EmptyTextAndZeroAreOrdinaryKeys) {
    Dictionary* d = dictionary_create("empty key", KEY_SYMBOL, MSG_ERROR);
    dictionary_add_symbol(d, make_key("Z"), tag(1), MSG_ERROR);
    // Here length 0 and the distance to the NUL agree, so the name is truly empty and still gets a
    // symbol of its own.
    dictionary_add_symbol(d, make_key(""), tag(2), MSG_ERROR);
    EXPECT_EQ(dictionary_count(d), 2);
    EXPECT_EQ(dictionary_find_text(d, ""), tag(2));
    Collected c;
    dictionary_visit(d, &c, collect_symbol);
    // The empty text is a prefix of every other text and therefore sorts first.
    EXPECT_EQ(c.texts, (std::vector<std::string>{"", "Z"}));

    Dictionary* n = dictionary_create("zero key", KEY_UNSIGNED, MSG_ERROR);
    dictionary_insert_int(n, 0, tag(3), nullptr, MSG_ERROR);
    EXPECT_EQ(dictionary_count(n), 1);
    EXPECT_EQ(dictionary_find_int(n, 0), tag(3));
}

TEST(DictionaryTest, ClearReturnsNodesToPool) {
    Dictionary* d = dictionary_create("clear test", KEY_UNSIGNED, MSG_ERROR);
    for (uint32_t k = 1; k <= 250; ++k) dictionary_insert_int(d, k, tag(k), nullptr, MSG_ERROR);
    // The counter is read after filling and before clearing. It is global, so no other dictionary
    // may gain entries before it is compared again.
    int32_t created = dictionary_nodes_created;
    dictionary_clear(d);
    EXPECT_EQ(dictionary_count(d), 0);
    EXPECT_EQ(dictionary_find_int(d, 5), nullptr);
    Collected c;
    EXPECT_EQ(dictionary_visit_int(d, &c, collect_int), 1);
    EXPECT_TRUE(c.numbers.empty());
    // The same number of entries again needs no new nodes.
    for (uint32_t k = 1; k <= 250; ++k) dictionary_insert_int(d, k * 3, tag(k), nullptr, MSG_ERROR);
    // An unchanged counter means all 250 new entries were built from the nodes that clearing gave
    // back.
    EXPECT_EQ(dictionary_nodes_created, created);
    EXPECT_EQ(dictionary_count(d), 250);
    EXPECT_EQ(dictionary_find_int(d, 750), tag(250));
    // Reused nodes carry old colours and links until they are reset; a leftover red flag could
    // show up here as a red node under a red parent.
    EXPECT_FALSE(shape_of(d).red_red);
}

TEST(DictionaryTest, GlobalDictionariesAreCreatedOnce) {
    create_global_dictionaries();
    // The order of this array matters: it must match the creation order for the link check below.
    Dictionary* all[] = {common_blocks,      name_cache,           structure_definitions,
                         tag_names,          device_table,         display_driver_table,
                         builtin_functions,  builtin_procedures,   saved_heap_ids,
                         system_variables,   user_functions,       user_procedures,
                         classes};
    for (Dictionary* d : all) {
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->key_kind, d == saved_heap_ids ? KEY_UNSIGNED : KEY_SYMBOL) << d->name;
    }
    // Created in this order, so each is linked in front of the previous one.
    for (size_t i = 1; i < std::size(all); ++i) EXPECT_EQ(all[i]->next, all[i - 1]);

    Dictionary* head = dictionary_list;
    create_global_dictionaries();
    // New dictionaries are linked in at the front, so an unchanged head shows that the second call
    // created none.
    EXPECT_EQ(dictionary_list, head);
    EXPECT_EQ(common_blocks, all[0]);
}

namespace {
// Kept at namespace level because the sink callback has no user pointer through which to pass a
// buffer.
std::string captured_report;
void capture_report(int32_t flags, const char* text, int32_t length) {
    captured_report.append(text, static_cast<size_t>(length));
    // The end of a line arrives as a flag, not as a character. Turning it into a newline lets the
    // checks below split the report into lines.
    if (flags & OUT_END_LINE) captured_report += '\n';
}
}  // namespace

TEST(DictionaryTest, ReportListsKeysInColumns) {
    Dictionary* d = dictionary_create("report columns test", KEY_SYMBOL, MSG_ERROR);
    // Added out of order on purpose: the report must list them sorted.
    for (const char* k : {"CC", "AA", "BB"}) dictionary_add_symbol(d, make_key(k), tag(1), MSG_ERROR);
    Dictionary* n = dictionary_create("report numbers test", KEY_UNSIGNED, MSG_ERROR);
    dictionary_insert_int(n, 77, tag(1), nullptr, MSG_ERROR);

    // Enough keys to wrap: each column is 12 wide and the line ends before
    // the terminal width less 10.
    Dictionary* w = dictionary_create("report wrap test", KEY_SYMBOL, MSG_ERROR);
    for (int i = 0; i < 12; ++i)
        dictionary_add_symbol(w, make_key("WRAP_KEY_" + std::to_string(10 + i)), tag(1), MSG_ERROR);

    captured_report.clear();
    push_output_sink(capture_report, 0, 1);
    // Takes no dictionary argument, so the three made here appear in one report and each is
    // located by its title. The sink is pushed just before and popped just after, so only this
    // output is captured.
    dictionary_report();
    pop_output_sink();

    // Returns the line below the one holding the title, without its newline. A missing title gives
    // a marker text, so the comparison fails with a readable message.
    auto line_after = [](const std::string& title) {
        size_t at = captured_report.find(title);
        if (at == std::string::npos) return std::string("(missing)");
        size_t start = captured_report.find('\n', at) + 1;
        return captured_report.substr(start, captured_report.find('\n', start) - start);
    };
    EXPECT_NE(captured_report.find("report columns test"), std::string::npos);
    // The first key starts at column 4 and later ones at multiples of 12: AA at 4, BB at 12, CC at
    // 24.
    EXPECT_EQ(line_after("report columns test"), "    AA      BB          CC");
    EXPECT_EQ(line_after("report numbers test"), "            77");

    int32_t width = terminal_size.columns;
    size_t at = captured_report.find("report wrap test");
    ASSERT_NE(at, std::string::npos);
    size_t start = captured_report.find('\n', at) + 1;
    int wrapped_lines = 0;
    size_t keys_seen = 0;
    // Key lines are indented by four spaces, so the loop ends at the first line that is not, or at
    // the end of the report.
    while (start < captured_report.size() && captured_report.compare(start, 4, "    ") == 0) {
        size_t end = captured_report.find('\n', start);
        std::string line = captured_report.substr(start, end - start);
        EXPECT_LE(static_cast<int32_t>(line.size()), width - 10) << line;
        for (size_t k = line.find("WRAP_KEY_"); k != std::string::npos; k = line.find("WRAP_KEY_", k + 1)) {
            // Each key has 11 characters. The first covers columns 4 to 14 and so runs past 12,
            // which makes 24 the next permitted start, then 36 and so on.
            EXPECT_TRUE(k == 4 || k % 12 == 0) << line;
            ++keys_seen;
        }
        ++wrapped_lines;
        start = end + 1;
    }
    // A key broken across two lines would not be found whole, so the full count shows that
    // wrapping happens only between keys.
    EXPECT_EQ(keys_seen, 12u);
    // On a single line the twelfth key would start at column 144 and end at 155, so this expects a
    // terminal narrower than 165 columns.
    EXPECT_GT(wrapped_lines, 1);
}
