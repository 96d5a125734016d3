// The widget records, the tree they form, the per-top-level event queues and
// the creation parameters: what the portable widget core and its back end
// on the window system share. The core reaches the back end only through
// window_system_ops (include/window_ops.h); the back end works on these
// records.
#pragma once

#include <cstdint>

#include "include/types.h"
#include "frontend/widgets/table_values.h"
#include "include/window_ops.h"
#include "platform/platform_handles.h"

// ---------------------------------------------------------------------------
// Kinds and bits
// ---------------------------------------------------------------------------

enum WidgetKind : uint16_t {
    WIDGET_CONTAINER = 0,
    WIDGET_BUTTON_KIND = 1,
    WIDGET_SLIDER_KIND = 2,
    WIDGET_TEXT_KIND = 3,
    WIDGET_DRAWING_KIND = 4,
    WIDGET_LABEL_KIND = 5,
    WIDGET_LIST_KIND = 6,
    WIDGET_STUB_KIND = 7,        // a record without a window of its own
    WIDGET_DROPDOWN_KIND = 8,
    WIDGET_TABLE_KIND = 9,
};

// The state word.
enum WidgetStateBits : uint32_t {
    WIDGET_REALISED = 0x1,
    WIDGET_MENU = 0x2,
    WIDGET_DELAY_DESTROY = 0x4,
    WIDGET_DESTROY_PENDING = 0x8,
    WIDGET_LINK_SOURCE = 0x10,
    WIDGET_LINK_TARGET = 0x20,
    WIDGET_DYING = 0x40,
    WIDGET_MANAGED = 0x80,
    WIDGET_MANAGER_MARK = 0x100,
    WIDGET_HAS_REALISE_NOTIFY = 0x200,
    WIDGET_REALISE_NOTIFIED = 0x400,
    WIDGET_TRACKING_EVENTS = 0x800,
    WIDGET_NO_FINAL_PUMP = 0x1000,   // top-level: WIDGET_CONTROL skips its final pump
    WIDGET_CLOSE_EVENTS = 0x2000,
    WIDGET_FIT_VALUE = 0x4000,
    WIDGET_LAID_OUT = 0x8000,
    WIDGET_FOCUS_EVENTS = 0x10000,
    WIDGET_MAPPED = 0x20000,
    // The widget's destruction waits until the destruction in progress of
    // one of its descendants (whose kill notification asked for it) is done.
    WIDGET_DESTROY_DEFERRED = 0x40000,
};

// The creation word (kind-dependent bits).
enum WidgetCreationBits : uint32_t {
    CREATION_MENU_BAR = 0x1,             // container: a menu-bar container
    CREATION_DRAW_MOTION = 0x2,          // drawing area: motion events
    CREATION_DRAW_BUTTON = 0x4,          // drawing area: button events
    CREATION_DRAW_VIEWPORT = 0x8,        // drawing area: viewport events
    CREATION_EXCLUSIVE_GROUP = 0x10,     // container: exclusive group base
    CREATION_NONEXCLUSIVE_GROUP = 0x20,  // container: non-exclusive group base
    CREATION_BITMAP_BUTTON = 0x40,
    CREATION_NO_RELEASE = 0x80,          // button: no release reports
    CREATION_SLIDER_DRAG = 0x100,
    CREATION_SIZE_EVENTS = 0x200,        // container: resize events
    CREATION_EDITABLE = 0x400,           // text field, table
    CREATION_ALL_EVENTS = 0x800,         // text field, table
    CREATION_ROW_COLUMN_BASE = 0x1000,
    CREATION_CHILD_ALIGN_NEAR = 0x2000,
    CREATION_CHILD_ALIGN_CENTRE = 0x4000,
    CREATION_CHILD_ALIGN_FAR = 0x8000,
    CREATION_BASE_ALIGN_NEAR = 0x10000,
    CREATION_BASE_ALIGN_CENTRE = 0x20000,
    CREATION_BASE_ALIGN_FAR = 0x40000,
    CREATION_GRID_LAYOUT = 0x80000,
    CREATION_DRAW_EXPOSE = 0x200000,
    CREATION_MODAL = 0x400000,
    CREATION_FLOATING = 0x1000000,
    CREATION_DIRECT_GRAPHICS = 0x4000000,
};

// The creation keyword bits (a copy of WidgetCreationParameters::keyword_bits).
enum WidgetKeywordBits : uint32_t {
    KEYWORD_DRAW_MOTION = 0x1,
    KEYWORD_DRAW_BUTTON = 0x2,
    KEYWORD_SUPPRESS_VALUE = 0x4,
    KEYWORD_NO_RELEASE = 0x8,
    KEYWORD_DRAW_VIEWPORT = 0x10,
    KEYWORD_SIZE_EVENTS = 0x20,
    KEYWORD_TRACKING = 0x40,
    KEYWORD_SEPARATOR = 0x100,
    KEYWORD_WRAP = 0x200,
    KEYWORD_DRAW_EXPOSE = 0x400,
    KEYWORD_FOCUS_EVENTS = 0x800,
    KEYWORD_INSENSITIVE = 0x40000000,
    KEYWORD_BUTTON_SELECTED = 0x80000000,
};

// The table keyword bits (WidgetKindPart::table_flags; the creation
// parameters' table flags carry the same bits, with TABLE_COLUMN_MAJOR and
// TABLE_STRUCTURE_VALUE of table_values.h). They are kept apart from the
// keyword bits, whose focus-events and insensitive bits a table uses too.
enum TableKeywordBits : uint32_t {
    TABLE_SHOW_COLUMN_LABELS = 0x1,      // the column header shows the labels
    TABLE_SHOW_ROW_LABELS = 0x2,
    TABLE_COLUMN_LABELS_UNSHOWN = 0x4,   // column labels were set without being shown
    TABLE_ROW_LABELS_UNSHOWN = 0x8,
    TABLE_NO_HEADERS = 0x10,
    TABLE_FORMATS_SCALAR = 0x20,
    TABLE_FORMATS_ARRAY = 0x40,
    TABLE_WIDTHS_SCALAR = 0x80,          // widths are not carried along when the table grows or shrinks
    TABLE_WIDTHS_ARRAY = 0x100,          // an unrealised table reports the stored widths
    TABLE_HEIGHTS_SCALAR = 0x200,        // one height for every row
    TABLE_HEIGHTS_ARRAY = 0x400,         // one height per row
    TABLE_RESIZEABLE_COLUMNS = 0x800,
    TABLE_RESIZEABLE_ROWS = 0x1000,
    TABLE_SELECTION_GIVEN = 0x8000,      // creation parameters: the scratch selection applies
    TABLE_ALIGNMENT_SCALAR = 0x10000,
    TABLE_ALIGNMENT_ARRAY = 0x20000,
    TABLE_EDITABLE_CHANGED = 0x40000,    // WIDGET_CONTROL: the editable bit was changed
    TABLE_ALL_EVENTS_CHANGED = 0x80000,  // WIDGET_CONTROL: the all-events bit was changed
};

// The table's state word (WidgetKindPart::table_state).
enum TableStateBits : uint32_t {
    TABLE_HORIZONTAL_SCROLL = 0x04,
    TABLE_VERTICAL_SCROLL = 0x08,
    TABLE_BUTTON_HELD = 0x10,            // a mouse button is held in the grid
    TABLE_COLUMN_HEADER_MODE = 0x20,     // whole columns selected on the column header
    TABLE_ROW_HEADER_MODE = 0x40,
    TABLE_CELL_EDITING = 0x80,           // TableData's edit column and row name the cell
};

// Container mode word.
enum ContainerModeBits : int32_t {
    MODE_ROW = 0x1,
    MODE_COLUMN = 0x2,
    MODE_EXCLUSIVE = 0x4,
    MODE_GROUP_EXCLUSIVE = 0x8,
    MODE_GROUP_NONEXCLUSIVE = 0x10,
    MODE_FLOATING = 0x40,
    MODE_MODAL = 0x80,
    MODE_APP_MENU_BAR = 0x100,
};

// Button modes and value types.
enum ButtonMode : int32_t { BUTTON_PUSH = 0, BUTTON_TOGGLE = 1, BUTTON_MENU = 2 };
enum ButtonValueType : int32_t { BUTTON_VALUE_NONE = 0, BUTTON_VALUE_TEXT = 1, BUTTON_VALUE_BITMAP = 2 };

// Frame modes.
enum WidgetFrameMode : int32_t { FRAME_PLAIN_CHILD = 0, FRAME_FRAMED_CHILD = 1, FRAME_TOP_LEVEL = 2 };

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

struct WidgetEvent;
struct GridNotification;

// One attached user routine.
struct ProcedureNameRecord {
    ProcedureNameRecord* link;
    uint8_t is_function;
    Symbol* name;            // upper case
    void* unused;            // always empty
};

enum ProcedureSlot : int32_t {
    PROCEDURE_KILL_NOTIFY = 0,
    PROCEDURE_EVENT = 1,
    PROCEDURE_GET_VALUE = 2,
    PROCEDURE_SET_VALUE = 3,
    PROCEDURE_REALISE_NOTIFY = 4,
    PROCEDURE_SLOT_COUNT = 5,
};

// The part of a record that belongs to its kind. One set of fields for all
// kinds (each kind uses its own); values and font names are owned by the
// record and freed with it.
struct WidgetKindPart {
    VariableRecord* value;       // buttons, text fields, labels, lists, dropdown lists: owned value block (null: none)
    StringDescriptor font_name;  // owned text
    int32_t mode;                // container mode; button mode; slider value; text options; drawing-area mode
    int32_t count;               // container rows or columns; button value type; slider vertical; text option; drawing-area count
    // containers
    int32_t x_pad, y_pad, space; // -1 when not given
    int32_t mapped;
    uint16_t default_id, cancel_id, leader_id, menu_bar_id;
    int32_t base_alignment;      // 0 none, 1 near, 2 centre, 3 far
    // buttons
    int32_t menu_flag;
    int32_t bitmap_width, bitmap_height;
    // sliders
    int32_t maximum, minimum, drag;
    // text fields
    int32_t scrolling;
    // drawing areas
    int32_t retention;           // -1 when not given
    int32_t extra_flag;          // the extra-4 flag
    int32_t graphics_mode;       // 1 direct graphics, 0 object graphics
    int32_t window_index;        // the graphics window number (-1 before realisation)
    HeapId graphics_object;      // object graphics: the object shown (0 none)
    int32_t scroll_need;         // the natural size found that the surface scrolls
    // labels and dropdown lists
    int32_t alignment;           // 0 none, 1 left, 2 centre, 3 right
    // lists and dropdown lists
    int32_t selection;           // -1 none
    // tables (the column and row counts are the requested width and
    // height, the visible columns and rows the scroll width and height)
    TableData table_data;        // the value and the formats
    TableSelection table_selection;
    uint32_t table_flags;        // TableKeywordBits
    uint32_t table_state;        // TableStateBits
    int32_t table_anchor[2];     // column, row of the anchor cell; -1, -1 none
    int32_t header_range[2];     // first and last column or row of a header selection (either order)
    GridNotification* grid_notification;   // the grid's record (realised tables)
    // Widget value records (new_widget_value_record), or null: none.
    VariableRecord* cell_alignment;        // byte array [columns, rows]: 0 left, 1 centre, 2 right
    VariableRecord* column_labels;         // string array
    VariableRecord* row_labels;
    VariableRecord* column_widths;         // 16-bit integers, one per column (or one for all)
    VariableRecord* row_heights;
    int32_t row_header_width;    // the width given for column -1; 0 when none
    int32_t grid_position[2];    // kept while unrealised, applied at realisation
    PlatformHandle table_pens[2];          // the grid line pens (released with the frame)
    // free for the back end
    int32_t backend_words[8];
    void* backend_data;
};

struct WidgetRecord {
    WidgetRecord* next;          // next record of the same registry bucket
    uint16_t id;                 // never 0
    WidgetRecord* top;           // the top-level; a top-level points to itself
    WidgetRecord* parent;        // widget_root for a top-level
    WidgetRecord* first_child;   // children in creation order
    WidgetRecord* next_sibling;
    uint16_t kind;               // WidgetKind
    uint32_t state;              // WidgetStateBits
    uint32_t creation;           // WidgetCreationBits
    PlatformHandle window;       // main native window (0 until realised)
    PlatformHandle outer_window; // frame or container window of composite controls
    WidgetEvent* queue_head;     // top-level only
    WidgetEvent* newest_event;   // latest queued event; on a top-level also the queue's tail
    VariableRecord user_value;
    ProcedureNameRecord* procedures[PROCEDURE_SLOT_COUNT];
    int16_t x, y, width, height; // current position and size in pixels (clamped, see set_widget_geometry)
    int32_t requested_width, requested_height;   // pixels, or characters and lines
    int32_t screen_width, screen_height;         // requested outer size
    int32_t scroll_width, scroll_height;         // viewport; tables: visible columns and rows
    PlatformHandle font;         // 0: the default font
    uint16_t title_length;
    char* title;                 // owned, NUL-terminated (null when none)
    uint32_t keyword_bits;       // WidgetKeywordBits; tables keep their table flags in kind_part
    int32_t frame_mode;          // WidgetFrameMode
    int32_t frame_width;
    int32_t requested_x, requested_y;   // -1: none
    int32_t timer_remainder;     // ms still to wait after a chained timer step
    uint32_t native_style;
    int32_t scrolling;
    int32_t scroll_state[4];     // back end: scroll positions and ranges
    int32_t redraw_suspended;
    WidgetKindPart kind_part;
};

// The special kinds of events.
enum WidgetEventKind : int32_t {
    EVENT_ORDINARY = 0,
    EVENT_VALUE_SET = 1,
    EVENT_TIMER = 2,
    EVENT_TRACKING = 3,
    EVENT_CLOSE_REQUEST = 4,
    EVENT_FOCUS = 5,
};

constexpr int32_t WIDGET_EVENT_IMAGE_BYTES = 40;

// The 40-byte image of the event structure delivered to user code: three
// 32-bit integers (widget id, top-level id, handler id), then the fields of
// the kind laid out as in the structure (widget_events.h names the offsets).
// An ordinary event keeps a 16-bit event type at byte 12 where the
// structure has one. A value-set event holds the user's structure instead.
union WidgetEventImage {
    uint8_t bytes[WIDGET_EVENT_IMAGE_BYTES];
    int32_t words[WIDGET_EVENT_IMAGE_BYTES / 4];
    VariableRecord value;
};
static_assert(sizeof(WidgetEventImage) == WIDGET_EVENT_IMAGE_BYTES);

struct WidgetEvent {
    WidgetEvent* next;           // next event of the queue (pool link when free)
    WidgetRecord* widget;
    int32_t special_kind;        // WidgetEventKind
    int32_t spare;
    WidgetEventImage image;
};

// The parameters of the creation keywords that the back-end creators read.
struct WidgetCreationParameters {
    uint32_t keyword_bits;
    StringDescriptor title;
    int32_t unused_1, unused_2;
    int32_t frame_mode;
    int32_t frame_width;
    VariableRecord* value;       // by reference, or null
    int32_t x_offset, x_size, y_offset, y_size;
    int32_t scrolling;
    int32_t x_scroll_size, y_scroll_size;
    StringDescriptor font_name;
    int32_t alignment;
    int32_t editable, all_events;
    int32_t mode;
    int32_t count;
    int32_t extra_1, extra_2, extra_3;   // containers: x pad, y pad, space; sliders: maximum, minimum, drag; buttons: menu flag, bitmap extra bits, -
    int32_t extra_4;                     // containers: base alignment; drawing areas: a flag; tables: cell formats
    int32_t extra_5, extra_6;            // containers: menu-bar request, then the menu bar's id
    int32_t extra_7, extra_8;
    int32_t selection_words[5];          // the modification and query builtins' scratch table selection
    uint32_t frame_attributes;
    uint16_t leader_id;
    // Tables: the converted keyword values (owned by the call).
    VariableRecord* table_alignment;
    VariableRecord* column_labels;
    VariableRecord* row_labels;
    VariableRecord* column_widths;
    VariableRecord* row_heights;
    VariableRecord* formats;
    // Drawing areas: the retention (-1 when not given).
    int32_t retention;
    int32_t bitmap_width, bitmap_height;
};

// What the layout reads from a container (slot 27).
struct LayoutParameters {
    int32_t mode;          // the mode word without the group bits
    int32_t count;
    int32_t x_pad, y_pad;
    int32_t space;
    int32_t cell_size;
};

// The query of a widget's geometry: twelve floats.
enum WidgetGeometryField : int32_t {
    GEOMETRY_X_OFFSET, GEOMETRY_Y_OFFSET, GEOMETRY_X_SIZE, GEOMETRY_Y_SIZE,
    GEOMETRY_SCREEN_X_SIZE, GEOMETRY_SCREEN_Y_SIZE, GEOMETRY_DRAW_X_SIZE, GEOMETRY_DRAW_Y_SIZE,
    GEOMETRY_MARGIN, GEOMETRY_X_PAD, GEOMETRY_Y_PAD, GEOMETRY_SPACE, GEOMETRY_FIELD_COUNT,
};

// ---------------------------------------------------------------------------
// Globals of the core
// ---------------------------------------------------------------------------

extern WidgetRecord widget_root;          // never registered; its children are the top-levels
extern const WindowSystemOps backend_window_system_ops;
extern int32_t window_system_ops_installed;
extern int32_t kill_notify_running;
extern int32_t suppress_kill_notify;
extern WidgetRecord* event_cursor_top_level;
extern int32_t event_cursor_index;
extern StringDescriptor default_font_name;
extern int32_t widget_records_created, widget_events_created, procedure_names_created;
extern WidgetCreationParameters creation_parameters;

// The modal stack: the last entry is the active modal top-level.
struct ModalStack {
    WidgetRecord** entries;
    int32_t count;
    int32_t capacity;
};
extern ModalStack modal_stack;

// ---------------------------------------------------------------------------
// Operations on records (widget_tree.cpp)
// ---------------------------------------------------------------------------

// Copies the back end's table into window_system_ops.
void install_window_system_ops();
// Installs the table when it is not installed yet.
inline void ensure_window_system_ops() {
    if (!window_system_ops_installed) install_window_system_ops();
}

// A new record under the parent (registered, zeroed, last child).
WidgetRecord* create_widget_record(WidgetRecord* parent, PlatformHandle window, PlatformHandle outer_window,
                                   int32_t kind);
void free_widget_record(WidgetRecord* w, int32_t nested);
void destroy_widget(WidgetRecord* w, int32_t nested);
void mark_widget_subtree(WidgetRecord* w);
// Destroys the widgets whose destruction had to wait for one in progress.
void run_deferred_destructions();
void remove_from_modal_stack(WidgetRecord* w);
void push_modal(WidgetRecord* top_level);
bool widget_in_subtree(const WidgetRecord* w, const WidgetRecord* other);
inline bool is_top_level(const WidgetRecord* w) { return w->parent == &widget_root; }

// Positions and sizes live in 16-bit fields: values beyond them are clamped.
int16_t clamp_to_int16(int64_t value);
void set_widget_position(WidgetRecord* w, int64_t x, int64_t y);
void set_widget_extent(WidgetRecord* w, int64_t width, int64_t height);

// Replaces the record's title (null or empty: none).
void set_widget_title(WidgetRecord* w, const char* text, int32_t length);
// The record's value block, made when it has none (its contents undefined).
VariableRecord* widget_value_block(WidgetRecord* w);
// Moves (no copy) or copies a value into the record's value block, freeing
// what it held; null empties the block.
void store_widget_value(WidgetRecord* w, VariableRecord* value, bool move);

// Procedure names: an empty name releases the slot.
void set_procedure_name(WidgetRecord* w, const char* name, int32_t length, int32_t is_function, int32_t slot);
// Calls an attached routine with argc arguments (the bracket is left around
// the call); a function's result, or null.
VariableRecord* call_widget_procedure(ProcedureNameRecord* record, int32_t argc, VariableRecord** argv);

// ---------------------------------------------------------------------------
// Event queues (widget_tree.cpp)
// ---------------------------------------------------------------------------

WidgetEvent* take_event_record();
void append_widget_event(WidgetRecord* w, WidgetEvent* event);
// Sets bit 0x100 of event_state_word, takes a record and queues it for w;
// the caller fills the special kind and the image after the first 12 bytes.
WidgetEvent* new_widget_event(WidgetRecord* w);
// The first queued event of w with that special kind, else a new one.
WidgetEvent* find_or_new_widget_event(WidgetRecord* w, int32_t special_kind);
WidgetEvent* unlink_widget_event(WidgetRecord* top, WidgetEvent* previous, int32_t release);
void release_event_records(WidgetEvent* first, WidgetEvent* last);
void drop_subtree_events(WidgetRecord* w);

// ---------------------------------------------------------------------------
// Registry and notify links (widget_registry.cpp)
// ---------------------------------------------------------------------------

// id 0 with a record: registers it under a new id (null when every id is in
// use, after a message); a non-zero id: the lookup.
WidgetRecord* register_widget_id(WidgetRecord* w, uint32_t id);
inline WidgetRecord* find_widget(uint32_t id) { return id ? register_widget_id(nullptr, id) : nullptr; }
void unregister_widget_id(uint32_t id);
int32_t widget_records_from_ids(const int32_t* ids, WidgetRecord** records, int32_t count, int32_t code,
                                VariableRecord* output);
void add_notify_link(WidgetRecord* source, WidgetRecord* target);
void remove_notify_links(uint16_t id, uint32_t link_bits);
void notify_link_targets(WidgetRecord* source, int32_t flag);
void prune_notify_links();
void destroy_widget_subtree(WidgetRecord* w, int32_t nested);
void print_widget_statistics();
