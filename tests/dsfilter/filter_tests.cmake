# The filter's tests: white-box tests against the static library (filters made through
# Resampler::CreateInstance, pins connected directly or in Wine's graph manager).
file(GLOB FILTER_TEST_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_LIST_DIR}/resampler*_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/negotiation*_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/output_pin*_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input_pin*_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/streaming*_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/graph*_test.cpp)
if(FILTER_TEST_SOURCES AND TARGET tarvelo_filter AND EXISTS ${PROJECT_SOURCE_DIR}/src/convert/format_converter.cpp)
    set(FILTER_TEST_LIBS tarvelo_filter)
    if(EXISTS ${PROJECT_SOURCE_DIR}/tests/graph_support/CMakeLists.txt)
        list(APPEND FILTER_TEST_LIBS tarvelo_graph_support)
    endif()
    tarvelo_add_test(filter_tests
        SOURCES ${FILTER_TEST_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/resampler_test_support.cpp
        LIBS ${FILTER_TEST_LIBS} LABELS windows)
endif()
