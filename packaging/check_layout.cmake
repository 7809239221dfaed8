# Installs one built tree into a scratch folder and checks the layout scripts/package relies
# on: exactly the installed programs under their architecture folder, the header, INSTALL, the
# developer guide and the licence.
#   cmake -DBINARY_DIR=... -DSCRATCH=... -DDIST_DIR=x86|x64|bin -DEXPECTED="a;b" -P check_layout.cmake
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${SCRATCH}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "install failed:\n${output}")
endif()
file(GLOB_RECURSE installed RELATIVE ${SCRATCH} ${SCRATCH}/*)
list(SORT installed)
set(wanted include/tarvelo/isonrelsetting.h INSTALL.txt DEVELOPING.md LICENSE)
foreach(file ${EXPECTED})
    list(APPEND wanted ${DIST_DIR}/${file})
endforeach()
list(SORT wanted)
if(NOT installed STREQUAL wanted)
    message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${wanted}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "layout of ${DIST_DIR}: ${installed}")
