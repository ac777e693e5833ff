# Makes a test program's folder afresh (app_test_environment): cmake -DROOT=<folder> -P <this>.
if(NOT ROOT)
    message(FATAL_ERROR "ROOT is not set")
endif()
file(REMOVE_RECURSE ${ROOT})
file(MAKE_DIRECTORY ${ROOT}/home ${ROOT}/config ${ROOT}/data ${ROOT}/cache ${ROOT}/runtime
    ${ROOT}/tmp)
# Qt accepts a runtime folder only when no one else may enter it.
file(CHMOD ${ROOT}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
