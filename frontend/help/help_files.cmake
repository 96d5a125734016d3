# The system's help files, written at build time by tools/make_help_file.py
# from the topic sources here: oriel.help (index version 2) and basics.hlp
# (version 1). They lie under the installation root in help/, the help path
# when none is set.
set(ORIEL_HELP_DIR ${CMAKE_BINARY_DIR}/host/help)
add_custom_command(
    OUTPUT ${ORIEL_HELP_DIR}/oriel.help ${ORIEL_HELP_DIR}/basics.hlp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ORIEL_HELP_DIR}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/make_help_file.py
            ${CMAKE_SOURCE_DIR}/frontend/help/oriel.topics ${ORIEL_HELP_DIR}/oriel.help 2
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/make_help_file.py
            ${CMAKE_SOURCE_DIR}/frontend/help/basics.topics ${ORIEL_HELP_DIR}/basics.hlp 1 "Language basics"
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_help_file.py ${CMAKE_SOURCE_DIR}/frontend/help/oriel.topics
            ${CMAKE_SOURCE_DIR}/frontend/help/basics.topics
    COMMENT "Making the help files"
    VERBATIM)
add_custom_target(help_files ALL DEPENDS ${ORIEL_HELP_DIR}/oriel.help ${ORIEL_HELP_DIR}/basics.hlp)
add_dependencies(oriel help_files)
if(TARGET unit_tests)
    add_dependencies(unit_tests help_files)
endif()
install(DIRECTORY ${ORIEL_HELP_DIR} DESTINATION bin)
