# The developer guide shows an example program exactly as the tests build it:
#   cmake -DGUIDE=packaging/DEVELOPING.md -DEXAMPLE=examples/convert_raw.c [-DLANGUAGE=cpp] -P guide_example_check.cmake
if(NOT LANGUAGE)
    set(LANGUAGE c)
endif()
file(READ ${EXAMPLE} example)
file(READ ${GUIDE} guide)
string(FIND "${guide}" "```${LANGUAGE}\n${example}```" found)
if(found EQUAL -1)
    message(FATAL_ERROR "${GUIDE} does not show ${EXAMPLE} as it is")
endif()
