// The message catalogue and the runtime table of message texts.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "core/runtime/message_texts.h"
#include "include/message_codes.h"

namespace {

// One row of the message catalogue as the tests see it. The rows are expanded straight from the
// definition file, so the runtime table and message_text can be compared against them, and each
// printf text can be checked for the arguments its callers pass.
struct CatalogueEntry {
    int32_t code;
    const char* name;
    const char* text;
};

// Each MESSAGE line becomes one initializer, with #name turning the identifier into a string. Rows
// keep the order of the definition file, which lets the tests use index i for code -i.
const CatalogueEntry catalogue[] = {
#define MESSAGE(code, name, text) {code, #name, text},
#include "include/message_catalogue.def"
#undef MESSAGE
};
constexpr size_t catalogue_size = sizeof(catalogue) / sizeof(catalogue[0]);

// The conversions of a printf text as a string of conversion letters
// ("ds" for "%d ... %s"); "%%" is not a conversion. Returns "?" for a
// conversion other than d, s or g, or for a width or precision taken from
// the argument list.
std::string conversions_of(const char* text) {
    std::string result;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '%') continue;
        // A "%" at the very end leaves p on the terminator. That falls through to the "?" return,
        // so the loop does not step past the end of the text.
        ++p;
        if (*p == '%') continue;
        while (*p != '\0' && std::strchr("-+ #0123456789.", *p) != nullptr) ++p;
        // Flags, width and precision are behind p by now: "%-5d of %s" gives "ds". A "*" is not
        // among the skipped characters, so "%*d" gives "?", and so does "%ld".
        if (*p == 'd' || *p == 's' || *p == 'g') {
            result += *p;
        } else {
            return "?";
        }
    }
    return result;
}

}  // namespace

TEST(MessageTextsTest, CatalogueListsEveryCodeOnceInOrder) {
    // An equal count, together with row i holding code -i, rules out gaps and duplicates.
    ASSERT_EQ(catalogue_size, static_cast<size_t>(MESSAGE_CODE_COUNT));
    std::set<std::string> names;
    for (size_t i = 0; i < catalogue_size; ++i) {
        EXPECT_EQ(catalogue[i].code, -static_cast<int32_t>(i));
        EXPECT_TRUE(names.insert(catalogue[i].name).second) << "repeated name " << catalogue[i].name;
        EXPECT_EQ(std::strncmp(catalogue[i].name, "MC_", 3), 0) << catalogue[i].name;
    }
}

TEST(MessageTextsTest, TableHoldsTheCatalogueTexts) {
    EXPECT_STREQ(message_texts[-1], "");   // the empty text just before entry 0
    for (int32_t i = 0; i < MESSAGE_CODE_COUNT; ++i) {
        // ASSERT rather than EXPECT, because the last loop of this test dereferences
        // message_texts[i].
        ASSERT_NE(message_texts[i], nullptr) << "code " << -i;
        EXPECT_STREQ(message_texts[i], catalogue[i].text) << "code " << -i;
        // This compares addresses: message_text has to return the table's own pointer, not a copy
        // of the text.
        EXPECT_EQ(message_text(-i), message_texts[i]) << "code " << -i;
    }
    EXPECT_STREQ(message_text(0), "");
    for (int32_t i = 1; i < MESSAGE_CODE_COUNT; ++i) {
        EXPECT_NE(message_texts[i][0], '\0') << "code " << -i << " has an empty text";
    }
}

TEST(MessageTextsTest, CodesOutsideTheRangeGiveTheInvalidCodeText) {
    const char* invalid = message_text(MC_INVALID_CODE);
    // -692 is the first code past the end, and INT32_MIN has no positive int32_t counterpart, so a
    // range check that simply negates the code would overflow.
    for (int32_t code : {1, 5, -692, -1000, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(message_text(code), invalid) << "code " << code;
    }
    EXPECT_NE(message_text(-691), invalid);
}

TEST(MessageTextsTest, TextsUseOnlyPlainConversions) {
    for (const CatalogueEntry& entry : catalogue) {
        EXPECT_NE(conversions_of(entry.text), "?") << "code " << entry.code << ": " << entry.text;
        // The routine-name marker may only open a text.
        const char* marker = std::strstr(entry.text, "@@");
        if (marker != nullptr) {
            EXPECT_EQ(marker, entry.text) << "code " << entry.code;
            // The search resumes behind the first marker, so a second one anywhere is found.
            EXPECT_EQ(std::strstr(marker + 2, "@@"), nullptr) << "code " << entry.code;
        }
    }
}

TEST(MessageTextsTest, TextsTakeTheArgumentsOfTheirCallers) {
    struct Case {
        int32_t code;
        const char* conversions;
    };
    // The argument-check pattern and other messages raised through
    // raise_message_var take exactly the variable's name.
    const Case one_name[] = {
        {MC_UNDEFINED_VARIABLE, "s"},     {MC_MUST_BE_ARRAY, "s"},
        {MC_MUST_BE_SCALAR, "s"},         {MC_MUST_BE_NAMED_VARIABLE, "s"},
        {MC_FILE_ASSOCIATED_REFUSED, "s"}, {MC_STRING_REFUSED, "s"},
        {MC_STRUCTURE_REFUSED, "s"},      {MC_MUST_BE_STRING, "s"},
        {MC_MUST_BE_STRUCTURE, "s"},      {MC_STORE_INTO_EXPRESSION, "s"},
        {MC_GUARD_DAMAGED, "s"},          {MC_VALUE_OUT_OF_RANGE, "s"},
        {MC_TOO_FEW_ELEMENTS, "s"},       {MC_INTERNAL_ERROR, "s"},
        {MC_ALLOCATION_FAILED, "s"},      {MC_TEXT_ONLY, "s"},
    };
    // The order of the letters matters because printf arguments are matched by position. With
    // "ds", a caller passing the string first would have its pointer read as an integer.
    const Case others[] = {
        {MC_NONE, ""},
        {MC_INVALID_CODE, ""},
        {MC_ROUTINE_TEXT, "ss"},
        {MC_WRONG_ARGUMENT_COUNT, ""},
        {MC_INVALID_OPCODE, "dd"},
        {MC_KEYWORD_ELEMENT_COUNT, "sdd"},
        {MC_WRONG_DIMENSION_COUNT, "ds"},
        {MC_WRONG_ELEMENT_COUNT, "ds"},
        {MC_WRONG_MATRIX_SHAPE, "dds"},
        {MC_READ_ERROR, "ds"},
        {MC_FORMATTED_TRANSFER_REFUSED, "sds"},
        {MC_FORMAT_NUMBER_RANGE, "dd"},
        {MC_KERNEL_ERROR, "s"},
    };
    for (const Case& c : one_name) {
        EXPECT_EQ(conversions_of(message_text(c.code)), c.conversions) << "code " << c.code;
    }
    for (const Case& c : others) {
        EXPECT_EQ(conversions_of(message_text(c.code)), c.conversions) << "code " << c.code;
    }
}
