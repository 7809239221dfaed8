# Installs one built tree into a scratch folder and checks that it holds exactly the expected
# files; with UNINSTALL set, the uninstall target must then leave no file behind.
#   cmake -DBINARY_DIR=... -DSCRATCH=... -DEXPECTED="a;b" [-DUNINSTALL=1] -P check_layout.cmake
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${SCRATCH}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "install failed:\n${output}")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${SCRATCH} ${SCRATCH}/*)
list(SORT installed)
set(wanted ${EXPECTED})
list(SORT wanted)
if(NOT installed STREQUAL wanted)
    message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${wanted}")
endif()
if(UNINSTALL)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target uninstall
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "uninstall failed:\n${output}")
    endif()
    file(GLOB_RECURSE left LIST_DIRECTORIES false RELATIVE ${SCRATCH} ${SCRATCH}/*)
    if(left)
        message(FATAL_ERROR "uninstall left:\n  ${left}")
    endif()
endif()
file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "layout: ${installed}")
