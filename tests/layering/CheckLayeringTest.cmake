# Runs the layering check on a small tree with known bad edges and expects exactly those.
#
#   cmake -DCHECK=<CheckLayering.cmake> -DFIXTURE=<tree holding src/> -P CheckLayeringTest.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${FIXTURE} -P ${CHECK}
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
set(_out "${_out}${_err}")
if(_rc EQUAL 0)
    message(FATAL_ERROR "the check passed a tree with bad edges:\n${_out}")
endif()

# One line per fault of the fixture; the allowed edges beside them (a folder-less include, a
# system header, a widget tier including its own logic and a lower widget tier, an include of a
# lower area) must not appear, nor the guide's paths that exist or hold a placeholder, nor its
# table rows that match cmake/AppLayers.cmake.
set(_expected
    "src/common/Upward.h: \"project/Project.h\": common may not depend on project"
    "src/dataset/Logic.cpp: \"common/ui/Widget.h\": a logic tier includes a widget tier"
    "src/dataset/ui/Page.cpp: \"tools/framework/AnnotationAction.h\": dataset may not depend on tools/framework"
    "src/io/Climb.cpp: \"../dataset/DataSet.h\" climbs out of its folder"
    "src/unknown/Stray.cpp: folder is no area of the table"
    "docs/architecture.md: names src/tools/missing/ui/, which does not exist"
    "docs/architecture.md: names src/common/Upward.cpp, which does not exist"
    "docs/architecture.md: the area order is \"common, dataset, network\", cmake/AppLayers.cmake has \"common, network, dataset,"
    "docs/architecture.md: dataset may include \"common io\", cmake/AppLayers.cmake has \"common\"")
foreach(_line ${_expected})
    string(FIND "${_out}" "${_line}" _at)
    if(_at EQUAL -1)
        message(FATAL_ERROR "missing from the check's output: ${_line}\n--- output:\n${_out}")
    endif()
endforeach()
list(LENGTH _expected _count)
if(NOT _out MATCHES "layering: ${_count} problem\\(s\\)")
    message(FATAL_ERROR "expected exactly ${_count} problems\n--- output:\n${_out}")
endif()
message("the check reports each of the ${_count} bad edges and nothing else")
