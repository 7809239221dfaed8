enable_testing()

# GoogleTest is built inside every tree from Debian's sources so it cross-builds for Windows.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# tarvelo_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l])
# One test program per layer; cases are discovered at test time (through Wine for Windows trees).
function(tarvelo_add_test name)
    # SERIAL: the program's tests run alone, for tests that change what every process shares
    # (the user's registry defaults).
    cmake_parse_arguments(T "SERIAL" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/allocation_counter.cpp)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 120
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${name}>
        PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600 RUN_SERIAL ${T_SERIAL})
endfunction()
