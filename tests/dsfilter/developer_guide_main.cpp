// A program around the developer guide's example, built by the guide's own compile line: the
// installed header and the three libraries the guide names are all it needs to link.
#include <windows.h>
#include <dshow.h>

#include "dsfilter/readme_sample.h"

int main(int argc, char**) {
    // Never run by the test; a call keeps the example from being dropped by the linker.
    if (argc > 1) {
        IBaseFilter* resampler = nullptr;
        return insert_resampler(nullptr, nullptr, nullptr, &resampler) == S_OK ? 0 : 1;
    }
    return 0;
}
