# The filter's tests: white-box tests against the static library (filters made through
# Resampler::CreateInstance, pins connected directly or in Wine's graph manager), and, once
# the DLL is built, tests of the DLL and of tarvelo-graph, which find the DLL beside the test
# program.
file(GLOB FILTER_TEST_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_LIST_DIR}/resampler*_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/negotiation*_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/output_pin*_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input_pin*_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/streaming*_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/graph*_test.cpp)
set(FILTER_MODULE_TESTS
    ${CMAKE_CURRENT_LIST_DIR}/graph_dll_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/graph_tool_test.cpp)
set(FILTER_TRACE_TEST ${CMAKE_CURRENT_LIST_DIR}/resampler_trace_test.cpp)
list(REMOVE_ITEM FILTER_TEST_SOURCES ${FILTER_MODULE_TESTS} ${FILTER_TRACE_TEST})
if(FILTER_TEST_SOURCES AND TARGET tarvelo_filter)
    set(FILTER_TEST_LIBS tarvelo_filter)
    if(EXISTS ${PROJECT_SOURCE_DIR}/tests/graph_support/CMakeLists.txt)
        list(APPEND FILTER_TEST_LIBS tarvelo_graph_support)
    endif()
    set(WITH_MODULE_TESTS OFF)
    if(TARGET tarvelo_resampler_ax AND TARGET tarvelo_graph_cli)
        set(WITH_MODULE_TESTS ON)
        foreach(source ${FILTER_MODULE_TESTS})
            if(EXISTS ${source})
                list(APPEND FILTER_TEST_SOURCES ${source})
            endif()
        endforeach()
        list(APPEND FILTER_TEST_LIBS tarvelo_graph_cli tarvelo_convert_cli)
    endif()
    tarvelo_add_test(filter_tests
        SOURCES ${FILTER_TEST_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/resampler_test_support.cpp
        LIBS ${FILTER_TEST_LIBS} LABELS windows)
    if(WITH_MODULE_TESTS)
        add_dependencies(filter_tests tarvelo_resampler_ax)
        add_custom_command(TARGET filter_tests POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:tarvelo_resampler_ax> $<TARGET_FILE_DIR:filter_tests>)
    endif()
endif()

# The trace lines the filter writes, against the same sources built with tracing compiled in.
if(TARGET tarvelo_filter AND EXISTS ${FILTER_TRACE_TEST} AND NOT TARVELO_TRACE)
    file(GLOB FILTER_TRACE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/dsfilter/*.cpp)
    list(REMOVE_ITEM FILTER_TRACE_SOURCES
        ${PROJECT_SOURCE_DIR}/src/dsfilter/audio_regulator.cpp
        ${PROJECT_SOURCE_DIR}/src/dsfilter/module.cpp)
    add_library(tarvelo_filter_trace_on STATIC ${FILTER_TRACE_SOURCES})
    target_include_directories(tarvelo_filter_trace_on PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(tarvelo_filter_trace_on PUBLIC tarvelo_trace_on tarvelo_baseclasses tarvelo_regulator
        tarvelo_convert strmiids ole32 oleaut32 uuid ksguid)
    tarvelo_add_test(filter_trace_tests
        SOURCES ${FILTER_TRACE_TEST} ${CMAKE_CURRENT_LIST_DIR}/resampler_test_support.cpp
        LIBS tarvelo_filter_trace_on LABELS windows)
endif()
