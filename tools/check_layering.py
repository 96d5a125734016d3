#!/usr/bin/env python3
"""Checks that includes run one way through the layers of the source tree.

The core is four layers, each seeing only itself and those below it:
    core/runtime <- core/vm <- core/compiler <- core/session
Builtin families (core/builtins, io, numeric, graphics, frontend, platform)
stand above the core: they see include/ (with builtin_api.h), the core's
headers, the headers of their own folder and the interfaces listed in
ALLOWED below. The core never includes a family's header. Every include
spells its path from the repository root and every header name is unique.

Exit status 1 and one line per fault when anything runs the other way.
"""
import os
import re
import subprocess
import sys

CORE_LAYERS = ["core/runtime", "core/vm", "core/compiler", "core/session"]
FAMILY_ROOTS = ["core/builtins", "io", "numeric", "graphics", "frontend", "platform"]
OTHER = ["include", "host", "tools", "tests", "bench"]

# Interfaces that cross between folders outside the rules above, each with
# the reason it must. Pairs of (including file or folder prefix, included
# header or folder prefix).
ALLOWED = [
    # Start-up registers every builtin family in a fixed order and starts
    # the families' services.
    ("core/session/startup.cpp", "core/builtins/"),
    ("core/session/startup.cpp", "io/"),
    ("core/session/startup.cpp", "numeric/"),
    ("core/session/startup.cpp", "graphics/"),
    # The interactive level reads its lines through the input-line reader.
    ("core/session/command_input.cpp", "io/input_line.h"),
    # Compiling on first call looks for the source along the expanded
    # routine search path.
    ("core/session/command_input.cpp", "io/paths.h"),
    # HELP lists the open file units and the journal's recalled lines.
    ("core/session/information.cpp", "io/file_units.h"),
    ("core/session/information.cpp", "io/journal.h"),
    # The formatted form of the string builtin runs the transfer engine,
    # which hands the builtin its lines.
    ("core/builtins/type_conversion.cpp", "io/transfer.h"),
    # The registry enters the built-in devices' descriptors and asks the
    # display device for its base record at start-up.
    ("graphics/core/device_registry.cpp", "graphics/devices/builtin_devices.h"),
    # The Z-buffer fills wide lines with its own polygon fill and clips lines
    # as the device-independent layer does.
    ("graphics/devices/", "graphics/core/"),
    # The file drivers write their output through file units (the unit
    # layer's open, text writer and block writer) and read their support
    # files under the installation root.
    ("graphics/devices/", "io/file_units.h"),
    ("graphics/devices/", "io/unit_text.h"),
    ("graphics/devices/", "io/paths.h"),
    # The display device draws through the platform layer's windows and GDI.
    ("graphics/devices/display_device", "platform/"),
    # The system printer draws its pages through the window system's printer
    # drawing and sends them where raw printing sends its jobs.
    ("graphics/devices/system_printer_device", "platform/"),
    ("graphics/devices/system_printer_device", "io/os/raw_printing.h"),
    # The display device's event pump waits on the window system.
    ("graphics/devices/display_event_pump", "platform/"),
    # The front end runs on the window system; it reads the terminal line
    # through the input-line record, steps the recall history, expands the
    # search paths, starts the DDE client and closes the display device's
    # windows, whose pump is its default event pump.
    ("frontend/", "platform/"),
    ("frontend/", "io/input_line.h"),
    ("frontend/", "io/history.h"),
    ("frontend/", "io/paths.h"),
    ("frontend/", "io/os/dde_client.h"),
    # A table cell with an explicit format runs through the transfer engine,
    # whose state it puts aside meanwhile.
    ("frontend/widgets/table_values.cpp", "io/transfer.h"),
    ("frontend/widgets/table_values.cpp", "io/formats.h"),
    ("frontend/", "graphics/devices/display_device.h"),
    ("frontend/", "graphics/devices/display_event_pump.h"),
    # A drawing-area widget hosts a graphics window of the display device:
    # its back end ties the drawing area's window to a window index.
    ("frontend/", "graphics/devices/display_device_drawing_areas.h"),
    # The procedures of the front end's window classes (containers, viewports,
    # scroll frames, drawing areas) turn window messages into events of the
    # widgets the windows belong to.
    ("frontend/window_classes.cpp", "frontend/widgets/"),
    # The read-line hook asks the widget core whether widget events wait;
    # shut-down destroys the top-level widgets.
    ("frontend/", "frontend/widgets/widget_core.h"),
    # The widget toolkit is part of the front end: the core and its back end
    # read the event state word, the host's main window and the busy state,
    # and the back end runs on the window classes and the property table.
    ("frontend/widgets/", "frontend/"),
    # The widget builtins (creation, modification, event wait and query) are
    # a builtin family like the others, but the front end is not a folder of
    # families that start-up already sees: start-up registers their tables
    # from the one header that declares them, and nothing else of the front
    # end.
    ("core/session/startup.cpp", "frontend/widgets/widget_builtins.h"),
    # So are the dialog and help builtins, declared together in one header.
    ("core/session/startup.cpp", "frontend/help_dialog_builtins.h"),
    # The dialogs find their parent widgets' windows; the dialogs and the
    # help browser are operations of the back end's table and install it
    # first.
    ("frontend/standard_dialogs.cpp", "frontend/widgets/widget_records.h"),
    ("frontend/standard_dialogs.cpp", "frontend/widgets/widget_ops.h"),
    ("frontend/help_browser.cpp", "frontend/widgets/widget_records.h"),
    ("frontend/help_browser.cpp", "frontend/widgets/widget_ops.h"),
    # Help files are read as file units held by the system.
    ("frontend/help_browser.cpp", "io/file_units.h"),
    # The printer dialogs read and change the system printer's settings.
    ("frontend/standard_dialogs.cpp", "graphics/devices/system_printer_device.h"),
    # Scaled image display scales its data with BYTSCL.
    ("graphics/core/images.cpp", "numeric/arrays/byte_scaling.h"),
    # File-associated records move their data through the chunked block
    # transfers of the system services.
    ("io/associated_records.cpp", "io/os/system_services.h"),
    # The image codecs and raw printing work on the streams of file units.
    ("io/image/", "io/file_units.h"),
    ("io/os/", "io/file_units.h"),
    # Coordinate conversion projects data points on a map axis, and the
    # point-list builtins hand lines and polygons on a map to the map
    # pipeline, which draws them back through the point-list layer.
    ("graphics/core/coordinates.cpp", "graphics/map/map_projections.h"),
    ("graphics/core/point_lists.cpp", "graphics/map/"),
    ("graphics/map/", "graphics/core/"),
    # Text is drawn through the device-independent layer (coordinates,
    # clipping, segments, the current device), and the font file lies under
    # the installation root.
    ("graphics/text/", "graphics/core/"),
    ("graphics/text/stroke_font.cpp", "io/paths.h"),
    # Plot titles and axis labels are drawn and measured as text.
    ("graphics/plot/", "graphics/text/stroke_text.h"),
    # Native linking registers a linked device driver with the registry.
    ("io/os/os_builtins.cpp", "graphics/core/device_registry.h"),
    # Colour quantisation reads true-colour images in the layouts of image
    # display.
    ("numeric/image/colour_quantisation.cpp", "graphics/core/images.h"),
    # Triangulation and gridding check user-built index data with the one
    # validation helper.
    ("numeric/geometry/", "numeric/kernels/index_validation.h"),
    # The local fit of node derivatives inverts its normal matrices with the
    # single-precision Gauss-Jordan elimination.
    ("numeric/geometry/quintic.cpp", "numeric/kernels/inversion.h"),
    # The map-projected form of the gridding fills the rings the map
    # projection cuts each triangle into.
    ("numeric/geometry/triangle_fill.cpp", "graphics/map/map_polygons.h"),
    # The plot layer draws through the coordinates, point lists and state of
    # the graphics core.
    ("graphics/plot/", "graphics/core/"),
    # Polylines draw their markers with the plot layer's symbols.
    ("graphics/core/point_lists.cpp", "graphics/plot/plot_symbols.h"),
    # Explicit tick formats are applied by the string builtin.
    ("graphics/plot/tick_labels.cpp", "core/builtins/type_conversion.h"),
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    for root in CORE_LAYERS + FAMILY_ROOTS + OTHER:
        if path == root or path.startswith(root + "/"):
            return root
    return os.path.dirname(path)


def family_folder(path):
    """The folder a family header belongs to (one level below numeric/ etc.)."""
    return os.path.dirname(path)


def allowed(src, header):
    s = folder_of(src)
    h = folder_of(header)
    if h == "include":
        return True
    for prefix, target in ALLOWED:
        if src.startswith(prefix) and (header == target or (target.endswith("/") and header.startswith(target))):
            return True
    if s in ("host", "tools", "tests", "bench"):
        return True
    if s == "include":
        # the shared types see only each other; builtin_api.h is the facade
        # through which families reach the core's services
        return src == "include/builtin_api.h" and h in CORE_LAYERS
    if s in CORE_LAYERS:
        return h in CORE_LAYERS and CORE_LAYERS.index(h) <= CORE_LAYERS.index(s)
    # a builtin family
    if h in CORE_LAYERS:
        return True
    return family_folder(header) == family_folder(src)


def main():
    top = subprocess.check_output(["git", "rev-parse", "--show-toplevel"]).decode().strip()
    os.chdir(top)
    files = subprocess.check_output(["git", "ls-files", "--cached", "--others",
                                     "--exclude-standard"]).decode().split()
    sources = [f for f in files if re.search(r"\.(c|cpp|h|y|def)$", f) and os.path.exists(f)]
    faults = []
    names = {}
    for f in sources:
        if f.endswith(".h"):
            names.setdefault(os.path.basename(f), []).append(f)
    for name, paths in sorted(names.items()):
        if len(paths) > 1 and not all(p.startswith("tests/") for p in paths):
            faults.append("header name %s is not unique: %s" % (name, ", ".join(paths)))
    for f in sources:
        text = open(f, encoding="utf-8", errors="replace").read()
        for m in INCLUDE.finditer(text):
            header = m.group(1)
            line = text.count("\n", 0, m.start()) + 1
            if header.startswith("core/compiler/grammar_tables"):
                continue      # generated into the build tree
            if not os.path.exists(header):
                faults.append("%s:%d: include \"%s\" does not spell a path from the "
                              "repository root" % (f, line, header))
                continue
            if not allowed(f, header):
                faults.append("%s:%d: include \"%s\" runs against the layers" % (f, line, header))
    for fault in faults:
        print(fault)
    if faults:
        print("%d layering faults" % len(faults))
        return 1
    print("layering: %d files checked, no faults" % len(sources))
    return 0


if __name__ == "__main__":
    sys.exit(main())
