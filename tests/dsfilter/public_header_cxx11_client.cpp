// The public header from C++11 (built with -std=c++11 -Werror): the filter driven through the
// interface as a C++ class.
#include <windows.h>
#include <dshow.h>

#include "tarvelo/isonrelsetting.h"
#include "dsfilter/public_header_clients.h"

static_assert(__cplusplus == 201103L, "this client must be compiled as C++11");

#include "dsfilter/public_header_cxx_client.inl"

void cxx11_header_client(void* get_class_object, HeaderClientResult* result) {
    run_cxx_header_client(get_class_object, result);
}
