# How a platform library's references to itself are bound.
#
#   app_bind_locally(QuarvexCore)
#       Links the library with a dynamic list that the build writes from its objects and archives
#       (cmake/bind-locally.py): its functions, vtables and type information bind to the library
#       itself at link time; every other data symbol it defines stays with the dynamic loader, so
#       a static of an inline function or of a template stays one copy for the whole process.
#       Vtables and type information of classes without a key function and of templates (weak,
#       defined in every library that uses them) were each a symbol search at every start, some
#       eight hundred at `--version`, each through most of the process's objects.
#       The list is rewritten, and the library relinked, only when it changes.
#       With testing on, the test `platform_local_binding` checks the linked libraries.

function(app_bind_locally target)
    set(_list ${CMAKE_CURRENT_BINARY_DIR}/${target}.dynamic-list)
    target_link_options(${target} PRIVATE "LINKER:--dynamic-list=${_list}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_list})
    set_property(GLOBAL APPEND PROPERTY APP_LOCALLY_BOUND_LIBRARIES "$<TARGET_FILE:${target}>")
    # The archives a library links are known once its folder is read.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _app_write_dynamic_list [[${target}]] [[${_list}]])")
endfunction()

function(_app_write_dynamic_list target list)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    _app_linked_archives(${target} _inputs)
    list(APPEND _inputs "$<TARGET_OBJECTS:${target}>")
    set(_script ${CMAKE_SOURCE_DIR}/cmake/bind-locally.py)
    add_custom_command(OUTPUT ${list}.stamp BYPRODUCTS ${list}
        COMMAND ${Python3_EXECUTABLE} ${_script} write ${list} ${list}.stamp ${_inputs}
        DEPENDS ${_script} ${CMAKE_SOURCE_DIR}/cmake/elf_file.py ${_inputs}
        COMMENT "Dynamic list of ${target}" COMMAND_EXPAND_LISTS VERBATIM)
    add_custom_target(${target}_dynamic_list DEPENDS ${list}.stamp)
endfunction()

# Called once every target exists.
function(app_check_local_binding)
    get_property(_libraries GLOBAL PROPERTY APP_LOCALLY_BOUND_LIBRARIES)
    if(BUILD_TESTING AND _libraries)
        find_package(Python3 REQUIRED COMPONENTS Interpreter)
        add_test(NAME platform_local_binding COMMAND ${Python3_EXECUTABLE}
            ${CMAKE_SOURCE_DIR}/cmake/bind-locally.py check ${_libraries})
        set_tests_properties(platform_local_binding PROPERTIES LABELS layering TIMEOUT 120)
    endif()
endfunction()
