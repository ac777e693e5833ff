# Configures the small tree in tiers/ with and without a widget edge into a logic module.
#
#   cmake -DCMAKE_DIR=<cmake/ of the source tree> -DWORK=<scratch folder> -DGENERATOR=<generator>
#         -P CheckTiersTest.cmake
cmake_minimum_required(VERSION 3.25)

function(configure_tree bad_edge out_rc out_text)
    file(REMOVE_RECURSE ${WORK}/${bad_edge})
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/tiers -B ${WORK}/${bad_edge} -G ${GENERATOR}
                -DAPP_CMAKE_DIR=${CMAKE_DIR} -DBAD_EDGE=${bad_edge}
        RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
    set(${out_rc} ${_rc} PARENT_SCOPE)
    set(${out_text} "${_out}${_err}" PARENT_SCOPE)
endfunction()

configure_tree(none _rc _text)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "the tree without a bad edge did not configure:\n${_text}")
endif()

foreach(_case "app;app_common -> QuarvexQt -> Qt5::Widgets"
              "platform;QuarvexSeg -> QuarvexQt -> Qt5::Widgets")
    list(GET _case 0 _edge)
    list(GET _case 1 _chain)
    configure_tree(${_edge} _rc _text)
    string(FIND "${_text}" "${_chain}" _at)
    if(_rc EQUAL 0 OR _at EQUAL -1)
        message(FATAL_ERROR "BAD_EDGE=${_edge}: expected a failure naming ${_chain}:\n${_text}")
    endif()
endforeach()
message("the tier check passes the layered tree and names the chain of each bad edge")
