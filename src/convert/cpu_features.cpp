/*
 * Turns one CPUID query into a CpuFeatures value that starts with nothing reported.
 */
#include "convert/cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

CpuFeatures detect_cpu_features() {
    CpuFeatures features;
#if defined(__i386__) || defined(__x86_64__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Zero means leaf 1 is unsupported; sse3 then stays false.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
        features.sse3 = (ecx & 1u) != 0;
    }
#endif
    return features;
}
