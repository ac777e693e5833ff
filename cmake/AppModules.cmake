# Target helpers: one CMake target per module, dependencies pointing down.
#
#   qvx_add_platform_module(QuarvexCore SOURCES ... PUBLIC_DEPS ... PRIVATE_DEPS ...)
#       Shared library of the platform stand-in; public headers under include/.
#   qvx_add_itk_backend(QuarvexIOItk SOURCES ... LINK ...)
#       The ITK code of a platform module, as a module that the library opens on first use.
#   app_add_module(app_common SOURCES ... PUBLIC_DEPS ... PRIVATE_DEPS ...)
#       Static (PIC) module of the application; linked whole into libTessmark. The name is the
#       folder's: app_<area> in src/<area>/ (logic), app_<area>_ui in src/<area>/ui/ (widgets).
#   app_bind_locally(QuarvexCore)
#       Binds a platform library's functions, vtables and type information to itself
#       (cmake/LocalBinding.cmake).
#   app_check_tiers()
#       Called once every target exists: fails when Qt5::Widgets reaches a logic module.
#   app_add_test(common_tests SOURCES ... DEPS ... [TIMEOUT seconds] [GUI])
#       GoogleTest executable; every case is listed by ctest and labelled with
#       the folder it tests (platform, common, dataset, ...), and runs in the program's own
#       folder (app_test_environment).
#   app_test_environment(program [TESTS test...])
#       Runs the tests of a program (default: the cases app_add_test lists) with HOME, the XDG
#       folders and TMPDIR in build/test-env/<program>/, made afresh when ctest starts them.

# The functions that run when a shared library is loaded (its static initialisers, which GCC puts
# in .text.startup) lie side by side instead of one in every object file's code: loading the
# library then maps a few pages of its code instead of some dozens, at every start of every
# program. GNU ld lays those sections out so by default, lld when told.
function(app_group_load_time_code target)
    if(APP_USE_LLD AND APP_LLD_PROGRAM)
        target_link_options(${target} PRIVATE -Wl,-z,keep-text-section-prefix)
    endif()
endfunction()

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

include(${CMAKE_CURRENT_LIST_DIR}/AppLayers.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/LibraryExports.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/LocalBinding.cmake)

# A library's files share most of their headers (Qt, the library's own, a backend's third-party
# ones): compiled in batches of eight, those are parsed once per batch instead of once per file,
# which takes a large share off a cold build. Helpers in a file's anonymous namespace, its static
# functions and its macros must therefore have names unique within the library. A file that must
# stand alone (one that takes a long time by itself) carries SKIP_UNITY_BUILD_INCLUSION; a file
# with compile options of its own is compiled alone anyway.
function(qvx_compile_in_batches target)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

function(qvx_add_platform_module target)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
    add_library(${target} SHARED ${ARG_SOURCES})
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR}/platform ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT _rel IN_LIST QVX_PLATFORM_MODULES)
        message(FATAL_ERROR "${target}: platform/${_rel} is not in QVX_PLATFORM_MODULES "
            "(cmake/AppLayers.cmake)")
    endif()
    if(NOT _rel IN_LIST QVX_WIDGET_MODULES)
        set_property(GLOBAL APPEND PROPERTY APP_LOGIC_TARGETS ${target})
    endif()
    app_apply_defaults(${target})
    qvx_compile_in_batches(${target})
    target_include_directories(${target}
        PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    # Fuzzing builds leave the sanitizer runtime and libFuzzer's coverage hooks to the executable.
    if(NOT APP_FUZZ)
        target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    # Calls, vtables and type information reach the library's own without the loader's symbol
    # search at every start (other data keeps one address for the process).
    app_bind_locally(${target})
    app_group_load_time_code(${target})
endfunction()

# Only the backend's entry point is exported: its own copies of our functions stay inside. It
# sees the folder's include/ and src/, and ITK's headers as system headers (call find_package(ITK)
# first).
function(qvx_add_itk_backend target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
    add_library(${target} MODULE ${ARG_SOURCES})
    app_apply_defaults(${target})
    qvx_compile_in_batches(${target})
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include
        ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_include_directories(${target} SYSTEM PRIVATE ${ITK_INCLUDE_DIRS})
    target_link_libraries(${target} PRIVATE ${ARG_LINK} ${ITK_LIBRARIES})
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        # ITK's headers know only GCC; see the header for how clang reads them.
        target_compile_options(${target} PRIVATE
            "SHELL:-include ${CMAKE_SOURCE_DIR}/cmake/ItkWithClang.h" -Wno-builtin-macro-redefined)
    endif()
    if(NOT APP_FUZZ)
        target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
endfunction()

# The target name a module in src/<folder> must carry, and whether it is a widget tier.
function(_app_module_name folder out_name out_ui)
    set(_ui FALSE)
    set(_area "${folder}")
    if(folder MATCHES "^(.+)/ui$")
        set(_ui TRUE)
        set(_area "${CMAKE_MATCH_1}")
    endif()
    if(NOT _area IN_LIST APP_AREAS AND NOT _area STREQUAL APP_PLUGIN_AREA)
        message(FATAL_ERROR "src/${folder} is no area of APP_AREAS (cmake/AppLayers.cmake)")
    endif()
    string(REPLACE "/" "_" _name "app_${folder}")
    set(${out_name} ${_name} PARENT_SCOPE)
    set(${out_ui} ${_ui} PARENT_SCOPE)
endfunction()

function(app_add_module target)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
    file(RELATIVE_PATH _folder ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
    _app_module_name("${_folder}" _expected _ui)
    if(NOT target STREQUAL _expected)
        message(FATAL_ERROR "the module in src/${_folder} is named ${_expected}, not ${target}")
    endif()
    if(NOT _ui)
        set_property(GLOBAL APPEND PROPERTY APP_LOGIC_TARGETS ${target})
    endif()
    add_library(${target} STATIC ${ARG_SOURCES})
    app_apply_defaults(${target})
    # An area's files share most of their headers (Qt, the platform, the area's own): compiled
    # in batches, those are parsed once per batch, which takes a large share off a cold build.
    # Helpers in a file's anonymous namespace must therefore have names unique within its area.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    set_property(GLOBAL APPEND PROPERTY APP_MODULES ${target})
endfunction()

# The chain of links by which <target> reaches <needle> ("a -> b -> needle"), private
# dependencies included; empty when it does not.
function(_app_link_chain target needle out)
    set(_seen "")
    set(_todo ${target})
    set(_chain_${target} ${target})
    while(_todo)
        list(POP_FRONT _todo _item)
        if(_item IN_LIST _seen)
            continue()
        endif()
        list(APPEND _seen ${_item})
        if(_item STREQUAL needle)
            string(REPLACE ";" " -> " _text "${_chain_${_item}}")
            set(${out} "${_text}" PARENT_SCOPE)
            return()
        endif()
        get_target_property(_imported ${_item} IMPORTED)
        get_target_property(_type ${_item} TYPE)
        set(_links "")
        if(NOT _imported AND NOT _type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(_direct ${_item} LINK_LIBRARIES)
            if(_direct)
                list(APPEND _links ${_direct})
            endif()
        endif()
        get_target_property(_interface ${_item} INTERFACE_LINK_LIBRARIES)
        if(_interface)
            list(APPEND _links ${_interface})
        endif()
        foreach(_link ${_links})
            # $<LINK_ONLY:X> and other one-argument wrappers: keep what they wrap.
            while(_link MATCHES "^\\$<[A-Za-z_]+:(.*)>$")
                set(_link "${CMAKE_MATCH_1}")
            endwhile()
            if(TARGET ${_link} AND NOT _link IN_LIST _seen)
                list(APPEND _todo ${_link})
                if(NOT DEFINED _chain_${_link})
                    set(_chain_${_link} ${_chain_${_item}} ${_link})
                endif()
            endif()
        endforeach()
    endwhile()
    set(${out} "" PARENT_SCOPE)
endfunction()

# Logic modules (app_<area> and platform modules outside QVX_WIDGET_MODULES) keep Qt5::Widgets out
# of their link closure, so that a widget include in them fails to compile and link.
function(app_check_tiers)
    get_property(_logic GLOBAL PROPERTY APP_LOGIC_TARGETS)
    set(_bad "")
    foreach(_target ${_logic})
        _app_link_chain(${_target} Qt5::Widgets _chain)
        if(_chain)
            string(APPEND _bad "\n  ${_chain}")
        endif()
    endforeach()
    if(_bad)
        message(FATAL_ERROR "Qt5::Widgets reaches logic modules:${_bad}\n"
            "Widgets belong in the area's ui/ tier (target app_<area>_ui); a platform module that "
            "links widgets is named in QVX_WIDGET_MODULES (cmake/AppLayers.cmake), and logic "
            "modules do not depend on it.")
    endif()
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
    # Test code is glue around the libraries it tests: optimising it harder than this only
    # lengthens the build (the libraries keep their own optimisation).
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
    # Test files share most of their headers (GoogleTest, Qt, the libraries under test):
    # compiling them in batches parses those headers once per batch instead of once per file,
    # which takes most of the test build's time off a cold build. Helpers in a test file's
    # anonymous namespace must therefore have names unique within their test program.
    # A fixture in a test file's anonymous namespace is right in a batch too: the warning about
    # such types is meant for headers, and a batch includes test files as if they were headers.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    if(ARG_GUI)
        set(_main QuarvexTestingGuiMain)
    else()
        set(_main QuarvexTestingMain)
    endif()
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} ${_main} GTest::gtest GTest::gmock)
    if(APP_SANITIZE MATCHES "thread")
        # Qt's queued hand-over described to the sanitizer (platform/testing).
        target_link_libraries(${target} PRIVATE QuarvexTestingThreadHandOver)
    endif()
    # The application's tests share the sample-project builder and file helpers of tests/support.
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    if(_rel MATCHES "^tests/" AND TARGET test_support)
        target_link_libraries(${target} PRIVATE test_support)
    endif()
    _app_test_label(_label)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    # Listing the tests of an instrumented program on a busy machine outlasts the default five
    # seconds (the leak check alone runs at its exit).
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${_label} TIMEOUT ${ARG_TIMEOUT})
    app_test_environment(${target})
endfunction()

# A test program's own folders: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
# XDG_RUNTIME_DIR and TMPDIR of its tests point into build/test-env/<program>/, which the
# fixture test "<program>.environment" makes afresh before they run (ctest adds it to any
# selection of them). No test then reads or writes the user's files or the machine's temporary
# folder, and whatever a test finds around it was left there by its own program.
function(app_test_environment program)
    cmake_parse_arguments(ARG "" "" "TESTS" ${ARGN})
    set(_root ${CMAKE_BINARY_DIR}/test-env/${program})
    set(_env HOME=${_root}/home XDG_CONFIG_HOME=${_root}/config XDG_DATA_HOME=${_root}/data
        XDG_CACHE_HOME=${_root}/cache XDG_RUNTIME_DIR=${_root}/runtime TMPDIR=${_root}/tmp)
    set(_fixture ${program}.environment)
    add_test(NAME ${_fixture}
        COMMAND ${CMAKE_COMMAND} -DROOT=${_root}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/MakeTestEnvironment.cmake)
    _app_test_label(_label)
    set_tests_properties(${_fixture} PROPERTIES FIXTURES_SETUP ${_fixture} LABELS ${_label})
    if(ARG_TESTS)
        set_tests_properties(${ARG_TESTS} PROPERTIES
            ENVIRONMENT "${_env}" FIXTURES_REQUIRED ${_fixture})
        return()
    endif()
    # The cases exist only once ctest has listed them (gtest_discover_tests, PRE_TEST): a script
    # that ctest reads after that listing gives them their environment.
    set(_script ${CMAKE_CURRENT_BINARY_DIR}/${program}_environment.cmake)
    file(WRITE ${_script}
        "if(${program}_TESTS)\n"
        "    set_tests_properties(\${${program}_TESTS} PROPERTIES\n"
        "        ENVIRONMENT \"${_env}\" FIXTURES_REQUIRED ${_fixture})\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_script})
endfunction()
