# What `cmake --install` lays out. A Windows tree keeps the Windows distribution that
# scripts/package gathers into dist/: the filter module, the Windows tools and libtarvelo's DLL
# under x86/ or x64/ (its import and static libraries in lib/ below), the public headers under
# include/, the guide's programs under examples/, INSTALL, the developer guide and the licence at the top. The native tree installs as a Linux
# program does (GNUInstallDirs): the converter, the library with its header and tarvelo.pc, the
# man page, the bash completion and the documentation.
include(GNUInstallDirs)

set(TARVELO_INSTALLED_TARGETS "")
set(TARVELO_EXPECTED_FILES "")
if(WIN32)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(TARVELO_DIST_DIR x64)
    else()
        set(TARVELO_DIST_DIR x86)
    endif()
    foreach(target tarvelo_resampler_ax tarvelo-settings tarvelo-graph tarvelo-props tarvelo-convert)
        if(TARGET ${target})
            # RUNTIME only: a module's import library is of no use to anyone.
            install(TARGETS ${target} RUNTIME DESTINATION ${TARVELO_DIST_DIR} LIBRARY DESTINATION ${TARVELO_DIST_DIR})
            list(APPEND TARVELO_INSTALLED_TARGETS ${target})
            list(APPEND TARVELO_EXPECTED_FILES ${TARVELO_DIST_DIR}/$<TARGET_FILE_NAME:${target}>)
        endif()
    endforeach()
    install(TARGETS tarvelo RUNTIME DESTINATION ${TARVELO_DIST_DIR} ARCHIVE DESTINATION ${TARVELO_DIST_DIR}/lib)
    install(FILES ${TARVELO_STATIC_ARCHIVE} DESTINATION ${TARVELO_DIST_DIR}/lib)
    list(APPEND TARVELO_INSTALLED_TARGETS tarvelo tarvelo_static)
    list(APPEND TARVELO_EXPECTED_FILES ${TARVELO_DIST_DIR}/$<TARGET_FILE_NAME:tarvelo>
        ${TARVELO_DIST_DIR}/lib/$<TARGET_LINKER_FILE_NAME:tarvelo> ${TARVELO_DIST_DIR}/lib/libtarvelo.a)
    install(FILES ${PROJECT_SOURCE_DIR}/include/tarvelo/isonrelsetting.h
        ${PROJECT_SOURCE_DIR}/src/libtarvelo/include/tarvelo/tarvelo.h DESTINATION include/tarvelo)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/INSTALL.txt ${CMAKE_CURRENT_LIST_DIR}/DEVELOPING.md
        ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
    # The developer guide's complete programs.
    install(FILES ${PROJECT_SOURCE_DIR}/examples/convert_file.cpp ${PROJECT_SOURCE_DIR}/examples/convert_file.c
        ${PROJECT_SOURCE_DIR}/examples/convert_raw.c DESTINATION examples)
    list(APPEND TARVELO_EXPECTED_FILES include/tarvelo/isonrelsetting.h include/tarvelo/tarvelo.h
        INSTALL.txt DEVELOPING.md LICENSE examples/convert_file.cpp examples/convert_file.c examples/convert_raw.c)
else()
    set(TARVELO_DIST_DIR ${CMAKE_INSTALL_BINDIR})
    install(TARGETS tarvelo-convert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(TARGETS tarvelo LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
    install(TARGETS tarvelo LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_ONLY)
    install(FILES ${TARVELO_STATIC_ARCHIVE} DESTINATION ${CMAKE_INSTALL_LIBDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/src/libtarvelo/include/tarvelo/tarvelo.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarvelo)
    # tarvelo.pc names the prefix the tree is installed into, whatever --prefix says.
    install(CODE "set(TARVELO_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
        set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
        set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
        set(PROJECT_VERSION \"${PROJECT_VERSION}\")
        configure_file(\"${PROJECT_SOURCE_DIR}/src/libtarvelo/tarvelo.pc.in\" \"${CMAKE_BINARY_DIR}/tarvelo.pc\" @ONLY)")
    install(FILES ${CMAKE_BINARY_DIR}/tarvelo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
    install(FILES ${TARVELO_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${TARVELO_BASH_COMPLETION_SOURCE} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME tarvelo-convert)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
    set(changelog ${CMAKE_BINARY_DIR}/changelog.gz)
    add_custom_command(OUTPUT ${changelog}
        COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/debian/changelog > ${changelog}
        DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog VERBATIM)
    add_custom_target(tarvelo_changelog ALL DEPENDS ${changelog})
    install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/examples/convert_raw.c DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
    set(TARVELO_INSTALLED_TARGETS tarvelo-convert tarvelo tarvelo_static tarvelo_man_page tarvelo_changelog)
    set(lib ${CMAKE_INSTALL_LIBDIR})
    list(APPEND TARVELO_EXPECTED_FILES ${CMAKE_INSTALL_BINDIR}/tarvelo-convert
        ${lib}/libtarvelo.so ${lib}/libtarvelo.so.${PROJECT_VERSION_MAJOR} ${lib}/libtarvelo.so.${PROJECT_VERSION}
        ${lib}/libtarvelo.a ${lib}/pkgconfig/tarvelo.pc ${CMAKE_INSTALL_INCLUDEDIR}/tarvelo/tarvelo.h
        ${CMAKE_INSTALL_MANDIR}/man1/tarvelo-convert.1.gz
        ${CMAKE_INSTALL_DATADIR}/bash-completion/completions/tarvelo-convert
        ${CMAKE_INSTALL_DOCDIR}/README.md ${CMAKE_INSTALL_DOCDIR}/copyright ${CMAKE_INSTALL_DOCDIR}/changelog.gz
        ${CMAKE_INSTALL_DOCDIR}/examples/convert_raw.c)

    # What the last `cmake --install` wrote (install_manifest.txt), removed again.
    add_custom_target(uninstall
        COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
            -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
        COMMENT "Removing what cmake --install installed" VERBATIM)
endif()

# scripts/package builds just these before installing.
string(REPLACE ";" "\n" TARVELO_INSTALLED_LINES "${TARVELO_INSTALLED_TARGETS}")
file(WRITE ${CMAKE_BINARY_DIR}/install_targets.txt "${TARVELO_INSTALLED_LINES}\n")

# The layout itself is tested: the tree installs exactly what it is meant to, and (natively)
# the uninstall target removes all of it again.
add_test(NAME PackagingLayout
    COMMAND ${CMAKE_COMMAND} -DBINARY_DIR=${CMAKE_BINARY_DIR}
        -DSCRATCH=${CMAKE_BINARY_DIR}/packaging-layout-check
        "-DEXPECTED=${TARVELO_EXPECTED_FILES}" -DUNINSTALL=$<NOT:$<BOOL:${WIN32}>>
        -P ${CMAKE_CURRENT_LIST_DIR}/check_layout.cmake)
set_tests_properties(PackagingLayout PROPERTIES LABELS packaging RESOURCE_LOCK tree_install)
