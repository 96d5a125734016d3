// Number text scanning: the in-place edits before a scan and their undoing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/runtime/number_scan.h"

namespace {

// A number is scanned in three steps: prepare_number_text edits the exponent letter in place, the
// scan reads the text, and restore_number_text writes the old characters back. The edits are
// remembered in number_text_edits, shared by all calls, so one text must be restored before the
// next is prepared. The rows show the edited form, and every text must come back unchanged.
TEST(NumberScanTest, PrepareEditsExponentLettersAndRestoreUndoesThem) {
    struct Case {
        const char* text;
        // Nonzero allows a parenthesized pair, in which both numbers are edited. That is why there
        // are two edit slots.
        int32_t pair;
        const char* prepared;
    } cases[] = {
        {"1.5D3", 0, "1.5E3"},
        {"1.5d-2", 0, "1.5E-2"},
        {"  -7.25D+1 tail", 0, "  -7.25E+1 tail"},
        {"1.5e3", 0, "1.5e3"},             // E and e stay
        {"2Exyz", 0, "2 xyz"},             // a dangling letter becomes a blank
        {"7d", 0, "7 "},
        {"3.E", 0, "3. "},
        {"(1.0D0, 2.0D0)", 1, "(1.0E0, 2.0E0)"},
        {"  ( 1d1 ,2E)", 1, "  ( 1E1 ,2 )"},
        {"(1.0D0, 2.0D0)", 0, "(1.0D0, 2.0D0)"},   // no pair: "(" is not a number
        {"1D0, 2D0", 1, "1E0, 2D0"},               // no parenthesis: first number only
        {"abc", 0, "abc"},
        {"e5", 0, "e5"},                           // no digits: no exponent letter
        {"-.D", 0, "-.D"},
        {"Dog", 1, "Dog"},
        {"", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A writable copy, since the edits are made in the caller's own characters and a string
        // literal must not be changed.
        std::string text = c.text;
        prepare_number_text(text.data(), c.pair);
        EXPECT_EQ(text, c.prepared);
        EXPECT_EQ(restore_number_text(), 0);
        EXPECT_EQ(text, c.text);
    }
}

TEST(NumberScanTest, PreparedTextScansAsTheNumber) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"1.5D3", 1500.0},
        {"1.5d-2", 0.015},
        {"2Eabc", 2.0},
        {"-4d2x", -400.0},
        {"+6.5", 6.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        // strtod does not accept D as an exponent letter: unprepared, "-4d2x" would stop at the
        // "d" and give -4. Prepared as "-4E2x" it gives -400.
        prepare_number_text(text.data(), 0);
        char* end = nullptr;
        double value = std::strtod(text.c_str(), &end);
        // Restoring comes after the scan. It changes characters and not the length, so end still
        // points into the same text.
        restore_number_text();
        EXPECT_DOUBLE_EQ(value, c.value);
        EXPECT_NE(end, text.c_str());
        EXPECT_EQ(text, c.text);
    }
}

TEST(NumberScanTest, ExtentEndsAfterTheNumberAndRecordsItsSlot) {
    struct Case {
        const char* text;
        // " -1.5D-07," passes over one blank and eight characters of number, stopping at the
        // comma. "+." counts 2 although it holds no digit.
        int32_t length;   // characters passed over
        bool edited;
    } cases[] = {
        {"12.5e3xyz", 6, false},
        {" -1.5D-07,", 9, true},
        {"2Ex", 2, true},    // the blanked letter is passed over
        {"42", 2, false},
        {"x1", 0, false},
        {"+.", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        prepare_number_text(nullptr, 0);   // clears both slots
        // The second argument picks the slot for the edit, so slot 0 has to stay empty whether or
        // not a letter was changed.
        char* end = scan_number_extent(text.data(), 1);
        EXPECT_EQ(end - text.data(), c.length);
        EXPECT_EQ(number_text_edits[0].position, nullptr);
        EXPECT_EQ(number_text_edits[1].position != nullptr, c.edited);
        restore_number_text();
        EXPECT_EQ(text, c.text);
    }
}

TEST(NumberScanTest, EveryPrepareClearsEarlierEdits) {
    std::string first = "1D1";
    prepare_number_text(first.data(), 0);
    std::string second = "5";
    // The edit record for the first text is dropped here, so the later restore cannot reach it and
    // the "E" stays.
    prepare_number_text(second.data(), 0);   // forgets the edit of the first text
    restore_number_text();
    EXPECT_EQ(first, "1E1");
    EXPECT_EQ(number_text_edits[0].position, nullptr);
}

}  // namespace
