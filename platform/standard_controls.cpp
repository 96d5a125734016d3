// The standard controls.
#include "platform/standard_controls.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/dialogs_clipboard.h"
#include "platform/fonts_text.h"
#include "platform/grid_control.h"
#include "platform/nonclient_drawing.h"
#include "platform/system_facts.h"
#include "platform/window_messages.h"

namespace {

// Runs the standard controls: buttons, statics, edit fields, list boxes, combo boxes with their
// dropped lists, and scroll bars. WM_CREATE hangs a ControlModel on the window's record, and later
// messages look up both again and work on them. Input changes the model first and then tells the
// parent through WM_COMMAND or a scroll message, whose handler runs before the control goes on.
// Repainting is left to an object that acts as the procedure returns. An open combo box and its
// list point at each other by handle, and the classes must be registered before such windows are
// made.
uint32_t button_type(const FrameWindow* w) { return w->style & BS_TYPEMASK; }

// Whether a message may change how a control looks (queries and painting
// do not).
bool changes_look(uint32_t m) {
    // Messages not listed count as changing the look, so a forgotten one costs an extra repaint
    // and not a stale picture. The painting messages have to be listed: otherwise each WM_PAINT
    // would mark the window again and painting would not come to an end.
    switch (m) {
    case WM_PAINT: case WM_ERASEBKGND: case WM_NCPAINT: case WM_NCHITTEST: case WM_SETCURSOR: case WM_GETTEXT:
    case WM_GETTEXTLENGTH: case WM_GETFONT: case WM_KEYUP: case WM_COPY: case WM_DESTROY: case WM_CREATE:
    case WM_CTLCOLOREDIT: case WM_CTLCOLORSTATIC: case WM_WINDOWPOSCHANGING: case WM_MOVE:
    case BM_GETCHECK: case BM_GETSTATE:
    case EM_GETSEL: case EM_GETRECT: case EM_GETMODIFY: case EM_GETLINECOUNT: case EM_LINEINDEX: case EM_LINELENGTH:
    case EM_LINEFROMCHAR: case EM_GETFIRSTVISIBLELINE:
    case LB_GETCURSEL: case LB_GETTEXT: case LB_GETTEXTLEN: case LB_GETCOUNT: case LB_GETTOPINDEX:
    case LB_GETITEMHEIGHT:
    case CB_GETCOUNT: case CB_GETCURSEL: case CB_GETLBTEXT: case CB_GETLBTEXTLEN: case CB_GETITEMHEIGHT:
    case CB_GETDROPPEDSTATE:
    case SBM_GETPOS: case SBM_GETRANGE: return false;
    // Pointer moves come often and mostly change nothing. The edit field and the list box mark
    // themselves when a drag does change the selection.
    case WM_MOUSEMOVE: return false;
    default: return true;
    }
}

// Marks the control for painting once a message that may change its look
// has been handled.
struct RepaintAfter {
    PlatformHandle window;
    uint32_t message;
    // Runs at whichever return the procedure takes, after the handler has done its work. The
    // handler may have destroyed the window, so this keeps a handle, not a pointer, and asks
    // whether the window still exists.
    ~RepaintAfter() {
        if (changes_look(message) && is_window(window)) invalidate_rect(window, nullptr, 1);
    }
};

// The control's id goes in the low word of wparam, the notification code in the high word, and the
// control's handle in lparam. A window without WS_CHILD sends nothing. The parent's handler runs
// inside this call, so the model must already hold the new state.
void notify_parent(PlatformHandle window, uint32_t code) {
    FrameWindow* w = window_record(window);
    if (w == nullptr || !(w->style & WS_CHILD)) return;
    send_message(w->parent, WM_COMMAND, make_wparam(static_cast<uint32_t>(w->id), code), static_cast<intptr_t>(window));
}

// Gives null for a missing window, a window without a model and a control of another kind. A
// non-null result therefore also proves that window_record finds a record for the same handle,
// which lets callers test the model alone.
ControlModel* model_of(PlatformHandle window, ControlKind kind) {
    ControlModel* m = control_model(window);
    return m != nullptr && m->kind == kind ? m : nullptr;
}

// Its result is the answer to WM_CREATE: -1 makes the creation of the window fail and 0 lets it go
// on. The model then belongs to the window's record, and free_control_model deletes it.
intptr_t create_model(PlatformHandle window, ControlKind kind) {
    FrameWindow* w = window_record(window);
    auto* m = new (std::nothrow) ControlModel{};
    if (m == nullptr) return -1;
    m->kind = kind;
    m->limit = EDIT_DEFAULT_LIMIT;
    m->read_only = (w->style & ES_READONLY) ? 1 : 0;
    m->selection = -1;
    m->item_height = font_metrics(w->font).height;
    m->field_height = m->item_height + 6;
    // Taken before a combo box's rectangle is cut below, because combo_drop needs the full height.
    // With 120 asked for and a field of 22, the window becomes 22 high and 98 remain for the list.
    m->drop_height = w->rect.bottom - w->rect.top;
    // A drop-down list is as high as its field; the height it is given is
    // how far its list drops.
    if (kind == CONTROL_COMBOBOX) w->rect.bottom = w->rect.top + std::min(m->field_height, m->drop_height);
    m->bar = ScrollBarState{0, 100, 0, 0, 1};
    // -1 stands for no part held. Zero would not do, as SB_LINEUP is 0.
    m->held_part = -1;
    w->control = m;
    return 0;
}

// --- buttons -------------------------------------------------------------

void draw_owner_button(PlatformHandle window, uint32_t action) {
    FrameWindow* w = window_record(window);
    ControlModel* m = model_of(window, CONTROL_BUTTON);
    // Buttons of other types return here, so callers may call this after a change of state without
    // checking the type first.
    if (w == nullptr || m == nullptr || button_type(w) != BS_OWNERDRAW) return;
    const PlatformHandle dc = get_dc(window);
    PlatformRect r;
    get_client_rect(window, &r);
    DrawItemStruct item{ODT_BUTTON, static_cast<uint32_t>(w->id), 0, action,
                        (m->pressed ? ODS_SELECTED : 0u) | (w->enabled ? 0u : ODS_DISABLED) |
                            (get_focus() == window ? ODS_FOCUS : 0u),
                        window, dc, r, 0};
    // The parent does the drawing during this call. The item lives on this stack frame and the DC
    // is released on the next line, so neither may be kept by the handler.
    send_message(w->parent, WM_DRAWITEM, static_cast<uintptr_t>(w->id), reinterpret_cast<intptr_t>(&item));
    release_dc(window, dc);
}

// Changes the check mark of the automatic types before it sends BN_CLICKED, so the parent's
// handler already reads the new state. For other types the check is left for the program to set
// with BM_SETCHECK.
void click_button(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    ControlModel* m = model_of(window, CONTROL_BUTTON);
    if (w == nullptr || m == nullptr) return;
    switch (button_type(w)) {
    case BS_AUTOCHECKBOX: m->check = m->check ? 0 : 1; break;
    case BS_AUTORADIOBUTTON: {
        FrameWindow* parent = window_record(w->parent);
        // The automatic radio buttons under one parent form a single group: choosing one clears
        // the others, and choosing the one already set leaves it set.
        if (parent != nullptr)
            for (PlatformHandle sibling : parent->children) {
                FrameWindow* s = window_record(sibling);
                ControlModel* sm = model_of(sibling, CONTROL_BUTTON);
                // The test of sm comes before button_type reads s: a model is found only through a
                // window record, so s is valid whenever sm is.
                if (sibling != window && sm != nullptr && button_type(s) == BS_AUTORADIOBUTTON) sm->check = 0;
            }
        m->check = 1;
        break;
    }
    default: break;
    }
    notify_parent(window, BN_CLICKED);
}

// A mouse click takes two messages. The press captures the pointer and sets pressed, and the
// release clears both and clicks only if the pointer is still inside. BM_CLICK and the keys go to
// click_button directly, without the pressed state.
intptr_t button_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == WM_CREATE) return create_model(window, CONTROL_BUTTON);
    RepaintAfter repaint{window, message};
    ControlModel* m = model_of(window, CONTROL_BUTTON);
    FrameWindow* w = window_record(window);
    // Before WM_CREATE has made the model there is nothing to work on, so such messages get the
    // default handling. Past this line w is valid too.
    if (m == nullptr) return def_window_proc(window, message, wparam, lparam);
    switch (message) {
    case BM_GETCHECK: return m->check;
    case BM_SETCHECK: m->check = static_cast<int32_t>(wparam); return 0;
    case BM_GETSTATE: return m->check | (m->pressed ? BST_PUSHED : 0);
    case BM_SETSTATE:
        // Compares truth values, so any non-zero wparam equals pressed, and repeating the same
        // state does not make the parent draw again.
        if ((wparam != 0) != (m->pressed != 0)) {
            m->pressed = wparam ? 1 : 0;
            draw_owner_button(window, ODA_SELECT);
        }
        return 0;
    case BM_SETSTYLE:
        // Only the low 16 bits, which hold the button's own style, are replaced; window styles
        // such as WS_CHILD in the high half stay. Style 0x50010003 with wparam 9 becomes
        // 0x50010009.
        w->style = (w->style & ~0xFFFFu) | static_cast<uint32_t>(wparam & 0xFFFF);
        if (lparam) invalidate_rect(window, nullptr, 1);
        return 0;
    case BM_CLICK:
        click_button(window);
        return 0;
    case WM_LBUTTONDOWN:
        if (!w->enabled) return 0;
        // With the capture, the release reaches this button even when the pointer has left it.
        // Without it, pressed could stay set.
        set_capture(window);
        set_focus(window);
        if (!m->pressed) {
            m->pressed = 1;
            draw_owner_button(window, ODA_SELECT);
        }
        return 0;
    case WM_LBUTTONUP: {
        // A release whose press began elsewhere is not a click.
        if (!m->pressed) return 0;
        m->pressed = 0;
        // The pressed state and the capture are given up before click_button, because the parent's
        // handler may open another window or destroy this one.
        if (get_capture() == window) release_capture();
        draw_owner_button(window, ODA_SELECT);
        PlatformRect r;
        get_client_rect(window, &r);
        // The coordinates are read as signed numbers because a captured pointer can lie left of or
        // above the button. Right and bottom are exclusive: in a button 80 wide, x = 79 clicks and
        // x = 80 does not.
        const int32_t x = signed_low(lparam), y = signed_high(lparam);
        if (x >= 0 && y >= 0 && x < r.right && y < r.bottom) click_button(window);
        return 0;
    }
    case WM_KEYDOWN:
        if (wparam == ' ' || wparam == VK_RETURN) click_button(window);
        return 0;
    case WM_PAINT:
        if (button_type(w) == BS_OWNERDRAW) draw_owner_button(window, ODA_DRAWENTIRE);
        else paint_button(window);
        // The record is looked up again because the parent draws an owner-drawn button and may
        // have destroyed it meanwhile.
        if ((w = window_record(window)) != nullptr) w->invalid = 0;
        return 0;
    case WM_ENABLE:
        draw_owner_button(window, ODA_DRAWENTIRE);
        return 0;
    default: return def_window_proc(window, message, wparam, lparam);
    }
}

// --- edit controls -------------------------------------------------------

int32_t line_start(const std::string& t, int32_t line) {
    int32_t at = 0;
    for (int32_t l = 0; l < line; ++l) {
        const size_t nl = t.find('\n', static_cast<size_t>(at));
        if (nl == std::string::npos) return -1;
        at = static_cast<int32_t>(nl + 1);
    }
    return at;
}

int32_t line_of(const std::string& t, int32_t index) {
    index = std::clamp(index, 0, static_cast<int32_t>(t.size()));
    return static_cast<int32_t>(std::count(t.begin(), t.begin() + index, '\n'));
}

// Gives the length of the line that holds the index, without its line break. For index 1 in
// "ab\r\ncd" the newline is at 3 and the carriage return before it is dropped, which leaves 2. The
// comparison with start keeps an empty line from looking at the character before it.
int32_t line_length_at(const std::string& t, int32_t index) {
    const int32_t start = line_start(t, line_of(t, index));
    size_t end = t.find('\n', static_cast<size_t>(start));
    if (end == std::string::npos) end = t.size();
    if (end > static_cast<size_t>(start) && t[end - 1] == '\r') --end;
    return static_cast<int32_t>(end) - start;
}

// For edits made in the field or through EM_REPLACESEL. The modified flag is set before the parent
// hears of the change, so its handler can already read it; EN_UPDATE goes ahead of EN_CHANGE.
void edit_changed(PlatformHandle window, ControlModel* m) {
    m->modified = 1;
    notify_parent(window, EN_UPDATE);
    notify_parent(window, EN_CHANGE);
}

// Replaces the selection with text (cut to the limit); the caret follows.
void replace_selection(PlatformHandle window, ControlModel* m, const std::string& text, bool user) {
    FrameWindow* w = window_record(window);
    std::string& t = w->text;
    const int32_t size = static_cast<int32_t>(t.size());
    // The selection's two ends may stand in either order and may lie past a text that has become
    // shorter, so they are sorted and clamped before use. Equal ends make this a plain insertion
    // at the caret.
    int32_t a = std::clamp(std::min(m->selection_start, m->selection_end), 0, size);
    int32_t b = std::clamp(std::max(m->selection_start, m->selection_end), 0, size);
    std::string insert = text;
    // The selected characters are leaving, so they do not count against the limit. With a limit of
    // 10, a text of 9 and 3 selected, room is 10 - (9 - 3) = 4, and a paste of 6 characters is cut
    // to 4.
    const int32_t room = m->limit - (size - (b - a));
    bool cut = false;
    // Only edits by the user are held to the limit; EM_REPLACESEL passes false and inserts its
    // text whole. Room can be negative when the text is already longer than the limit, hence the
    // floor of 0.
    if (user && static_cast<int32_t>(insert.size()) > std::max(0, room)) {
        insert.resize(static_cast<size_t>(std::max(0, room)));
        cut = true;
    }
    t.replace(static_cast<size_t>(a), static_cast<size_t>(b - a), insert);
    m->selection_start = m->selection_end = a + static_cast<int32_t>(insert.size());
    if (cut) notify_parent(window, EN_MAXTEXT);
    // Putting nothing in place of nothing is not a change, so Backspace at the start of the text
    // sends no notification and leaves the modified flag alone.
    if (!insert.empty() || a != b) edit_changed(window, m);
}

// The first line shown after a scroll-bar action (WM_VSCROLL's wparam) on
// a view of rows lines of count.
void scrolled_top(uintptr_t wparam, int32_t rows, int32_t count, int32_t* top) {
    // The greatest first line is the one that still fills the view: 30 lines in 10 rows give 20. A
    // page down from 15 reaches 25 and is brought back to 20. A text shorter than the view stays
    // at 0.
    const int32_t last = std::max(0, count - rows);
    int32_t at = *top;
    switch (low_word(wparam)) {
    case SB_LINEUP: --at; break;
    case SB_LINEDOWN: ++at; break;
    case SB_PAGEUP: at -= rows; break;
    case SB_PAGEDOWN: at += rows; break;
    case SB_THUMBPOSITION: case SB_THUMBTRACK: at = high_word(wparam); break;
    case SB_TOP: at = 0; break;
    case SB_BOTTOM: at = last; break;
    // Codes without a movement of their own, such as SB_ENDSCROLL, leave the first line as it is.
    default: return;
    }
    *top = std::clamp(at, 0, last);
}

// The rows of text a multi-line field shows.
int32_t edit_rows(const FrameWindow* w) {
    // Both floors of 1 matter: this one prevents a division by zero, and the next lets a field
    // that is very low or has no frame count as one row.
    const int32_t height = std::max(1, font_metrics(w->font).height);
    return std::max(1, (w->frame != nullptr ? w->frame->height : 0) / height);
}

// A multi-line field's own vertical bar follows its lines and first line.
void sync_edit_bar(FrameWindow* w, ControlModel* m) {
    w->scroll[SB_VERT].minimum = 0;
    // The range runs over line indexes, so its end is the last line's index and not the count: 30
    // lines give 0 to 29.
    w->scroll[SB_VERT].maximum = line_of(w->text, static_cast<int32_t>(w->text.size()));
    w->scroll[SB_VERT].page = edit_rows(w);
    w->scroll[SB_VERT].position = m->first_visible_line;
}

// A multi-line field that scrolls by itself keeps the caret's line in view
// after typing and editing.
void show_caret_line(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    ControlModel* m = control_model(window);
    if (w == nullptr || m == nullptr || (w->style & (ES_MULTILINE | ES_AUTOVSCROLL)) != (ES_MULTILINE | ES_AUTOVSCROLL)) return;
    const int32_t rows = edit_rows(w);
    // The caret is the moving end of the selection, selection_end.
    const int32_t line = line_of(w->text, m->selection_end);
    if (line < m->first_visible_line) m->first_visible_line = line;
    else if (line >= m->first_visible_line + rows) m->first_visible_line = line - rows + 1;
}

// In the model selection_start is the fixed end of the selection and selection_end the caret, so
// start can be the greater. t refers to the window's own text, but size is measured on entry and
// no longer fits once a handler has changed the text.
intptr_t edit_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == WM_CREATE) return create_model(window, CONTROL_EDIT);
    RepaintAfter repaint{window, message};
    // Declared after repaint and so destroyed before it: the view is scrolled first and marked for
    // painting second. Working at the return means the caret has reached its final place.
    struct CaretInView {
        PlatformHandle window;
        uint32_t message;
        ~CaretInView() {
            if (message == WM_CHAR || message == WM_KEYDOWN || message == EM_REPLACESEL || message == WM_PASTE ||
                message == WM_CUT || message == WM_CLEAR)
                show_caret_line(window);
        }
    } caret_in_view{window, message};
    ControlModel* m = model_of(window, CONTROL_EDIT);
    FrameWindow* w = window_record(window);
    if (m == nullptr) return def_window_proc(window, message, wparam, lparam);
    std::string& t = w->text;
    const int32_t size = static_cast<int32_t>(t.size());
    const bool multi = (w->style & ES_MULTILINE) != 0;
    switch (message) {
    case WM_SETTEXT:
        t = lparam ? reinterpret_cast<const char*>(lparam) : "";
        m->selection_start = m->selection_end = 0;
        m->first_visible_line = 0;
        notify_parent(window, EN_UPDATE);
        notify_parent(window, EN_CHANGE);
        // Cleared after the notifications, so a text set by the program counts as unmodified.
        m->modified = 0;
        return 1;
    case EM_GETSEL: {
        const int32_t a = std::min(m->selection_start, m->selection_end), b = std::max(m->selection_start, m->selection_end);
        if (wparam) *reinterpret_cast<int32_t*>(wparam) = a;
        if (lparam) *reinterpret_cast<int32_t*>(lparam) = b;
        return make_lparam(a, b);
    }
    case EM_SETSEL: {
        int32_t a = static_cast<int32_t>(static_cast<intptr_t>(wparam)), b = static_cast<int32_t>(lparam);
        // A start of -1 removes the selection and leaves the caret where it is.
        if (a == -1) {
            m->selection_start = m->selection_end;
            return 1;
        }
        // A negative end, or one past the text, means the end of the text. In a text of 12
        // characters, 0 and -1 select 0 to 12, which is everything.
        if (b < 0 || b > size) b = size;
        a = std::clamp(a, 0, size);
        m->selection_start = a;
        m->selection_end = b;
        return 1;
    }
    case EM_REPLACESEL:
        replace_selection(window, m, lparam ? reinterpret_cast<const char*>(lparam) : "", false);
        return 0;
    case EM_SETREADONLY:
        // The flag in the model decides whether typing, cutting and pasting may change the text;
        // the style bit is kept in step with it.
        m->read_only = wparam ? 1 : 0;
        if (wparam) w->style |= ES_READONLY; else w->style &= ~ES_READONLY;
        return 1;
    case EM_LIMITTEXT: m->limit = wparam ? static_cast<int32_t>(wparam) : 0x7FFFFFFE; return 0;
    case EM_GETFIRSTVISIBLELINE: return m->first_visible_line;
    case EM_LINESCROLL:
        // Here the last line may become the first one shown. WM_VSCROLL, which goes through
        // scrolled_top, stops earlier, when the last page is full.
        if (multi) m->first_visible_line = std::clamp(m->first_visible_line + static_cast<int32_t>(lparam), 0, line_of(t, size));
        return multi ? 1 : 0;
    case EM_GETLINECOUNT: return line_of(t, size) + 1;
    case WM_VSCROLL: {
        // The bar of a multi-line field scrolls its lines.
        if (!multi) return 0;
        const int32_t rows = edit_rows(w);
        scrolled_top(wparam, rows, line_of(t, size) + 1, &m->first_visible_line);
        return 0;
    }
    case WM_NCPAINT:
        // The bar's range and position are not kept up to date with each edit. They are worked out
        // here, just before the default handling draws the bar.
        if (multi && (w->style & WS_VSCROLL)) sync_edit_bar(w, m);
        return def_window_proc(window, message, wparam, lparam);
    case EM_LINEINDEX: {
        // A line of -1 asks for the line the caret is on.
        const int32_t line = static_cast<intptr_t>(wparam) == -1 ? line_of(t, m->selection_end) : static_cast<int32_t>(wparam);
        return line_start(t, line);
    }
    case EM_LINELENGTH: {
        const int32_t at = static_cast<intptr_t>(wparam) == -1 ? m->selection_end : static_cast<int32_t>(wparam);
        return line_length_at(t, at);
    }
    case EM_LINEFROMCHAR:
        return line_of(t, static_cast<intptr_t>(wparam) == -1 ? m->selection_end : static_cast<int32_t>(wparam));
    case EM_GETRECT:
        if (lparam) get_client_rect(window, reinterpret_cast<PlatformRect*>(lparam));
        return 0;
    case EM_GETMODIFY: return m->modified;
    case EM_SETMODIFY: m->modified = wparam ? 1 : 0; return 0;
    case WM_COPY:
    case WM_CUT: {
        const int32_t a = std::min(m->selection_start, m->selection_end), b = std::max(m->selection_start, m->selection_end);
        // Without a selection the clipboard keeps what it holds.
        if (a == b) return 0;
        if (open_clipboard(window)) {
            empty_clipboard();
            set_clipboard_text(t.substr(static_cast<size_t>(a), static_cast<size_t>(b - a)).c_str());
            close_clipboard();
        }
        // In a read-only field a cut still copies, but the text stays.
        if (message == WM_CUT && !m->read_only) replace_selection(window, m, "", true);
        return 0;
    }
    case WM_PASTE: {
        if (m->read_only) return 0;
        int32_t available = 0;
        std::string text = get_clipboard_text(&available);
        if (!available) return 0;
        // A single-line field takes a paste up to its first line break: "one\r\ntwo" gives "one".
        // Text without a break is taken whole.
        if (!multi) text = text.substr(0, text.find_first_of("\r\n"));
        replace_selection(window, m, text, true);
        return 0;
    }
    case WM_CLEAR:
        if (!m->read_only) replace_selection(window, m, "", true);
        return 0;
    case WM_CHAR: {
        const uint32_t c = static_cast<uint32_t>(wparam);
        // Control+C, +X, +V and +A copy, cut, paste and select everything.
        switch (c) {
        // The handling goes back through this procedure, so the keys follow the same rules for
        // read-only fields and empty selections as the messages do.
        case 3: return edit_proc(window, WM_COPY, 0, 0);
        case 24: return edit_proc(window, WM_CUT, 0, 0);
        case 22: return edit_proc(window, WM_PASTE, 0, 0);
        case 1:
            m->selection_start = 0;
            m->selection_end = size;
            return 0;
        default: break;
        }
        // This test comes after the control codes, so copying and selecting everything also work
        // in a read-only field.
        if (m->read_only) return 0;
        if (c == VK_BACK) {
            // With no selection, Backspace first selects the character before the caret and then
            // deletes it. A carriage return and newline go together: with the caret at 4 in
            // "ab\r\n", the start moves to 3 and then to 2. At the start of the text nothing gets
            // selected.
            if (m->selection_start == m->selection_end && m->selection_end > 0) {
                m->selection_start = m->selection_end - 1;
                if (m->selection_start > 0 && t[static_cast<size_t>(m->selection_start)] == '\n' &&
                    t[static_cast<size_t>(m->selection_start - 1)] == '\r')
                    --m->selection_start;
            }
            replace_selection(window, m, "", true);
        } else if (c == '\r') {
            if (multi) replace_selection(window, m, "\r\n", true);
        } else if (c >= 32 && c < 256) {
            // One byte is inserted per message. Other control characters, the tab among them, fail
            // the test above and are dropped.
            replace_selection(window, m, std::string(1, static_cast<char>(c)), true);
        }
        return 0;
    }
    case WM_KEYDOWN:
        switch (wparam) {
        // Left starts from the lower end of a selection and Right from the upper end. With 3 to 7
        // selected, Left puts the caret at 2 and Right at 8, and both drop the selection.
        case VK_LEFT: m->selection_start = m->selection_end = std::max(0, std::min(m->selection_start, m->selection_end) - 1); break;
        case VK_RIGHT: m->selection_start = m->selection_end = std::min(size, std::max(m->selection_start, m->selection_end) + 1); break;
        case VK_HOME: m->selection_start = m->selection_end = line_start(t, line_of(t, m->selection_end)); break;
        case VK_END: {
            const int32_t start = line_start(t, line_of(t, m->selection_end));
            // The length leaves out the line break, so the caret stops in front of the carriage
            // return and typing goes on in the same line.
            m->selection_start = m->selection_end = start + line_length_at(t, start);
            break;
        }
        case VK_DELETE:
            if (m->read_only) break;
            // Delete mirrors Backspace: without a selection it takes the character after the
            // caret, and at a carriage return the following one as well, so a line break goes in
            // one stroke. At the end of the text nothing is selected and nothing changes.
            if (m->selection_start == m->selection_end && m->selection_end < size)
                m->selection_end += (t[static_cast<size_t>(m->selection_end)] == '\r' && m->selection_end + 1 < size) ? 2 : 1;
            replace_selection(window, m, "", true);
            break;
        default: break;
        }
        return 0;
    case WM_LBUTTONDOWN: {
        set_focus(window);
        // Moving the focus sends messages to other windows, whose handlers may destroy this one,
        // so the record is fetched again before going on.
        if ((w = window_record(window)) == nullptr) return 0;
        const int32_t at = edit_index_at(window, signed_low(lparam), signed_high(lparam));
        // With Shift held the fixed end stays. A click at 4 followed by a Shift click at 9 selects
        // 4 to 9.
        if (!(wparam & MK_SHIFT)) m->selection_start = at;
        m->selection_end = at;
        set_capture(window);
        return 0;
    }
    case WM_MOUSEMOVE:
        if ((wparam & MK_LBUTTON) && get_capture() == window) {
            m->selection_end = edit_index_at(window, signed_low(lparam), signed_high(lparam));
            // Needed here because RepaintAfter does not act on WM_MOUSEMOVE.
            invalidate_rect(window, nullptr, 1);
        }
        return 0;
    case WM_LBUTTONUP:
        if (get_capture() == window) release_capture();
        return 0;
    case WM_PAINT:
        paint_edit(window);
        w->invalid = 0;
        return 0;
    case WM_SETFOCUS: notify_parent(window, EN_SETFOCUS); return 0;
    case WM_KILLFOCUS: notify_parent(window, EN_KILLFOCUS); return 0;
    default: return def_window_proc(window, message, wparam, lparam);
    }
}

// --- list boxes and combo boxes ------------------------------------------

intptr_t item_text(const ControlModel* m, uintptr_t index, intptr_t buffer) {
    // The index is unsigned, so a wparam of -1 becomes a huge number and is refused as well.
    if (index >= m->items.size()) return LB_ERR;
    const std::string& s = m->items[index];
    // Copies the closing zero too, so the buffer needs one byte more than the length returned.
    // Callers that want only the length pass 0 for it.
    if (buffer) std::memcpy(reinterpret_cast<char*>(buffer), s.c_str(), s.size() + 1);
    return static_cast<intptr_t>(s.size());
}

intptr_t add_item(ControlModel* m, const FrameWindow* w, intptr_t text) {
    std::string s = text ? reinterpret_cast<const char*>(text) : "";
    // Upper_bound needs items that are already in order and puts an equal text behind those
    // present. Case is ignored: "Banana" added to "apple" and "Pear" gets index 1. Combo boxes,
    // and lists without LBS_SORT, append.
    if (m->kind == CONTROL_LISTBOX && (w->style & LBS_SORT)) {
        auto it = std::upper_bound(m->items.begin(), m->items.end(), s,
                                   [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
        const intptr_t at = it - m->items.begin();
        m->items.insert(it, s);
        return at;
    }
    m->items.push_back(s);
    return static_cast<intptr_t>(m->items.size() - 1);
}

// Sets the selection (an index outside the items: none, and -1 answered).
intptr_t select_item(ControlModel* m, uintptr_t wparam) {
    // A wparam of -1 turns negative again here and clears the selection, so LB_ERR is also the
    // answer to a wanted clearing. The parent is not told; control_choose_item is the path that
    // notifies.
    const intptr_t i = static_cast<intptr_t>(wparam);
    if (i < 0 || i >= static_cast<intptr_t>(m->items.size())) {
        m->selection = -1;
        return LB_ERR;
    }
    m->selection = static_cast<int32_t>(i);
    return i;
}

// A list box's own vertical bar follows its items and top index.
void sync_list_bar(FrameWindow* w, ControlModel* m) {
    const int32_t height = w->frame != nullptr ? w->frame->height : 0;
    // Both floors guard against zero: one against dividing by an item height of 0, the other
    // against a list without any row.
    const int32_t rows = std::max(1, height / std::max(1, m->item_height));
    w->scroll[SB_VERT].minimum = 0;
    w->scroll[SB_VERT].maximum = std::max(0, static_cast<int32_t>(m->items.size()) - 1);
    w->scroll[SB_VERT].page = rows;
    w->scroll[SB_VERT].position = m->top_index;
}

// Choices by mouse and keyboard go through control_choose_item, which tells the parent, while the
// LB_ messages change the model silently. The count is taken on entry, before a handler adds or
// removes items.
intptr_t listbox_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == WM_CREATE) return create_model(window, CONTROL_LISTBOX);
    RepaintAfter repaint{window, message};
    ControlModel* m = model_of(window, CONTROL_LISTBOX);
    FrameWindow* w = window_record(window);
    if (m == nullptr) return def_window_proc(window, message, wparam, lparam);
    const intptr_t count = static_cast<intptr_t>(m->items.size());
    switch (message) {
    case LB_ADDSTRING: return add_item(m, w, lparam);
    case LB_DELETESTRING:
        if (static_cast<intptr_t>(wparam) >= count) return LB_ERR;
        m->items.erase(m->items.begin() + static_cast<std::ptrdiff_t>(wparam));
        // Keeps the selection on the same item: with item 5 selected, deleting item 2 moves it to
        // 4, and deleting item 5 itself leaves none.
        if (m->selection == static_cast<int32_t>(wparam)) m->selection = -1;
        else if (m->selection > static_cast<int32_t>(wparam)) --m->selection;
        return count - 1;
    case LB_RESETCONTENT: m->items.clear(); m->selection = -1; m->top_index = 0; return 0;
    case LB_SETCURSEL: return select_item(m, wparam);
    case LB_GETCURSEL: return m->selection;
    case LB_GETTEXT: return item_text(m, wparam, lparam);
    case LB_GETTEXTLEN: return item_text(m, wparam, 0);
    case LB_GETCOUNT: return count;
    case LB_GETTOPINDEX: return m->top_index;
    case LB_SETTOPINDEX:
        if (static_cast<intptr_t>(wparam) >= count && count > 0) return LB_ERR;
        m->top_index = static_cast<int32_t>(wparam);
        return 0;
    case LB_GETITEMHEIGHT: return m->item_height;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        set_focus(window);
        if (!is_window(window)) return 0;
        set_capture(window);
        // The row under the pointer is added to the first item shown. With top index 3 and rows 16
        // high, y = 40 is row 2 and so item 5. A click below the last item chooses nothing.
        const int32_t index = m->top_index + signed_high(lparam) / std::max(1, m->item_height);
        if (index < 0 || index >= count) return 0;
        control_choose_item(window, index, message == WM_LBUTTONDBLCLK);
        return 0;
    }
    case WM_MOUSEMOVE: {
        // Dragged with the button down, the selection follows the pointer
        // over the rows in view.
        if (!(wparam & MK_LBUTTON) || get_capture() != window || count == 0) return 0;
        const int32_t rows = std::max(1, (w->frame != nullptr ? w->frame->height : 0) / std::max(1, m->item_height));
        const int32_t row = std::clamp(signed_high(lparam) / std::max(1, m->item_height), 0, rows - 1);
        // Below the last item the drag holds on to that item, so a short list does not lose its
        // selection in the empty space.
        const int32_t index = std::min<int32_t>(m->top_index + row, static_cast<int32_t>(count) - 1);
        if (index != m->selection) {
            control_choose_item(window, index, 0);
            invalidate_rect(window, nullptr, 1);
        }
        return 0;
    }
    case WM_LBUTTONUP:
        if (get_capture() == window) release_capture();
        return 0;
    case WM_KEYDOWN: {
        int32_t next = m->selection;
        // With nothing selected, -1, Down arrives at item 0. In an empty list Down stays at -1 and
        // is stopped below, while Up gives 0 and control_choose_item refuses it.
        if (wparam == VK_DOWN) next = std::min<int32_t>(static_cast<int32_t>(count) - 1, next + 1);
        else if (wparam == VK_UP) next = std::max(0, next - 1);
        else return 0;
        if (next >= 0 && next != m->selection) control_choose_item(window, next, 0);
        return 0;
    }
    case WM_VSCROLL: {
        const int32_t rows = std::max(1, (w->frame != nullptr ? w->frame->height : 0) / std::max(1, m->item_height));
        scrolled_top(wparam, rows, static_cast<int32_t>(count), &m->top_index);
        return 0;
    }
    case WM_NCPAINT:
        // The bar's numbers are refreshed just before the default handling draws it, as in an edit
        // field.
        sync_list_bar(w, m);
        return def_window_proc(window, message, wparam, lparam);
    case WM_PAINT:
        paint_listbox(window);
        w->invalid = 0;
        return 0;
    default: return def_window_proc(window, message, wparam, lparam);
    }
}

// The model's dropped field is the handle of the open list, or 0 while it is closed, and it
// decides what clicks and keys do. Opening and closing by the user goes through combo_drop, so the
// notifications stay paired.
intptr_t combobox_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == WM_CREATE) return create_model(window, CONTROL_COMBOBOX);
    RepaintAfter repaint{window, message};
    ControlModel* m = model_of(window, CONTROL_COMBOBOX);
    FrameWindow* w = window_record(window);
    if (m == nullptr) return def_window_proc(window, message, wparam, lparam);
    const intptr_t count = static_cast<intptr_t>(m->items.size());
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (!w->enabled) return 0;
        set_focus(window);
        if (is_window(window)) combo_drop(window, m->dropped == 0);
        return 0;
    case WM_KEYDOWN: {
        if (wparam == VK_F4 || (wparam == VK_RETURN && m->dropped != 0) || wparam == VK_ESCAPE) {
            // F4 opens a closed list and closes an open one. Return and Escape only close, and
            // Escape on a closed list does nothing.
            if (wparam == VK_F4 || m->dropped != 0) combo_drop(window, wparam == VK_F4 && m->dropped == 0);
            return 0;
        }
        int32_t next = m->selection;
        if (wparam == VK_DOWN) next = std::min<int32_t>(static_cast<int32_t>(count) - 1, next + 1);
        else if (wparam == VK_UP) next = std::max(0, next - 1);
        else return 0;
        if (next >= 0 && next != m->selection) control_choose_item(window, next, 0);
        return 0;
    }
    case WM_KILLFOCUS:
        // The focus going to the dropped list itself (a click in it) leaves
        // it open for the click to choose.
        if (m->dropped != 0 && static_cast<PlatformHandle>(wparam) != m->dropped) combo_drop(window, 0);
        return 0;
    case WM_DESTROY:
        // The list is a pop-up and not a child of the combo box, so it is destroyed here by hand.
        // This avoids combo_drop, which would send CBN_CLOSEUP for a control that is going away.
        if (m->dropped != 0 && is_window(m->dropped)) destroy_window(m->dropped);
        m->dropped = 0;
        return def_window_proc(window, message, wparam, lparam);
    case CB_SHOWDROPDOWN: combo_drop(window, wparam != 0); return 1;
    case WM_WINDOWPOSCHANGING: {
        auto* position = reinterpret_cast<WindowPosition*>(lparam);
        // Follows the rule of create_model when the box is resized later: the height asked for is
        // kept for the list, and the window gets no more than its field. Asked for 150 with a
        // field of 22, it becomes 22 high.
        if (position != nullptr && !(position->flags & SWP_NOSIZE)) {
            m->drop_height = position->height;
            position->height = std::min(m->field_height, position->height);
        }
        return def_window_proc(window, message, wparam, lparam);
    }
    case CB_GETDROPPEDSTATE: return m->dropped != 0 ? 1 : 0;
    case WM_PAINT:
        paint_combobox(window);
        w->invalid = 0;
        return 0;
    case CB_ADDSTRING: return add_item(m, w, lparam);
    case CB_RESETCONTENT: m->items.clear(); m->selection = -1; return 0;
    case CB_SETCURSEL: return select_item(m, wparam);
    case CB_GETCURSEL: return m->selection;
    case CB_GETCOUNT: return count;
    case CB_GETLBTEXT: return item_text(m, wparam, lparam);
    case CB_GETLBTEXTLEN: return item_text(m, wparam, 0);
    // An index of -1 asks for the height of the field; any other gives that of a list row.
    case CB_GETITEMHEIGHT: return static_cast<intptr_t>(wparam) == -1 ? m->field_height : m->item_height;
    case WM_GETTEXT:
        // The text of a combo box is its selected item. The wparam counts the closing zero, so
        // "Hello" with a buffer of 4 is cut to "Hel" and 3 is returned.
        if (m->selection >= 0 && wparam > 0 && lparam) {
            const std::string& s = m->items[static_cast<size_t>(m->selection)];
            const size_t n = std::min(s.size(), static_cast<size_t>(wparam) - 1);
            std::memcpy(reinterpret_cast<char*>(lparam), s.data(), n);
            reinterpret_cast<char*>(lparam)[n] = '\0';
            return static_cast<intptr_t>(n);
        }
        return def_window_proc(window, message, wparam, lparam);
    default: return def_window_proc(window, message, wparam, lparam);
    }
}

// --- statics and scroll-bar controls -------------------------------------

intptr_t static_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == WM_CREATE) return create_model(window, CONTROL_STATIC);
    RepaintAfter repaint{window, message};
    if (message == WM_PAINT && control_model(window) != nullptr) {
        paint_static(window);
        if (FrameWindow* w = window_record(window)) w->invalid = 0;
        return 0;
    }
    return def_window_proc(window, message, wparam, lparam);
}

// The drop-down list of a combo box: a pop-up window below it that shows
// the items and takes the click that chooses one.
// The first item a dropped list shows (kept in its first extra word).
int32_t dropped_top(PlatformHandle list) { return static_cast<int32_t>(get_window_long(list, 0)); }

// Rows a dropped list has room for.
int32_t dropped_rows(PlatformHandle list, const ControlModel* m) {
    PlatformRect r;
    get_client_rect(list, &r);
    return std::max(1, r.bottom / std::max(1, m->item_height));
}

// Scrolls a dropped list so that its first shown item is top (clamped).
void set_dropped_top(PlatformHandle list, const ControlModel* m, int32_t top) {
    // The first item, the bar's position and the picture change together here. With 20 items and 8
    // rows the greatest top is 12; callers may pass negative values, which become 0.
    const int32_t last = std::max(0, static_cast<int32_t>(m->items.size()) - dropped_rows(list, m));
    top = std::clamp(top, 0, last);
    set_window_long(list, 0, top);
    set_scroll_pos(list, SB_VERT, top, 1);
    invalidate_rect(list, nullptr, 1);
}

// The list has no model of its own: it reads the items and selection of the combo box whose handle
// is in its user data. combo_drop stores that handle only after create_window returns, so messages
// sent during creation find no model and get the default handling.
intptr_t dropped_list_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    FrameWindow* w = window_record(window);
    const PlatformHandle combo = w != nullptr ? static_cast<PlatformHandle>(w->user_data) : 0;
    ControlModel* m = model_of(combo, CONTROL_COMBOBOX);
    switch (message) {
    case WM_PAINT: {
        if (m == nullptr) break;
        PlatformRect r;
        get_client_rect(window, &r);
        const PlatformHandle dc = get_dc(window);
        select_object(dc, window_record(combo)->font != 0 ? window_record(combo)->font : stock_font(SYSTEM_FONT));
        set_bk_mode(dc, TRANSPARENT);
        fill_rect(dc, r.left, r.top, r.right, r.bottom, sys_colour_brush(COLOR_WINDOW));
        const int32_t h = std::max(1, m->item_height);
        const int32_t top = dropped_top(window);
        // Stops at the first row that begins below the window, so a row cut by the bottom edge is
        // still drawn.
        for (int32_t i = std::max(0, top), y = 0; i < static_cast<int32_t>(m->items.size()) && y < r.bottom; ++i, y += h) {
            const PlatformRect row{0, y, r.right, y + h};
            const bool selected = i == m->selection;
            if (selected) fill_rect(dc, row.left, row.top, row.right, row.bottom, sys_colour_brush(COLOR_HIGHLIGHT));
            set_text_colour(dc, hws_sys_colour(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
            PlatformRect text{row.left + 2, row.top, row.right, row.bottom};
            draw_text(dc, m->items[static_cast<size_t>(i)].c_str(), -1, &text,
                      DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        }
        release_dc(window, dc);
        w->invalid = 0;
        return 0;
    }
    case WM_LBUTTONDOWN: {
        if (m == nullptr) break;
        // Worked out before the list is closed, because the first item shown is stored in the list
        // window itself.
        const int32_t index = dropped_top(window) + signed_high(lparam) / std::max(1, m->item_height);
        PlatformRect r;
        get_client_rect(window, &r);
        // A click outside the list only closes it. The test for a negative y is needed on its own:
        // with rows 16 high, -5 / 16 is 0 and would choose the top item.
        const bool in = signed_low(lparam) >= 0 && signed_low(lparam) < r.right && signed_high(lparam) >= 0 &&
                        signed_high(lparam) < r.bottom;
        // Closing comes before choosing, so the parent hears CBN_CLOSEUP and then the selection
        // change. The combo box, and the model with it, outlives the list window.
        combo_drop(combo, 0);
        if (in && index >= 0 && static_cast<size_t>(index) < m->items.size()) control_choose_item(combo, index, 0);
        return 0;
    }
    case WM_VSCROLL: {
        if (m == nullptr) break;
        const int32_t rows = dropped_rows(window, m), top = dropped_top(window);
        switch (low_word(wparam)) {
        case SB_LINEUP: set_dropped_top(window, m, top - 1); break;
        case SB_LINEDOWN: set_dropped_top(window, m, top + 1); break;
        case SB_PAGEUP: set_dropped_top(window, m, top - rows); break;
        case SB_PAGEDOWN: set_dropped_top(window, m, top + rows); break;
        case SB_THUMBPOSITION: case SB_THUMBTRACK: set_dropped_top(window, m, high_word(wparam)); break;
        default: break;
        }
        return 0;
    }
    default: break;
    }
    return def_window_proc(window, message, wparam, lparam);
}

// Input does not move the thumb here. Each action is reported to the parent through
// control_scroll, and the position changes when the program sets it, for instance with SBM_SETPOS.
intptr_t scrollbar_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == WM_CREATE) return create_model(window, CONTROL_SCROLLBAR);
    RepaintAfter repaint{window, message};
    ControlModel* m = model_of(window, CONTROL_SCROLLBAR);
    if (m == nullptr) return def_window_proc(window, message, wparam, lparam);
    FrameWindow* w = window_record(window);
    const bool vertical = (w->style & SBS_VERT) != 0;
    PlatformRect r{0, 0, 0, 0};
    get_client_rect(window, &r);
    switch (message) {
    case WM_PAINT:
        paint_scrollbar(window);
        w->invalid = 0;
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        if (!w->enabled) return 0;
        const PlatformPoint p{signed_low(lparam), signed_high(lparam)};
        const int32_t part = scroll_bar_part(r, vertical, m->bar, p);
        if (part < 0) return 0;
        set_capture(window);
        // A press on the thumb sends nothing until the pointer moves. An arrow or the track sends
        // its action at once, and the part is remembered so that the release can end it.
        if (part == SB_THUMBTRACK) {
            m->dragging = 1;
        } else {
            m->held_part = part;
            control_scroll(window, part, m->bar.position);
        }
        return 0;
    }
    case WM_MOUSEMOVE:
        if (m->dragging && get_capture() == window) {
            const PlatformPoint p{signed_low(lparam), signed_high(lparam)};
            control_scroll(window, SB_THUMBTRACK, scroll_bar_position_at(r, vertical, m->bar, p));
        }
        return 0;
    case WM_LBUTTONUP: {
        if (get_capture() == window) release_capture();
        // A drag ends with SB_THUMBPOSITION and then SB_ENDSCROLL, a held arrow or track with
        // SB_ENDSCROLL alone. A release that follows neither sends nothing.
        if (m->dragging) {
            m->dragging = 0;
            const PlatformPoint p{signed_low(lparam), signed_high(lparam)};
            control_scroll(window, SB_THUMBPOSITION, scroll_bar_position_at(r, vertical, m->bar, p));
        } else if (m->held_part < 0) {
            return 0;
        }
        m->held_part = -1;
        // The message before it may have led the parent to destroy the control.
        if (is_window(window)) control_scroll(window, SB_ENDSCROLL, 0);
        return 0;
    }
    case WM_KEYDOWN: {
        int32_t code = -1;
        switch (wparam) {
        case VK_LEFT: case VK_UP: code = SB_LINEUP; break;
        case VK_RIGHT: case VK_DOWN: code = SB_LINEDOWN; break;
        case VK_PRIOR: code = SB_PAGEUP; break;
        case VK_NEXT: code = SB_PAGEDOWN; break;
        case VK_HOME: code = SB_TOP; break;
        case VK_END: code = SB_BOTTOM; break;
        default: return 0;
        }
        // One key press is a complete action, so SB_ENDSCROLL follows at once.
        control_scroll(window, code, m->bar.position);
        if (is_window(window)) control_scroll(window, SB_ENDSCROLL, 0);
        return 0;
    }
    case SBM_SETPOS: return set_scroll_pos(window, SB_CTL, static_cast<int32_t>(wparam), static_cast<int32_t>(lparam));
    case SBM_GETPOS: return m->bar.position;
    case SBM_SETRANGE: return set_scroll_range(window, SB_CTL, static_cast<int32_t>(wparam), static_cast<int32_t>(lparam), 0);
    case SBM_GETRANGE:
        if (wparam) *reinterpret_cast<int32_t*>(wparam) = m->bar.minimum;
        if (lparam) *reinterpret_cast<int32_t*>(lparam) = m->bar.maximum;
        return 0;
    default: return def_window_proc(window, message, wparam, lparam);
    }
}

bool registered = false;

}  // namespace

void register_standard_controls() {
    // Registration is done once per run; later calls return here and create no further brush.
    if (registered) return;
    registered = true;
    const PlatformHandle arrow = load_cursor(IDC_ARROW);
    const PlatformHandle face = create_solid_brush(hws_sys_colour(COLOR_BTNFACE));
    const PlatformHandle white = get_stock_object(WHITE_BRUSH);
    register_class(WindowClass{"BUTTON", CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, button_proc, 0, 0, arrow, face});
    register_class(WindowClass{"STATIC", 0, static_proc, 0, 0, arrow, face});
    register_class(WindowClass{"EDIT", CS_DBLCLKS, edit_proc, 0, 0, arrow, white});
    register_class(WindowClass{"LISTBOX", CS_DBLCLKS, listbox_proc, 0, 0, arrow, white});
    register_class(WindowClass{"COMBOBOX", CS_DBLCLKS, combobox_proc, 0, 0, arrow, white});
    register_class(WindowClass{"SCROLLBAR", CS_DBLCLKS, scrollbar_proc, 0, 0, arrow, face});
    register_class(WindowClass{"ComboLBox", 0, dropped_list_proc, 0, 0, arrow, white});
    grid_initialise(0);
}

// Opening an open list or closing a closed one does nothing, so CBN_DROPDOWN and CBN_CLOSEUP are
// sent once per change. A disabled box does not open but can still be closed.
void combo_drop(PlatformHandle window, int32_t open) {
    ControlModel* m = model_of(window, CONTROL_COMBOBOX);
    FrameWindow* w = window_record(window);
    if (m == nullptr) return;
    if (!open) {
        if (m->dropped == 0) return;
        const PlatformHandle list = m->dropped;
        // Cleared before the window goes: destroying the list can move the focus and lead back
        // into this function, which then finds the list closed and returns.
        m->dropped = 0;
        if (is_window(list)) destroy_window(list);
        invalidate_rect(window, nullptr, 1);
        notify_parent(window, CBN_CLOSEUP);
        return;
    }
    if (m->dropped != 0 || !w->enabled) return;
    PlatformRect r;
    get_window_rect(window, &r);
    // An empty list still opens with the height of one row.
    const int32_t rows = std::max<int32_t>(1, static_cast<int32_t>(m->items.size()));
    const int32_t room = std::max(m->item_height, m->drop_height - m->field_height);
    // The list is as high as its items or the room left, whichever is less, plus 2 for the border.
    // With rows of 16 and room for 98, 3 items give 50 and 10 items give 100.
    const int32_t height = std::min(rows * m->item_height, room) + 2;
    PlatformHandle owner = window;
    // Climbs from the combo box past its child parents to the first window without WS_CHILD, which
    // becomes the owner of the pop-up.
    while (FrameWindow* o = window_record(owner)) {
        if (!(o->style & WS_CHILD)) break;
        owner = o->parent;
    }
    // More items than fit: the list has a bar to scroll them.
    const bool scrolled = rows * m->item_height > room;
    const PlatformHandle list = create_window(WS_EX_TOPMOST, "ComboLBox", "",
                                              WS_POPUP | WS_BORDER | WS_VISIBLE | (scrolled ? WS_VSCROLL : 0u), r.left,
                                              r.top + std::min(m->field_height, r.bottom - r.top), r.right - r.left,
                                              height, owner, 0, nullptr);
    // If the window cannot be made, dropped stays 0 and the parent is not told, so the box simply
    // remains closed.
    if (list == 0) return;
    set_window_long(list, GWL_USERDATA, static_cast<intptr_t>(window));
    if (scrolled) {
        const int32_t shown = dropped_rows(list, m);
        ScrollBarState bar{0, rows - 1, shown, 0, 1};
        set_scroll_info(list, SB_VERT, bar, 1);
        // Opens with the selected item near the middle: item 12 with 6 rows shown asks for top 9.
        // Without a selection the value is negative and is clamped to 0.
        set_dropped_top(list, m, m->selection - shown / 2);
    }
    // Set before CBN_DROPDOWN is sent, so a handler that asks for the state finds the list open.
    m->dropped = list;
    invalidate_rect(window, nullptr, 1);
    notify_parent(window, CBN_DROPDOWN);
}

// Deleting null does nothing, so a window without a model may pass its null pointer.
void free_control_model(ControlModel* model) { delete model; }

ControlModel* control_model(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    return w != nullptr ? w->control : nullptr;
}

// The pointer leads into the control's model, so it must not be used after the window is gone.
ScrollBarState* scroll_bar_control_state(PlatformHandle window) {
    ControlModel* m = model_of(window, CONTROL_SCROLLBAR);
    return m != nullptr ? &m->bar : nullptr;
}

// Carries out a choice as if the user had made it: the selection is stored first and the parent
// told afterwards. It gives 0 for a bad index, a disabled control or a kind without items. A list
// box speaks only with LBS_NOTIFY, while a combo box sends CBN_SELENDOK even when the same item is
// chosen again.
int32_t control_choose_item(PlatformHandle window, int32_t index, int32_t double_click) {
    FrameWindow* w = window_record(window);
    ControlModel* m = control_model(window);
    if (w == nullptr || m == nullptr || index < 0 || static_cast<size_t>(index) >= m->items.size()) return 0;
    if (!w->enabled) return 0;
    const bool changed = m->selection != index;
    m->selection = index;
    if (m->kind == CONTROL_LISTBOX) {
        if (w->style & LBS_NOTIFY) {
            if (changed) notify_parent(window, LBN_SELCHANGE);
            if (double_click) notify_parent(window, LBN_DBLCLK);
        }
        return 1;
    }
    if (m->kind == CONTROL_COMBOBOX) {
        if (changed) notify_parent(window, CBN_SELCHANGE);
        notify_parent(window, CBN_SELENDOK);
        return 1;
    }
    return 0;
}

// Tells the parent of one scroll action, with the code in the low word, the thumb position in the
// high word and the control's handle in lparam. SBS_VERT decides between WM_VSCROLL and
// WM_HSCROLL. The model is tested first because w is valid only if there is one.
int32_t control_scroll(PlatformHandle window, int32_t code, int32_t thumb) {
    FrameWindow* w = window_record(window);
    if (model_of(window, CONTROL_SCROLLBAR) == nullptr || !(w->style & WS_CHILD) || !w->enabled) return 0;
    const uint32_t message = (w->style & SBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    send_message(w->parent, message, make_wparam(static_cast<uint32_t>(code), static_cast<uint32_t>(thumb)),
                 static_cast<intptr_t>(window));
    return 1;
}
