# The developer guide shows the libtarvelo example exactly as the tests build it:
#   cmake -DGUIDE=packaging/DEVELOPING.md -DEXAMPLE=examples/convert_raw.c -P guide_example_check.cmake
file(READ ${EXAMPLE} example)
file(READ ${GUIDE} guide)
string(FIND "${guide}" "```c\n${example}```" found)
if(found EQUAL -1)
    message(FATAL_ERROR "${GUIDE} does not show ${EXAMPLE} as it is")
endif()
