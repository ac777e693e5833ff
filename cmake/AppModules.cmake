# Target helpers: one CMake target per module, dependencies pointing down.
#
#   qvx_add_platform_module(QuarvexCore SOURCES ... PUBLIC_DEPS ... PRIVATE_DEPS ...)
#       Shared library of the platform stand-in; public headers under include/.
#   app_add_module(app_common SOURCES ... PUBLIC_DEPS ... PRIVATE_DEPS ...)
#       Static (PIC) module of the application; linked whole into libTessmark.
#   app_add_test(common_tests SOURCES ... DEPS ... [TIMEOUT seconds] [GUI])
#       GoogleTest executable; every case is listed by ctest and labelled with
#       the folder it tests (platform, common, dataset, ...).

function(app_apply_defaults target)
    target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wnon-virtual-dtor -Woverloaded-virtual>)
    if(APP_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    target_compile_definitions(${target} PRIVATE
        QT_NO_KEYWORDS QT_NO_FOREACH QT_NO_CAST_TO_ASCII
        QT_DISABLE_DEPRECATED_BEFORE=0x050F00)
    if(APP_SANITIZE)
        string(REPLACE ";" "," _san "${APP_SANITIZE}")
        target_compile_options(${target} PRIVATE -fsanitize=${_san} -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=${_san})
    endif()
endfunction()

function(qvx_add_platform_module target)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
    add_library(${target} SHARED ${ARG_SOURCES})
    app_apply_defaults(${target})
    target_include_directories(${target}
        PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    # Fuzzing builds leave the sanitizer runtime and libFuzzer's coverage hooks to the executable.
    if(NOT APP_FUZZ)
        target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
endfunction()

function(app_add_module target)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    app_apply_defaults(${target})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    set_property(GLOBAL APPEND PROPERTY APP_MODULES ${target})
endfunction()

# The label of a test is the folder it tests: tests/<folder>/... or platform/<module>/tests.
function(_app_test_label out)
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" ";" _parts "${_rel}")
    list(GET _parts 0 _top)
    if(_top STREQUAL "platform")
        set(${out} platform PARENT_SCOPE)
    else()
        list(GET _parts 1 _folder)
        set(${out} ${_folder} PARENT_SCOPE)
    endif()
endfunction()

function(app_add_test target)
    cmake_parse_arguments(ARG "GUI" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    app_apply_defaults(${target})
    if(ARG_GUI)
        set(_main QuarvexTestingGuiMain)
    else()
        set(_main QuarvexTestingMain)
    endif()
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} ${_main} GTest::gtest GTest::gmock)
    _app_test_label(_label)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
        PROPERTIES LABELS ${_label} TIMEOUT ${ARG_TIMEOUT})
endfunction()
