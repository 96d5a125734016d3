# The parser tables, generated from the grammar at build time:
#   python3 tools/grammar_tables.py core/compiler/grammar.y <build>/generated/grammar_tables.cpp
find_package(BISON REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(ORIEL_GRAMMAR ${CMAKE_SOURCE_DIR}/core/compiler/grammar.y)
set(ORIEL_GRAMMAR_TOOL ${CMAKE_SOURCE_DIR}/tools/grammar_tables.py)
set(ORIEL_GRAMMAR_TABLES ${CMAKE_BINARY_DIR}/generated/grammar_tables.cpp)

add_custom_command(
    OUTPUT ${ORIEL_GRAMMAR_TABLES}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND ${Python3_EXECUTABLE} ${ORIEL_GRAMMAR_TOOL} ${ORIEL_GRAMMAR} ${ORIEL_GRAMMAR_TABLES}
            --bison ${BISON_EXECUTABLE}
    DEPENDS ${ORIEL_GRAMMAR} ${ORIEL_GRAMMAR_TOOL}
    COMMENT "Generating the parser tables from grammar.y"
    VERBATIM)

list(APPEND ORIEL_GENERATED_SOURCES ${ORIEL_GRAMMAR_TABLES})
