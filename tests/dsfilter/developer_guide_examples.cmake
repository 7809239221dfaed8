# The developer guide's complete programs, built by the guide's own lines against the tree as
# it installs, run on a WAV file and compared with the installed tarvelo-convert's output at
# each level, byte for byte; then their error path (a missing input names its step and leaves
# no output behind).
#   cmake -DBINARY_DIR=... -DSCRATCH=... -DCXX=... -DCC=... -DARCH_DIR=x86|x64 -DEXAMPLES=...
#         -DTESTSIGNAL=... "-DEMULATOR=..." -P developer_guide_examples.cmake
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${SCRATCH}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "install failed:\n${output}")
endif()
file(COPY ${EXAMPLES}/convert_file.cpp ${EXAMPLES}/convert_file.c DESTINATION ${SCRATCH})
# The guide's lines, word for word but for the compiler's name.
set(cxx_line ${CXX} -I include convert_file.cpp -o convert_file.exe -static-libgcc -static-libstdc++ -lstrmiids -lole32 -luuid)
set(c_line ${CC} -I include convert_file.c -o convert_file_c.exe -lstrmiids -lole32 -luuid)
foreach(line cxx_line c_line)
    execute_process(COMMAND ${${line}} WORKING_DIRECTORY ${SCRATCH} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "the guide's line fails: ${${line}}\n${output}")
    endif()
endforeach()

execute_process(COMMAND ${EMULATOR} ${TESTSIGNAL} ${SCRATCH}/in.wav 1 RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot write the test signal")
endif()
set(module ${SCRATCH}/${ARCH_DIR}/TarveloResampler.ax)
set(convert ${SCRATCH}/${ARCH_DIR}/tarvelo-convert.exe)
set(levels exact high very-high)
# program, arguments after IN OUT, level name
set(runs "convert_file.exe|48000 24|0" "convert_file.exe|22050 16|0"
    "convert_file_c.exe|48000 24 0|0" "convert_file_c.exe|96000 32 1|1" "convert_file_c.exe|48000 16 2|2")
foreach(run ${runs})
    string(REPLACE "|" ";" fields "${run}")
    list(GET fields 0 program)
    list(GET fields 1 arguments)
    list(GET fields 2 level_number)
    list(GET levels ${level_number} level)
    separate_arguments(arguments UNIX_COMMAND "${arguments}")
    list(GET arguments 0 rate)
    list(GET arguments 1 bits)
    set(name ${program}-${rate}-${bits}-${level})
    execute_process(COMMAND ${EMULATOR} ${SCRATCH}/${program} ${SCRATCH}/in.wav ${SCRATCH}/${name}.raw ${arguments} ${module}
        RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${name}: ${errors}")
    endif()
    execute_process(COMMAND ${EMULATOR} ${convert} -q --quality ${level} -r ${rate} -b ${bits} --out-raw
            ${SCRATCH}/in.wav ${SCRATCH}/${name}.convert.raw RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "tarvelo-convert ${name}: ${errors}")
    endif()
    file(SIZE ${SCRATCH}/${name}.raw size)
    if(size EQUAL 0)
        message(FATAL_ERROR "${name}: the example handed the program no samples")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SCRATCH}/${name}.raw ${SCRATCH}/${name}.convert.raw
        RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
        message(FATAL_ERROR "${name}: the example's samples differ from tarvelo-convert's")
    endif()
endforeach()

foreach(program convert_file.exe convert_file_c.exe)
    set(extra "")
    if(program STREQUAL convert_file_c.exe)
        set(extra 0)
    endif()
    execute_process(COMMAND ${EMULATOR} ${SCRATCH}/${program} ${SCRATCH}/missing.wav ${SCRATCH}/failed.raw 48000 16 ${extra} ${module}
        RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 1 OR NOT errors MATCHES "opening the input file failed \\(0x8007000[23]\\)" OR EXISTS ${SCRATCH}/failed.raw)
        message(FATAL_ERROR "${program} with a missing input: status ${status}, \"${errors}\"")
    endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
list(LENGTH runs count)
message(STATUS "${count} conversions through the guide's programs equal to tarvelo-convert's")
