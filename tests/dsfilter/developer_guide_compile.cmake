# Builds a program from the developer guide's example the way the guide says, against the
# header as the tree installs it into dist/:
#   cmake -DBINARY_DIR=... -DSCRATCH=... -DCOMPILER=... -DTESTS_DIR=... -DSOURCES="a;b" -DOUTPUT=... -P developer_guide_compile.cmake
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${SCRATCH}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "install failed:\n${output}")
endif()
# The guide's line: <compiler> -I include app.cpp -o app.exe -static-libgcc -static-libstdc++
# -lstrmiids -lole32 -luuid (the tests folder only for the example's own declaration header).
execute_process(COMMAND ${COMPILER} -I ${SCRATCH}/include -I ${TESTS_DIR} ${SOURCES} -o ${OUTPUT}
        -static-libgcc -static-libstdc++ -lstrmiids -lole32 -luuid
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE_RECURSE ${SCRATCH})
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the guide's compile line fails:\n${output}")
endif()
