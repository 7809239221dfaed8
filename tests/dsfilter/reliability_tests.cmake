# Reliability checks of the filter under Wine: broken media types offered from every side of
# a real graph. They link what the filter's own tests link (the graph filters are defined
# in a later folder, so they are tested for by their source).
file(GLOB RELIABILITY_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/malformed*_test.cpp)
if(RELIABILITY_TEST_SOURCES AND TARGET tarvelo_filter AND EXISTS ${PROJECT_SOURCE_DIR}/tests/graph_support/CMakeLists.txt)
    tarvelo_add_test(reliability_tests
        SOURCES ${RELIABILITY_TEST_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/resampler_test_support.cpp
        LIBS tarvelo_filter tarvelo_graph_support LABELS windows)
endif()

# The soak program (scripts/soak runs it for as long as it is asked): a console program of
# its own, not a test case, since its length is set at run time.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/soak.cpp AND TARGET tarvelo_filter AND EXISTS ${PROJECT_SOURCE_DIR}/tests/graph_support/CMakeLists.txt)
    add_executable(tarvelo_soak ${CMAKE_CURRENT_LIST_DIR}/soak.cpp ${CMAKE_CURRENT_LIST_DIR}/resampler_test_support.cpp)
    target_include_directories(tarvelo_soak PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(tarvelo_soak PRIVATE tarvelo_filter tarvelo_graph_support psapi)
endif()
