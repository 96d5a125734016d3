# The page-description driver's support files: the prolog, the font list
# and the font metrics (made at build time by tools/make_page_metrics.py from
# the URW base-35 metrics of Debian's fonts-urw-base35). They lie under the
# installation root in resource/ps, where the driver looks for them.
find_path(ORIEL_URW_DIR NimbusSans-Regular.afm PATHS /usr/share/fonts/type1/urw-base35 NO_DEFAULT_PATH)
if(NOT ORIEL_URW_DIR)
    message(FATAL_ERROR "The URW base-35 font metrics are missing (Debian package fonts-urw-base35; run tools/setup.sh)")
endif()
set(ORIEL_PAGE_DIR ${CMAKE_BINARY_DIR}/host/resource/ps)
add_custom_command(
    OUTPUT ${ORIEL_PAGE_DIR}/fonts.lst
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/make_page_metrics.py ${ORIEL_URW_DIR} ${ORIEL_PAGE_DIR}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_page_metrics.py
    COMMENT "Making the page-description font metrics"
    VERBATIM)
add_custom_command(
    OUTPUT ${ORIEL_PAGE_DIR}/prolog.ps
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/graphics/devices/page_prolog.ps ${ORIEL_PAGE_DIR}/prolog.ps
    DEPENDS ${CMAKE_SOURCE_DIR}/graphics/devices/page_prolog.ps
    VERBATIM)
add_custom_target(page_support ALL DEPENDS ${ORIEL_PAGE_DIR}/fonts.lst ${ORIEL_PAGE_DIR}/prolog.ps)
add_dependencies(oriel page_support)
if(TARGET unit_tests)
    add_dependencies(unit_tests page_support)
endif()
install(DIRECTORY ${ORIEL_PAGE_DIR} DESTINATION bin/resource)
