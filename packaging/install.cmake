# What `cmake --install` lays out (scripts/package gathers every tree into one dist/ folder):
# a Windows tree puts the filter module and the Windows tools under x86/ or x64/, the native
# tree the command-line converter under bin/; every tree adds the public header, INSTALL and
# the licence.
if(WIN32)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(TARVELO_DIST_DIR x64)
    else()
        set(TARVELO_DIST_DIR x86)
    endif()
    set(TARVELO_DIST_TARGETS tarvelo_resampler_ax tarvelo-settings tarvelo-graph tarvelo-props tarvelo-convert)
else()
    set(TARVELO_DIST_DIR bin)
    set(TARVELO_DIST_TARGETS tarvelo-convert)
endif()

set(TARVELO_INSTALLED_TARGETS "")
foreach(target ${TARVELO_DIST_TARGETS})
    if(TARGET ${target})
        # RUNTIME only: a module's import library is of no use to anyone.
        install(TARGETS ${target} RUNTIME DESTINATION ${TARVELO_DIST_DIR}
            LIBRARY DESTINATION ${TARVELO_DIST_DIR})
        list(APPEND TARVELO_INSTALLED_TARGETS ${target})
    endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/include/tarvelo/isonrelsetting.h DESTINATION include/tarvelo)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/INSTALL.txt ${CMAKE_CURRENT_LIST_DIR}/DEVELOPING.md
    ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

# scripts/package builds just these before installing.
string(REPLACE ";" "\n" TARVELO_INSTALLED_LINES "${TARVELO_INSTALLED_TARGETS}")
file(WRITE ${CMAKE_BINARY_DIR}/install_targets.txt "${TARVELO_INSTALLED_LINES}\n")

# The layout itself is tested: the tree installs exactly what dist/ is meant to hold.
set(TARVELO_EXPECTED_FILES "")
foreach(target ${TARVELO_INSTALLED_TARGETS})
    list(APPEND TARVELO_EXPECTED_FILES $<TARGET_FILE_NAME:${target}>)
endforeach()
add_test(NAME PackagingLayout
    COMMAND ${CMAKE_COMMAND} -DBINARY_DIR=${CMAKE_BINARY_DIR}
        -DSCRATCH=${CMAKE_BINARY_DIR}/packaging-layout-check -DDIST_DIR=${TARVELO_DIST_DIR}
        "-DEXPECTED=${TARVELO_EXPECTED_FILES}" -P ${CMAKE_CURRENT_LIST_DIR}/check_layout.cmake)
set_tests_properties(PackagingLayout PROPERTIES LABELS packaging)
