# The property page and the module, tested as a host meets them: through the built
# TarveloResampler.ax, copied beside each test program. The page tests open windows (Xvfb).
set(PAGE_TEST_LIBS ole32 oleaut32 uuid strmiids user32 gdi32 advapi32)

set(PAGE_TEST_SOURCES property_page_test.cpp property_page_graph_test.cpp property_page_tool_test.cpp)
list(APPEND PAGE_TEST_LIBS tarvelo_props_cli)
tarvelo_add_test(page_tests SOURCES ${PAGE_TEST_SOURCES}
    LIBS ${PAGE_TEST_LIBS} tarvelo_version LABELS windows)
add_dependencies(page_tests tarvelo-props)
add_custom_command(TARGET page_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
        $<TARGET_FILE:tarvelo-props> $<TARGET_FILE_DIR:page_tests>)
tarvelo_add_test(module_tests SOURCES module_test.cpp registration_test.cpp readme_sample.cpp
    version_resource_test.cpp
    LIBS ${PAGE_TEST_LIBS} version tarvelo_version LABELS windows)
# The tools whose version resources the module tests read, where the tree builds them.
target_compile_definitions(module_tests PRIVATE
    TARVELO_GRAPH_TOOL_PATH="$<TARGET_FILE:tarvelo-graph>"
    TARVELO_PROPS_TOOL_PATH="$<TARGET_FILE:tarvelo-props>"
    TARVELO_CONVERT_TOOL_PATH="$<TARGET_FILE:tarvelo-convert>")
add_dependencies(module_tests tarvelo-graph tarvelo-props tarvelo-convert)

# The public header from C99, C++11 and C++17 units of one program, warnings as errors.
tarvelo_add_test(public_header_tests SOURCES public_header_test.cpp public_header_c_client.c
    public_header_c_second_unit.c public_header_cxx11_client.cpp
    LIBS ole32 oleaut32 uuid strmiids LABELS windows)
set_source_files_properties(public_header_c_client.c public_header_c_second_unit.c
    PROPERTIES COMPILE_OPTIONS "-std=c99;-Wall;-Wextra;-Werror")
set_source_files_properties(public_header_cxx11_client.cpp
    PROPERTIES COMPILE_OPTIONS "-std=c++11;-Wall;-Wextra;-Werror")

# The pages write the user's defaults in HKEY_CURRENT_USER, which every test process shares:
# their program runs alone.
tarvelo_add_test(quality_page_tests SOURCES quality_page_test.cpp output_page_defaults_test.cpp
    ${PROJECT_SOURCE_DIR}/src/dsfilter/user_defaults.cpp
    LIBS ${PAGE_TEST_LIBS} LABELS windows SERIAL)

foreach(test_program page_tests quality_page_tests module_tests public_header_tests)
    # A folder of their own: these programs register and load their own copy of the module.
    set_target_properties(${test_program} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/module)
    target_include_directories(${test_program} PRIVATE ${PROJECT_SOURCE_DIR}/include)
    add_dependencies(${test_program} tarvelo_resampler_ax)
    add_custom_command(TARGET ${test_program} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different
            $<TARGET_FILE:tarvelo_resampler_ax> $<TARGET_FILE_DIR:${test_program}>)
endforeach()

# The page in the standard property frame, photographed on a display of its own; the picture
# lands in the artifacts folder beside the tree.
add_test(NAME PropertyPageScreenshot
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/property_page_screenshot_test.sh
        ${PROJECT_SOURCE_DIR}/scripts/wine-run ${TARVELO_WINEARCH} ${CMAKE_BINARY_DIR}/wineprefix
        $<TARGET_FILE:tarvelo-props> $<TARGET_FILE:tarvelo_resampler_ax>
        ${CMAKE_BINARY_DIR}/../artifacts/property_page_${TARVELO_WINEARCH}.png)
set_tests_properties(PropertyPageScreenshot PROPERTIES LABELS windows TIMEOUT 300)
add_test(NAME QualityPageScreenshot
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/property_page_screenshot_test.sh
        ${PROJECT_SOURCE_DIR}/scripts/wine-run ${TARVELO_WINEARCH} ${CMAKE_BINARY_DIR}/wineprefix
        $<TARGET_FILE:tarvelo-props> $<TARGET_FILE:tarvelo_resampler_ax>
        ${CMAKE_BINARY_DIR}/../artifacts/quality_page_${TARVELO_WINEARCH}.png 2 Quality)
set_tests_properties(QualityPageScreenshot PROPERTIES LABELS windows TIMEOUT 300)

add_test(NAME DeveloperGuideShowsTheCompiledSample
    COMMAND ${CMAKE_COMMAND} -DGUIDE=${PROJECT_SOURCE_DIR}/packaging/DEVELOPING.md
        -DSAMPLE=${CMAKE_CURRENT_SOURCE_DIR}/readme_sample.cpp
        -P ${CMAKE_CURRENT_SOURCE_DIR}/readme_sample_check.cmake)
set_tests_properties(DeveloperGuideShowsTheCompiledSample PROPERTIES LABELS windows)

# The guide's compile line builds a program from the example with the header as dist/ holds
# it and the libraries the guide names, and nothing else.
add_test(NAME DeveloperGuideCompileLineLinksTheSample
    COMMAND ${CMAKE_COMMAND} -DBINARY_DIR=${CMAKE_BINARY_DIR}
        -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/developer-guide-dist -DCOMPILER=${CMAKE_CXX_COMPILER}
        -DTESTS_DIR=${PROJECT_SOURCE_DIR}/tests
        "-DSOURCES=${CMAKE_CURRENT_SOURCE_DIR}/readme_sample.cpp;${CMAKE_CURRENT_SOURCE_DIR}/developer_guide_main.cpp"
        -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/developer_guide_sample.exe
        -P ${CMAKE_CURRENT_SOURCE_DIR}/developer_guide_compile.cmake)
set_tests_properties(DeveloperGuideCompileLineLinksTheSample PROPERTIES LABELS windows)
