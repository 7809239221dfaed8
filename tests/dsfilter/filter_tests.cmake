# The filter's tests: white-box tests against the static library (filters made through
# Resampler::CreateInstance, pins connected directly or in Wine's graph manager), and, once
# the DLL is built, tests of the DLL and of tarvelo-graph, which find the DLL beside the test
# program.
set(FILTER_TEST_SOURCES
    graph_negotiation_test.cpp graph_streaming_test.cpp input_pin_test.cpp level_negotiation_test.cpp negotiation_test.cpp
    output_pin_test.cpp resampler_object_test.cpp streaming_faults_test.cpp streaming_lock_order_test.cpp
    streaming_test.cpp
    # The DLL and tarvelo-graph, found beside the test program.
    graph_dll_test.cpp graph_tool_test.cpp
    resampler_test_support.cpp)
tarvelo_add_test(filter_tests SOURCES ${FILTER_TEST_SOURCES}
    LIBS tarvelo_filter tarvelo_graph_support tarvelo_graph_cli tarvelo_convert_cli LABELS windows)
add_dependencies(filter_tests tarvelo_resampler_ax)
# The quality settings and the user's default: these write HKEY_CURRENT_USER, which every
# test process shares, so they run alone.
tarvelo_add_test(user_defaults_tests SOURCES user_defaults_test.cpp resampler_test_support.cpp
    LIBS tarvelo_filter tarvelo_graph_support LABELS windows SERIAL)
# A new filter's use of the stored defaults, under a key of each test program's own, and the
# high levels' clock against overlapping and jumping input times.
tarvelo_add_test(user_default_format_tests SOURCES user_default_format_test.cpp resampler_test_support.cpp
    LIBS tarvelo_filter tarvelo_graph_support LABELS windows)
add_custom_command(TARGET filter_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:tarvelo_resampler_ax> $<TARGET_FILE_DIR:filter_tests>)

# The trace lines the filter writes, against the same sources built with tracing compiled in.
if(NOT TARVELO_TRACE)
    add_library(tarvelo_filter_trace_on STATIC ${TARVELO_FILTER_SOURCES})
    target_include_directories(tarvelo_filter_trace_on PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(tarvelo_filter_trace_on PUBLIC tarvelo_trace_on tarvelo_baseclasses tarvelo_regulator
        tarvelo_media_type_checks tarvelo_convert strmiids ole32 oleaut32 uuid ksguid)
    tarvelo_add_test(filter_trace_tests SOURCES resampler_trace_test.cpp resampler_test_support.cpp
        LIBS tarvelo_filter_trace_on LABELS windows)
endif()

# A player's use of the filter: a new graph per file, the filter added before RenderFile,
# nothing configured in code; the script stores the user's defaults itself, so it runs alone.
add_executable(tarvelo_player player_main.cpp)
target_include_directories(tarvelo_player PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(tarvelo_player PRIVATE ole32 oleaut32 uuid strmiids)
target_link_options(tarvelo_player PRIVATE -municode)
add_dependencies(tarvelo_player tarvelo_resampler_ax)
add_test(NAME PlayerUsesTheStoredDefaults
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/player_test.sh
        ${PROJECT_SOURCE_DIR}/scripts/wine-run ${TARVELO_WINEARCH} ${CMAKE_BINARY_DIR}/wineprefix
        $<TARGET_FILE:tarvelo_player> $<TARGET_FILE:tarvelo_resampler_ax> $<TARGET_FILE:tarvelo-convert>
        ${CMAKE_CURRENT_BINARY_DIR}/player_media)
set_tests_properties(PlayerUsesTheStoredDefaults PROPERTIES LABELS windows TIMEOUT 600 RUN_SERIAL TRUE)
