// What the processor offers that changes how the engine sums. Read once by the owner of a
// conversion (CPUID leaf 1) and handed down, so every stage of one stream sums in one order.
#pragma once

struct CpuFeatures {
    bool sse3 = false;  // CPUID leaf 1, ECX bit 0: FIR sums use the four-wide grouping
};

// x86 and x86_64 (native and both Windows builds) ask CPUID; other processors report
// nothing, which selects the plain summation order.
CpuFeatures detect_cpu_features();
