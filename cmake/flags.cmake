# Floating point is part of the output: no contraction into FMA, no fast-math, no host-tuned
# code, and on i686 SSE arithmetic so no x87 80-bit intermediate changes a result.
add_compile_options(-ffp-contract=off -Wall -Wextra)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
    add_compile_options(-msse2 -mfpmath=sse)
endif()

if(WIN32)
    add_compile_definitions(NO_DSHOW_STRSAFE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
    # Windows binaries carry their runtime so nothing has to sit beside them.
    add_link_options(-static -static-libgcc -static-libstdc++)
endif()

if(TARVELO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
