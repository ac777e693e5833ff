# Checks the `#include "<area>/..."` edges of the application sources against the table of
# allowed dependencies in AppLayers.cmake.
#
#   cmake -DSOURCE_DIR=<tree holding src/> -P cmake/CheckLayering.cmake
#
# Every application module shares src/ as its include root, so the compiler alone would let any
# module include any other; this check is what keeps the edges pointing down. It fails (exit
# code 1) listing every offending include:
#   - an include of an area that the table does not allow (directly or through allowed areas),
#   - an include of a widget tier (<area>/ui/...) from a logic tier,
#   - a relative include that climbs out of its folder ("../"),
#   - a table entry that points up the module order, unless it is a listed pending edge,
#   - a path that docs/architecture.md names (in backquotes) and that does not exist, and an area
#     order or an "area | may include" row of that guide that differs from this table.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/AppLayers.cmake)

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "CheckLayering: pass -DSOURCE_DIR=<tree holding src/>")
endif()

set(_areas ${APP_AREAS} ${APP_PLUGIN_AREA})
set(_problems "")

# Position of each area in the module order.
set(_index 0)
foreach(_area ${APP_AREAS})
    set(_order_${_area} ${_index})
    math(EXPR _index "${_index} + 1")
endforeach()
set(_order_${APP_PLUGIN_AREA} ${_index})

# The table points down, apart from the pending edges.
foreach(_area ${_areas})
    foreach(_dep ${APP_DEPS_${_area}})
        if(NOT DEFINED _order_${_dep})
            list(APPEND _problems "table: ${_area} names unknown area ${_dep}")
        elseif(NOT _order_${_dep} LESS _order_${_area})
            list(APPEND _problems "table: ${_area} -> ${_dep} points up the module order")
        endif()
    endforeach()
endforeach()

# Areas each area may include: itself, its table entries, their entries, ... and the pending
# upward edges (only these exact edges, not what lies beyond them).
foreach(_area ${_areas})
    set(_reach ${_area})
    set(_todo ${APP_DEPS_${_area}})
    while(_todo)
        list(POP_FRONT _todo _dep)
        if(NOT _dep IN_LIST _reach)
            list(APPEND _reach ${_dep})
            list(APPEND _todo ${APP_DEPS_${_dep}})
        endif()
    endwhile()
    set(_reach_${_area} ${_reach})
endforeach()
foreach(_edge ${APP_PENDING_EDGES})
    string(REPLACE ">" ";" _pair "${_edge}")
    list(GET _pair 0 _from)
    list(GET _pair 1 _to)
    list(APPEND _reach_${_from} ${_to})
endforeach()

# The area and tier of a path below src/: the longest area that is a prefix of it, and "ui" when
# the next folder is ui/. Sets <out>_area (empty when none) and <out>_ui.
function(_area_of path out)
    set(_best "")
    foreach(_area ${_areas})
        string(LENGTH "${_area}/" _len)
        string(SUBSTRING "${path}" 0 ${_len} _head)
        if(_head STREQUAL "${_area}/")
            string(LENGTH "${_best}" _best_len)
            if(_len GREATER _best_len)
                set(_best ${_area})
            endif()
        endif()
    endforeach()
    set(_ui FALSE)
    if(_best)
        string(LENGTH "${_best}/ui/" _len)
        string(SUBSTRING "${path}" 0 ${_len} _head)
        if(_head STREQUAL "${_best}/ui/")
            set(_ui TRUE)
        endif()
    endif()
    set(${out}_area "${_best}" PARENT_SCOPE)
    set(${out}_ui ${_ui} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE _files RELATIVE ${SOURCE_DIR}/src
    ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.hpp ${SOURCE_DIR}/src/*.cpp)
list(SORT _files)
foreach(_file ${_files})
    _area_of("${_file}" _src)
    if(NOT _src_area)
        list(APPEND _problems "src/${_file}: folder is no area of the table")
        continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/src/${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(_line ${_lines})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" _inc "${_line}")
        if(_inc MATCHES "(^|/)\\.\\./")
            list(APPEND _problems "src/${_file}: \"${_inc}\" climbs out of its folder")
            continue()
        endif()
        _area_of("${_inc}" _dst)
        if(NOT _dst_area)
            # A folder-less include next to the file, or a third-party header.
            string(REGEX MATCH "^[^/]+" _top "${_inc}")
            if(_inc MATCHES "/" AND IS_DIRECTORY ${SOURCE_DIR}/src/${_top})
                list(APPEND _problems "src/${_file}: \"${_inc}\" is in no area of the table")
            endif()
            continue()
        endif()
        set(_what "src/${_file}: \"${_inc}\"")
        if(_dst_ui AND NOT _src_ui)
            list(APPEND _problems "${_what}: a logic tier includes a widget tier")
        elseif(NOT _dst_area IN_LIST _reach_${_src_area})
            list(APPEND _problems "${_what}: ${_src_area} may not depend on ${_dst_area}")
        endif()
    endforeach()
endforeach()

# The folders and files the architecture guide names by path must exist, so that a newcomer
# following it lands where the code is. Paths with a placeholder (<area>) are patterns.
if(EXISTS ${SOURCE_DIR}/docs/architecture.md)
    file(READ ${SOURCE_DIR}/docs/architecture.md _guide)
    string(REGEX MATCHALL "`(src|tests|platform|bench|cmake|scripts|docs)/[^`< ]*`" _named
        "${_guide}")
    list(REMOVE_DUPLICATES _named)
    foreach(_path ${_named})
        string(REGEX REPLACE "^`(.*)`$" "\\1" _path "${_path}")
        # "Name.{h,cpp}" stands for both files.
        if(_path MATCHES "^(.*)\\.\\{([^}]*)\\}$")
            set(_stem "${CMAKE_MATCH_1}")
            string(REPLACE "," ";" _exts "${CMAKE_MATCH_2}")
            set(_paths "")
            foreach(_ext ${_exts})
                list(APPEND _paths "${_stem}.${_ext}")
            endforeach()
        else()
            set(_paths "${_path}")
        endif()
        foreach(_one ${_paths})
            if(NOT EXISTS ${SOURCE_DIR}/${_one})
                list(APPEND _problems "docs/architecture.md: names ${_one}, which does not exist")
            endif()
        endforeach()
    endforeach()

    # The guide's area order (the indented lines after "The order, bottom to top:") and its rows
    # "| <area> | <areas it may include> |" say what the table says.
    string(REGEX MATCH "The order, bottom to top:\n\n([^\n]+\n)+" _order_block "${_guide}")
    if(_order_block)
        string(REGEX REPLACE "^The order, bottom to top:\n\n" "" _order_block "${_order_block}")
        string(REGEX REPLACE "[ \t\n]+" "" _order_block "${_order_block}")
        string(REPLACE "," ";" _guide_order "${_order_block}")
        if(NOT "${_guide_order}" STREQUAL "${APP_AREAS}")
            list(JOIN _guide_order ", " _said)
            list(JOIN APP_AREAS ", " _table)
            set(_what "docs/architecture.md: the area order is \"${_said}\"")
            list(APPEND _problems "${_what}, cmake/AppLayers.cmake has \"${_table}\"")
        endif()
    endif()
    string(REGEX MATCHALL "\n\\| [a-z_/]+ +\\| [^|\n]+\\|" _rows "${_guide}")
    foreach(_row ${_rows})
        string(REGEX REPLACE "^\n\\| ([a-z_/]+) +\\| ([^|\n]+)\\|$" "\\1;\\2" _cells "${_row}")
        list(GET _cells 0 _area)
        list(GET _cells 1 _said)
        if(NOT DEFINED _order_${_area})
            continue()
        endif()
        string(STRIP "${_said}" _said)
        string(REPLACE "(nothing)" "" _said "${_said}")
        string(REGEX REPLACE " +" ";" _said "${_said}")
        if(NOT "${_said}" STREQUAL "${APP_DEPS_${_area}}")
            list(JOIN _said " " _said)
            list(JOIN APP_DEPS_${_area} " " _table)
            set(_what "docs/architecture.md: ${_area} may include \"${_said}\"")
            list(APPEND _problems "${_what}, cmake/AppLayers.cmake has \"${_table}\"")
        endif()
    endforeach()
endif()

if(_problems)
    list(LENGTH _problems _count)
    list(JOIN _problems "\n  " _text)
    message(FATAL_ERROR "layering: ${_count} problem(s)\n  ${_text}\n"
        "The allowed dependencies are in cmake/AppLayers.cmake.")
endif()
list(LENGTH _files _count)
message("layering: ${_count} files, every include edge allowed")
