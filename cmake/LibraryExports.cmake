# The export list of a shared library made of whole static archives (libTessmark).
#
#   app_export_only_what_is_used(Tessmark)
#       Links the library with a version script that the build writes (cmake/library-exports.py):
#       exported are `start`, every symbol the library defines that a program or library linking
#       it references or defines, and every symbol it defines that another shared library of the
#       process defines or references: ours (the platform's, the backends opened later, the plug-in
#       modules) and the system's they load (Qt, the C++ runtime, ITK ...). Those last must stay
#       exported, or vague-linkage data (a function-local static of an inline function or template,
#       a template's static member, type information) would split into one copy per library.
#       Everything else is local: the dynamic loader then binds the library's own vtables, type
#       information and statics to itself without a symbol search, some two thousand searches off
#       every start, `--version` included.
#       The consumers are found, not listed: every target that links the library. The script reads
#       their objects, so a consumer that starts using a symbol has it exported on the next build.
#       It reruns only when an archive, a consumer's object or another library changes, and
#       rewrites the list (relinking the library) only when the list changes.
#       With testing on, the test `<library>_exports` checks the linked result: nothing the library
#       keeps local is used by a consumer or another library, and `start` is exported.

function(app_export_only_what_is_used target)
    set(_list ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${_list}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_list})
    # The consumers are known once every folder is read. A deferred call reads its arguments when
    # it runs, so they are written into it now.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]]
        CALL _app_write_export_list [[${target}]] [[${_list}]])")
endfunction()

function(_app_targets_below dir out)
    get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(_subdir ${_subdirs})
        _app_targets_below(${_subdir} _more)
        list(APPEND _targets ${_more})
    endforeach()
    set(${out} ${_targets} PARENT_SCOPE)
endfunction()

# The link items of a target with one-argument wrappers such as $<LINK_ONLY:X> taken off.
function(_app_link_items target property out)
    get_target_property(_items ${target} ${property})
    set(_result "")
    if(NOT _items)
        set(_items "")
    endif()
    foreach(_item ${_items})
        while(_item MATCHES "^\\$<[A-Za-z_]+:(.*)>$")
            set(_item "${CMAKE_MATCH_1}")
        endwhile()
        list(APPEND _result ${_item})
    endforeach()
    set(${out} ${_result} PARENT_SCOPE)
endfunction()

# The static libraries that end up in the target: its own, and those that static and interface
# libraries bring along (a shared library's private ones stay in it).
function(_app_linked_archives target out)
    _app_link_items(${target} LINK_LIBRARIES _todo)
    set(_seen "")
    set(_archives "")
    while(NOT "${_todo}" STREQUAL "")
        list(POP_FRONT _todo _item)
        if(NOT TARGET ${_item} OR _item IN_LIST _seen)
            continue()
        endif()
        list(APPEND _seen ${_item})
        get_target_property(_type ${_item} TYPE)
        if(_type STREQUAL "STATIC_LIBRARY")
            list(APPEND _archives "$<TARGET_FILE:${_item}>")
        endif()
        _app_link_items(${_item} INTERFACE_LINK_LIBRARIES _next)
        list(APPEND _todo ${_next})
    endwhile()
    set(${out} ${_archives} PARENT_SCOPE)
endfunction()

function(_app_write_export_list target list)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    _app_targets_below(${CMAKE_SOURCE_DIR} _all)
    set(_consumers "")
    set(_libraries "")
    foreach(_other ${_all})
        get_target_property(_type ${_other} TYPE)
        if(_other STREQUAL target OR NOT _type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
            continue()
        endif()
        _app_link_items(${_other} LINK_LIBRARIES _links)
        if(target IN_LIST _links)
            list(APPEND _consumers ${_other})
            # Generated moc sources need nothing of the library; without this their step would
            # wait for its link, which waits for the consumer's objects.
            set_property(TARGET ${_other} PROPERTY AUTOGEN_ORIGIN_DEPENDS OFF)
        elseif(NOT _type STREQUAL "EXECUTABLE")
            list(APPEND _libraries ${_other})
        endif()
    endforeach()

    _app_linked_archives(${target} _archives)
    list(APPEND _archives "$<TARGET_OBJECTS:${target}>")
    # A consumer's own objects, and the static libraries linked into it besides the library
    # (the test support, GoogleTest ...): what those define is defined in the consumer too.
    set(_consumer_objects "")
    set(_consumer_files "")
    foreach(_consumer ${_consumers})
        list(APPEND _consumer_objects "$<TARGET_OBJECTS:${_consumer}>")
        list(APPEND _consumer_files "$<TARGET_FILE:${_consumer}>")
        _app_linked_archives(${_consumer} _linked)
        foreach(_archive ${_linked})
            if(NOT _archive IN_LIST _archives AND NOT _archive IN_LIST _consumer_objects)
                list(APPEND _consumer_objects ${_archive})
            endif()
        endforeach()
    endforeach()
    set(_library_files "")
    foreach(_library ${_libraries})
        list(APPEND _library_files "$<TARGET_FILE:${_library}>")
    endforeach()

    string(JOIN "\n" _archive_lines ${_archives})
    string(JOIN "\n" _library_lines ${_library_files})
    string(JOIN "\n" _object_lines ${_consumer_objects})
    string(JOIN "\n" _file_lines ${_consumer_files})
    set(_inputs ${list}.inputs)
    file(GENERATE OUTPUT ${_inputs} CONTENT
        "[archives]\n${_archive_lines}\n[consumers]\n${_object_lines}\n[libraries]\n${_library_lines}\n")
    set(_script ${CMAKE_SOURCE_DIR}/cmake/library-exports.py)
    add_custom_command(OUTPUT ${list}.stamp BYPRODUCTS ${list}
        COMMAND ${Python3_EXECUTABLE} ${_script} write ${_inputs} ${list} ${list}.stamp
        DEPENDS ${_script} ${CMAKE_SOURCE_DIR}/cmake/elf_file.py ${_inputs} ${_archives}
            ${_consumer_objects} ${_library_files}
        COMMENT "Export list of ${target}" VERBATIM)
    add_custom_target(${target}_export_list DEPENDS ${list}.stamp)

    if(BUILD_TESTING)
        set(_linked ${list}.linked)
        file(GENERATE OUTPUT ${_linked} CONTENT
            "[archives]\n${_archive_lines}\n[consumers]\n${_file_lines}\n[libraries]\n${_library_lines}\n")
        add_test(NAME ${target}_exports COMMAND ${Python3_EXECUTABLE} ${_script} check ${_linked}
            $<TARGET_FILE:${target}>)
        set_tests_properties(${target}_exports PROPERTIES LABELS layering TIMEOUT 120)
    endif()
endfunction()
