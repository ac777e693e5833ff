# `format` rewrites, `format-check` only checks, every C++ file of the tree with clang-format 14
# and the repository's .clang-format. Both are skipped (with a note) when clang-format 14 is not
# installed; scripts/pre-commit checks the staged files of a commit the same way.
find_program(CLANG_FORMAT_EXECUTABLE NAMES clang-format-14 clang-format)
if(CLANG_FORMAT_EXECUTABLE)
    execute_process(COMMAND ${CLANG_FORMAT_EXECUTABLE} --version
        OUTPUT_VARIABLE _clang_format_version OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _clang_format_version MATCHES "version 14\\.")
        message(STATUS "format: ${CLANG_FORMAT_EXECUTABLE} is not clang-format 14, no format targets")
        unset(CLANG_FORMAT_EXECUTABLE)
    endif()
endif()
if(CLANG_FORMAT_EXECUTABLE)
    set(_format_globs "")
    foreach(_dir src platform tests bench fuzz launcher)
        foreach(_ext h hpp cpp)
            list(APPEND _format_globs ${CMAKE_SOURCE_DIR}/${_dir}/*.${_ext})
        endforeach()
    endforeach()
    file(GLOB_RECURSE _format_files CONFIGURE_DEPENDS ${_format_globs})
    # Fixtures of the layering check are not code.
    list(FILTER _format_files EXCLUDE REGEX "/tests/layering/")
    list(SORT _format_files)
    add_custom_target(format
        COMMAND ${CLANG_FORMAT_EXECUTABLE} -i ${_format_files}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        COMMENT "clang-format -i on every C++ file" VERBATIM)
    add_custom_target(format-check
        COMMAND ${CLANG_FORMAT_EXECUTABLE} --dry-run --Werror ${_format_files}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        COMMENT "clang-format --dry-run --Werror on every C++ file" VERBATIM)
else()
    message(STATUS "format: clang-format 14 not found, no format targets")
endif()
