/*
 * Finds where a number ends in a writable, NUL-terminated text and adjusts its exponent letter in
 * place, remembering each changed byte in a global table. The calling order is
 * prepare_number_text, reading the text, then restore_number_text while the text still exists.
 * Preparing another text first would drop the recorded edits without undoing them.
 */
#include "core/runtime/number_scan.h"

NumberTextEdit number_text_edits[NUMBER_TEXT_EDIT_SLOTS];

namespace {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

char* skip_blanks(char* p) {
    while (is_blank(*p)) ++p;
    return p;
}

char* skip_digits(char* p, bool* seen) {
    while (is_digit(*p)) {
        ++p;
        *seen = true;
    }
    return p;
}

}  // namespace

char* scan_number_extent(char* text, int32_t slot) {
    char* p = skip_blanks(text);
    if (*p == '+' || *p == '-') ++p;
    bool digits = false;
    p = skip_digits(p, &digits);
    if (*p == '.') p = skip_digits(p + 1, &digits);
    // Without a digit there is no number, so no letter is an exponent letter.
    if (!digits) return p;
    char letter = *p;
    if (letter != 'E' && letter != 'e' && letter != 'D' && letter != 'd') return p;

    char after = p[1];
    char replacement = letter;
    // In 1.5D3 a digit follows, so D becomes E; in 2Dx the D becomes a blank and the scan returns
    // the position of x.
    if (after == '+' || after == '-' || is_digit(after)) {
        if (letter == 'D' || letter == 'd') replacement = 'E';
    } else {
        replacement = ' ';   // a dangling exponent letter ends the number
    }
    // A slot out of range leaves the text unedited, but the returned position is the same.
    if (replacement != letter && slot >= 0 && slot < NUMBER_TEXT_EDIT_SLOTS) {
        number_text_edits[slot].position = p;
        number_text_edits[slot].saved = letter;
        *p = replacement;
    }
    ++p;
    if (replacement == ' ') return p;
    if (*p == '+' || *p == '-') ++p;
    bool exponent_digits = false;
    return skip_digits(p, &exponent_digits);
}

void prepare_number_text(char* text, int32_t pair_flag) {
    for (NumberTextEdit& edit : number_text_edits) edit = NumberTextEdit{nullptr, 0};
    if (text == nullptr) return;
    char* p = skip_blanks(text);
    bool parenthesis = false;
    if (pair_flag && *p == '(') {
        parenthesis = true;
        ++p;
    }
    p = scan_number_extent(p, 0);
    if (pair_flag && parenthesis) {
        p = skip_blanks(p);
        // For (1D2, 3d4) slot 0 records the D and slot 1 the d, so both can be restored.
        if (*p == ',') scan_number_extent(p + 1, 1);
    }
}

int32_t restore_number_text() {
    for (NumberTextEdit& edit : number_text_edits) {
        if (edit.position != nullptr) *edit.position = edit.saved;
        edit = NumberTextEdit{nullptr, 0};
    }
    return 0;
}
