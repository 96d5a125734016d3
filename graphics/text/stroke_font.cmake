# The stroke font file, made at build time from the Hershey font data by
# tools/make_stroke_font.py. It lies under the installation root (the
# directory of the host program) in resource/fonts, where the font loader
# looks for it, in the build tree as in an installed system.
find_path(ORIEL_HERSHEY_DIR rowmans.jhf PATHS /usr/share/hershey-fonts NO_DEFAULT_PATH)
if(NOT ORIEL_HERSHEY_DIR)
    message(FATAL_ERROR "The Hershey font data is missing (Debian package hershey-fonts-data; run tools/setup.sh)")
endif()
set(ORIEL_FONT_DIR ${CMAKE_BINARY_DIR}/host/resource/fonts)
set(ORIEL_STROKE_FONT ${ORIEL_FONT_DIR}/strokes.fnt)
add_custom_command(
    OUTPUT ${ORIEL_STROKE_FONT} ${ORIEL_FONT_DIR}/fonts_notice.txt
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/make_stroke_font.py
            ${ORIEL_HERSHEY_DIR} ${ORIEL_STROKE_FONT} ${ORIEL_FONT_DIR}/fonts_notice.txt
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_stroke_font.py
    COMMENT "Making the stroke font file"
    VERBATIM)
add_custom_target(stroke_font ALL DEPENDS ${ORIEL_STROKE_FONT})
add_dependencies(oriel stroke_font)
if(TARGET unit_tests)
    add_dependencies(unit_tests stroke_font)
    target_compile_definitions(unit_tests PRIVATE ORIEL_FONT_ROOT="${CMAKE_BINARY_DIR}/host")
endif()
install(FILES ${ORIEL_STROKE_FONT} ${ORIEL_FONT_DIR}/fonts_notice.txt DESTINATION bin/resource/fonts)
