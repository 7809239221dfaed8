# Checks every object of the wide kernels (the exact level's 32-byte set, the high levels'
# 32- and 64-byte sets) against every other object of the engine:
#  - it shares no non-template function with another object, and no function it shares
#    holds AVX code: the linker keeps one copy of a shared inline function, and if that were
#    the wide one, a processor without that instruction set would fault in another path;
#  - with UNALIGNED_ONLY (the Windows builds), it holds no aligned vector move: there the stack
#    is not aligned to 32 bytes, and such a move of a spilled vector faults.
#   cmake -DOBJDUMP=... -DNM=... -DCXXFILT=... -DOBJECTS="a.obj;b.obj" [-DUNALIGNED_ONLY=ON]
#         -P check_avx2_object.cmake
set(wide "")
foreach(object ${OBJECTS})
    if(object MATCHES "[/\\](quality_)?kernels_avx(2|512)\\.cpp")
        list(APPEND wide "${object}")
    endif()
endforeach()
list(LENGTH wide wide_count)
if(wide_count LESS 3)
    message(FATAL_ERROR "the objects of the wide kernels are not all among: ${OBJECTS}")
endif()

# The functions an object defines for other objects to see, by mangled name: global or weak text
# symbols (local ones, such as a sanitizer's module constructors, cannot clash).
function(defined_functions object out)
    execute_process(COMMAND ${NM} --defined-only -P ${object} OUTPUT_VARIABLE table RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${NM} could not read ${object}")
    endif()
    string(REGEX MATCHALL "[^\n ]+ [TW]" rows "${table}")
    set(names "")
    foreach(row ${rows})
        string(REGEX REPLACE " [TW]$" "" name "${row}")
        if(NOT name MATCHES "^\\.")  # COFF section names
            list(APPEND names "${name}")
        endif()
    endforeach()
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(check_wide_object kernels)
execute_process(COMMAND ${OBJDUMP} -d ${kernels} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} could not read ${kernels}")
endif()
if(NOT listing MATCHES "[yz]mm")
    message(FATAL_ERROR "${kernels} holds no 32- or 64-byte code: the check would prove nothing")
endif()
if(UNALIGNED_ONLY)
    string(REGEX MATCHALL "[\t ]v?mov(aps|apd|dqa|dqa32|dqa64|ntps|ntpd|ntdq)[ \t][^\n]*" aligned "${listing}")
    if(aligned)
        list(LENGTH aligned count)
        list(GET aligned 0 first)
        message(FATAL_ERROR "${count} aligned vector moves in ${kernels}, first: ${first}")
    endif()
endif()

defined_functions(${kernels} kernel_functions)
if(NOT kernel_functions)
    message(FATAL_ERROR "${NM} lists no function of ${kernels}: the check would prove nothing")
endif()
set(elsewhere "")
foreach(object ${OBJECTS})
    if(object STREQUAL kernels)
        continue()
    endif()
    defined_functions(${object} names)
    list(APPEND elsewhere ${names})
endforeach()

set(problems "")
foreach(name ${kernel_functions})
    list(FIND elsewhere "${name}" at)
    if(at EQUAL -1)
        continue()
    endif()
    execute_process(COMMAND ${CXXFILT} "${name}" OUTPUT_VARIABLE readable OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT readable MATCHES "<")
        list(APPEND problems "non-template function shared with another object: ${readable}")
        continue()
    endif()
    execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn "--disassemble=${name}" ${kernels}
                    OUTPUT_VARIABLE body)
    if(body MATCHES "\n[ \t]*[0-9a-f]+:[ \t]+v[a-z0-9]+")
        list(APPEND problems "shared function compiled with AVX code: ${readable}")
    endif()
endforeach()
if(problems)
    string(REPLACE ";" "\n  " listed "${problems}")
    message(FATAL_ERROR "${kernels}:\n  ${listed}")
endif()
endfunction()

foreach(object ${wide})
    check_wide_object("${object}")
endforeach()
