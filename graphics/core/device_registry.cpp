// The device registry and device selection.
#include "graphics/core/device_registry.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/runtime/front_end_services.h"
#include "core/runtime/graphics_state.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/system_variables.h"
#include "core/session/startup.h"
#include "graphics/core/graphics_startup.h"
#include "graphics/devices/builtin_devices.h"
#include "include/builtin_api.h"

// Keeps the device descriptors under their names and makes one of them current. init_device_table
// fills device_table with the built-in devices, then display_driver_table with the display's base
// record and the descriptors that driver libraries return. select_device searches device_table,
// and on a match replaces current_device and resets the colours, the aspect ratio and the clip
// rectangle. SET_PLOT wraps that with the carrying over of the shared colour table. The global
// dictionaries must exist first, since registration returns 0 and building is put off while they
// are null.
DeviceDescriptor* display_base_descriptor = nullptr;

namespace {

constexpr const char* DEFAULT_DEVICE_NAME = "WIN";
constexpr const char* DISPLAY_RECORD_NAME = "WIN";
constexpr const char* DEVICE_VARIABLE_PATTERN = "%s_DEV";
constexpr const char* DEVICE_VARIABLE_BASE = "ORIEL";
constexpr const char* DRIVER_FILE_PATTERN = "lib%s_display";
constexpr const char* DRIVER_EXTENSION = ".so";
constexpr const char* DRIVER_DIRECTORIES[2] = {"lib", "drivers"};
constexpr const char* DRIVER_ENTRY_NAME = "oriel_display_driver";
constexpr int32_t DEVICE_NAME_LIMIT = 127;

struct DriverLibrarySlot {
    const char* name;
    DisplayDriverEntry entry;
};
// An entry stays null until its library has been loaded. The names also give the file names:
// WIN_ACCEL becomes libwin_accel_display.so.
DriverLibrarySlot driver_library_slots[3] = {
    {"WIN_ACCEL", nullptr},
    {"WIN_TRUE", nullptr},
    {"WIN_PRINT", nullptr},
};

bool tables_built = false;

// stat follows symbolic links, so a link to a regular file passes, while a directory fails.
bool file_exists(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// The descriptor enters the table before its initialise operation runs, and a failed insertion
// means that operation is not called. A descriptor may leave initialise null.
int32_t register_device(DeviceDescriptor* descriptor, int32_t intern_flags, int32_t action) {
    if (device_table == nullptr) return 0;
    Symbol* symbol = intern_name(descriptor->name.text, descriptor->name.length, intern_flags, action);
    if (symbol == nullptr) return 0;
    if (dictionary_insert_symbol(device_table, symbol, descriptor, nullptr, action) == 0) return 0;
    if (descriptor->operations.initialise) descriptor->operations.initialise();
    return 1;
}

// Unlike register_device, this does not call the descriptor's initialise operation.
int32_t register_display_driver(DeviceDescriptor* descriptor, int32_t action) {
    if (display_driver_table == nullptr) return 0;
    Symbol* symbol = intern_name(descriptor->name.text, descriptor->name.length, INTERN_KEEP_TEXT, action);
    if (symbol == nullptr) return 0;
    return dictionary_insert_symbol(display_driver_table, symbol, descriptor, nullptr, action) ? 1 : 0;
}

// The built-in devices go in first, so an external descriptor of the same name replaces the
// built-in one and not the reverse.
int32_t register_device_driver(DeviceDescriptor* descriptor, int32_t action) {
    init_device_table();
    return register_device(descriptor, INTERN_FOLD, action);
}

// The lookup-only flag keeps a search for an unknown name from adding a symbol; such a name gives
// null. The name is not folded to upper case here, unlike in select_device.
DeviceDescriptor* find_device(const char* name) {
    init_device_table();
    if (name == nullptr || display_driver_table == nullptr) return nullptr;
    Symbol* symbol = intern_name(name, 0, INTERN_LOOKUP_ONLY, MSG_CONTINUE);
    if (symbol == nullptr) return nullptr;
    return static_cast<DeviceDescriptor*>(dictionary_find_symbol(display_driver_table, symbol));
}

// With the installation directory /opt/oriel, WIN_TRUE gives
// /opt/oriel/lib/drivers/libwin_true_display.so. The directory is a counted string, hence the %.*s
// with its length.
void driver_library_path(const char* name, char* buffer, int32_t size) {
    buffer[0] = '\0';
    if (installation_directory.length == 0 || installation_directory.text == nullptr) return;
    char lower[64];
    int32_t n = 0;
    // At most 63 characters are kept, so the finished file name needs at most 3 + 63 + 8
    // characters and a terminator, which fits the 96 bytes below.
    for (; name[n] != '\0' && n < 63; ++n)
        lower[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n])));
    lower[n] = '\0';
    char file[96];
    std::snprintf(file, sizeof file, DRIVER_FILE_PATTERN, lower);
    std::snprintf(buffer, static_cast<size_t>(size), "%.*s/%s/%s/%s%s", installation_directory.length,
                  installation_directory.text, DRIVER_DIRECTORIES[0], DRIVER_DIRECTORIES[1], file,
                  DRIVER_EXTENSION);
}

// Native code is loaded only from the installation directory, never from
// the current directory on its own: a library left in a project folder must
// not run by being there.
DisplayDriverEntry load_driver_library(const char* name) {
    char path[512];
    driver_library_path(name, path, sizeof path);
    // The empty path left for an unknown installation directory fails the first test, as does one
    // built on a relative directory.
    if (path[0] != '/' || !file_exists(path)) return nullptr;
    // RTLD_NOW makes a library with unresolved functions fail here instead of at a later call, and
    // RTLD_LOCAL keeps its symbols from satisfying other libraries.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    void* entry = dlsym(library, DRIVER_ENTRY_NAME);
    if (entry == nullptr) {
        dlclose(library);
        return nullptr;
    }
    // The handle is not kept, so the library stays loaded for the rest of the process and the
    // entry pointer remains valid.
    return reinterpret_cast<DisplayDriverEntry>(entry);
}

void init_device_table() {
    if (tables_built) return;
    // Returning before tables_built is set lets a later call build the tables once the
    // dictionaries exist.
    if (device_table == nullptr) return;   // the global dictionaries come first
    // Set before the first registration, so that a nested call, for example through find_device
    // from a device's initialise operation, returns at once.
    tables_built = true;
    for (int32_t i = 0; i < BUILTIN_DEVICE_COUNT; ++i) register_device(builtin_devices[i], INTERN_KEEP_TEXT, MSG_ERROR);
    DeviceDescriptor* record = static_cast<DeviceDescriptor*>(std::calloc(1, sizeof(DeviceDescriptor)));
    DeviceDescriptor* base = record != nullptr ? fill_display_descriptor(record) : nullptr;
    // base is dereferenced next, so this message must not return.
    if (base == nullptr) raise_message(MC_TEXT_ONLY, MSG_EXIT, "The display's device record cannot be made.");
    base->name = StringDescriptor{static_cast<uint16_t>(std::strlen(DISPLAY_RECORD_NAME)), 0,
                                  const_cast<char*>(DISPLAY_RECORD_NAME)};
    display_base_descriptor = base;
    register_display_driver(base, MSG_ERROR);
    // The slots are tried from the last to the first; a library that is absent or cannot be loaded
    // is passed over without a message.
    for (int32_t slot = 2; slot >= 0; --slot) {
        DriverLibrarySlot& library = driver_library_slots[slot];
        if (library.entry == nullptr) library.entry = load_driver_library(library.name);
        if (library.entry == nullptr) continue;
        // Each driver gets its own copy of the base descriptor to alter, so one driver's changes
        // do not reach the base or the next driver.
        auto* copy = static_cast<DeviceDescriptor*>(std::malloc(sizeof(DeviceDescriptor)));
        if (copy == nullptr) continue;
        *copy = *display_base_descriptor;
        DeviceDescriptor* result = library.entry(copy);
        if (result == nullptr) {
            raise_message(MC_DRIVER_UNAVAILABLE, MSG_INFO, library.name);
            continue;
        }
        // The name is set on whatever descriptor the driver returned, which need not be the copy
        // it was given.
        result->name = StringDescriptor{static_cast<uint16_t>(std::strlen(library.name)), 0,
                                        const_cast<char*>(library.name)};
        register_display_driver(result, MSG_INFO);
    }
}

// With 256 colours a normal device gets background 0 and colour 255, an inverted one background
// 255 and colour 0.
void set_default_colours(const DeviceDescriptor* device) {
    const int32_t last = device->colour_count - 1;
    if (device->capabilities & DEVICE_INVERTED) {
        plot_state.background = last;
        plot_state.color = 0;
    } else {
        plot_state.background = 0;
        plot_state.color = last;
    }
}

// Every lookup comes before the first assignment, which is what leaves the old device intact when
// the name is unknown.
int32_t select_device(const char* name) {
    if (name == nullptr || device_table == nullptr) return 0;
    char upper[DEVICE_NAME_LIMIT + 1];
    int32_t n = 0;
    for (; name[n] != '\0' && n < DEVICE_NAME_LIMIT; ++n)
        upper[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[n])));
    upper[n] = '\0';
    Symbol* symbol = intern_name(upper, n, INTERN_LOOKUP_ONLY, MSG_CONTINUE);
    if (symbol == nullptr) return 0;
    auto* device = static_cast<DeviceDescriptor*>(dictionary_find_symbol(device_table, symbol));
    if (device == nullptr) return 0;
    current_device = device;
    // !D lies directly over the chosen descriptor, so it shows later changes to the device's
    // fields without a copy.
    if (SystemVariable* variable = find_system_variable("!D")) variable->storage = device;
    set_default_colours(device);
    // A 640 by 512 device gives 1.25; a height of 0 gives 1 instead of a division by zero.
    device->aspect_ratio = device->drawing_size_y != 0
                               ? static_cast<float>(device->drawing_size_x) / static_cast<float>(device->drawing_size_y)
                               : 1.0f;
    // The clip corners are inclusive: 640 by 512 gives 0, 0, 639, 511.
    plot_state.clip[0] = 0;
    plot_state.clip[1] = 0;
    plot_state.clip[2] = device->drawing_size_x - 1;
    plot_state.clip[3] = device->drawing_size_y - 1;
    return 1;
}

// device_table must already be filled, or every value of the variable would be refused.
const char* default_device_name() {
    char variable[12];
    std::snprintf(variable, sizeof variable, DEVICE_VARIABLE_PATTERN, DEVICE_VARIABLE_BASE);
    const char* value = std::getenv(variable);
    if (value == nullptr) return DEFAULT_DEVICE_NAME;
    // Static because the caller receives a pointer to it; the next call that finds the variable
    // set overwrites it.
    static char upper[DEVICE_NAME_LIMIT + 1];
    int32_t n = 0;
    for (; value[n] != '\0' && n < DEVICE_NAME_LIMIT; ++n)
        upper[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(value[n])));
    upper[n] = '\0';
    Symbol* symbol = n > 0 ? intern_name(upper, n, INTERN_LOOKUP_ONLY, MSG_CONTINUE) : nullptr;
    if (symbol != nullptr && device_table != nullptr && dictionary_find_symbol(device_table, symbol) != nullptr)
        return upper;
    raise_message(MC_UNKNOWN_DEVICE, MSG_CONTINUE, value);
    return DEFAULT_DEVICE_NAME;
}

// Works in place on all three planes: entry i takes old entry i * f, rounded down. From 3 to 5
// entries f is 0.5, so entries 0 to 4 take 0, 0, 1, 1, 2.
void stretch_colour_table(int32_t old_size, int32_t new_size) {
    if (old_size > 256) old_size = 256;
    if (new_size > 256) new_size = 256;
    if (old_size < 1 || new_size < 1 || old_size == new_size) return;
    // With one entry on either side the ratio is undefined: every slot takes entry 0.
    const float f = new_size > 1 && old_size > 1
                        ? static_cast<float>(old_size - 1) / static_cast<float>(new_size - 1)
                        : 0.0f;
    uint8_t* planes[3] = {colour_table.red, colour_table.green, colour_table.blue};
    auto move = [&](int32_t i) {
        int32_t source = static_cast<int32_t>(static_cast<float>(i) * f);
        // Guards against float rounding carrying the index past the last old entry.
        if (source > old_size - 1) source = old_size - 1;
        for (uint8_t* plane : planes) plane[i] = plane[source];
    };
    // When growing, the source lies at or below i, so going down reads entries not yet
    // overwritten. Going up from 3 to 5, entry 1 would be replaced before entry 2 had read it.
    // Shrinking needs the opposite order.
    if (new_size > old_size)
        for (int32_t i = new_size - 1; i >= 0; --i) move(i);
    else
        for (int32_t i = 0; i < new_size; ++i) move(i);
}

namespace {

// Both keywords write to this one word, each through its own bit.
int32_t select_flags = 0;
constexpr int32_t SELECT_RELOAD = 1, SELECT_STRETCH = 2;

KeywordDescriptor select_keywords[] = {
    {"COPY", TYPE_INT32, 1, KW_SWITCH | SELECT_RELOAD, nullptr, &select_flags},
    {"INTERPOLATE", TYPE_INT32, 1, KW_SWITCH | SELECT_STRETCH, nullptr, &select_flags},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

}  // namespace

VariableRecord* select_device_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, select_keywords, positional, 1};
    process_arguments(&record);
    VariableRecord* name = positional[0];
    if (is_array(name) || name->type == TYPE_STRUCTURE) raise_error_var(MC_MUST_BE_SCALAR, name, MSG_ERROR);
    // Must precede select_device, so that the pending update runs while the old device is still
    // current.
    run_deferred_device_update(false);
    // Read before the selection replaces current_device. The 0 for no device makes
    // stretch_colour_table return at once.
    const int32_t old_size = current_device != nullptr ? current_device->colour_table_size : 0;
    VariableRecord* text = convert_to_type(name, TYPE_STRING);
    ScopeGuard release([&] { release_if_temporary(text, name); });
    const char* chosen = text->value.string.length > 0 && text->value.string.text ? text->value.string.text : "";
    if (select_device(chosen) == 0) raise_error(MC_UNKNOWN_DEVICE, MSG_ERROR, chosen);
    const int32_t new_size = current_device->colour_table_size;
    // The stretch comes before the load below, so that the device receives the stretched entries.
    // INTERPOLATE loads the table even when the sizes are equal, while COPY loads it unstretched.
    if ((select_flags & SELECT_STRETCH) && old_size != new_size) stretch_colour_table(old_size, new_size);
    if ((select_flags & (SELECT_RELOAD | SELECT_STRETCH)) && current_device->operations.load_colour_table &&
        new_size > 0)
        current_device->operations.load_colour_table(0, new_size > 256 ? 256 : new_size);
    return nullptr;
}

namespace {
const BuiltinEntry procedures[] = {
    {select_device_builtin, "SET_PLOT", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable device_registry_procedures = {procedures, 1};
