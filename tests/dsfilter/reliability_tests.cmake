# Reliability checks of the filter under Wine: broken media types offered from every side of
# a real graph. They link what the filter's own tests link.
tarvelo_add_test(reliability_tests SOURCES malformed_types_test.cpp resampler_test_support.cpp
    LIBS tarvelo_filter tarvelo_graph_support LABELS windows)

# The soak program (scripts/soak runs it for as long as it is asked): a console program of
# its own, not a test case, since its length is set at run time.
add_executable(tarvelo_soak soak.cpp resampler_test_support.cpp)
target_include_directories(tarvelo_soak PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tarvelo_soak PRIVATE tarvelo_filter tarvelo_graph_support psapi)

# One play-to-end-then-Stop run through the platform's DirectSound Renderer, in a process of
# its own (scripts/soak starts it hundreds of times); it loads the built module by path.
add_executable(tarvelo_stop_stress stop_stress.cpp readme_sample.cpp)
target_include_directories(tarvelo_stop_stress PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(tarvelo_stop_stress PRIVATE ole32 oleaut32 uuid strmiids)
target_link_options(tarvelo_stop_stress PRIVATE -municode)
add_dependencies(tarvelo_stop_stress tarvelo_resampler_ax)
