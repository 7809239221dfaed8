// The instruction sets the engine has kernels for: one list for the exact level's kernel sets
// (kernel_set.h) and the high levels' (quality_kernels.h). The enum, each level's record
// declarations and its table rows are made from it, so a new set is its file and one entry here.
#pragma once

// X(set, exact, high), one entry per set, narrowest first. `set` is the enumerator of
// InstructionSet; `exact` and `high` say whether the set has kernels of the exact level and of
// the high levels (yes or no). A level without them runs the widest narrower set that has
// them; the first set has both and runs everywhere. For each yes the set's own file, named
// after its instructions, defines the level's record with its test of the processor:
//     exact: const ExactKernels exact_kernels_<set>        (kernels_avx2.cpp)
//     high:  const QualityKernelSet quality_kernels_<set>  (quality_kernels_avx2.cpp)
// The list is the same on every target: on processors without the instructions the file
// still defines its records, and their test says no. A file of kernels wider than 16 bytes is
// also named in wide_kernels (src/convert/CMakeLists.txt), for its Windows encoding and its
// object test.
#define TARVELO_INSTRUCTION_SETS(X) \
    X(vector128, yes, yes)          \
    X(vector256, yes, yes)          \
    X(vector512, no, yes)

// TARVELO_IF_<yes|no>(a, b): a for yes, b for no.
#define TARVELO_IF_yes(a, b) a
#define TARVELO_IF_no(a, b) b

enum class InstructionSet {
#define TARVELO_ENUMERATOR(set, exact, high) set,
    TARVELO_INSTRUCTION_SETS(TARVELO_ENUMERATOR)
#undef TARVELO_ENUMERATOR
};

// Every set, narrowest first, for tests and benchmarks to walk.
constexpr InstructionSet kInstructionSets[] = {
#define TARVELO_LISTED(set, exact, high) InstructionSet::set,
    TARVELO_INSTRUCTION_SETS(TARVELO_LISTED)
#undef TARVELO_LISTED
};
constexpr int kInstructionSetCount = sizeof kInstructionSets / sizeof kInstructionSets[0];

// The enumerator's name ("vector256"), for messages.
constexpr const char* instruction_set_name(InstructionSet set) {
    switch (set) {
#define TARVELO_NAME(set, exact, high) \
    case InstructionSet::set: return #set;
        TARVELO_INSTRUCTION_SETS(TARVELO_NAME)
#undef TARVELO_NAME
    }
    return "unknown";
}

// The wide kernels are x86 code; elsewhere their files define records whose test says no.
#if defined(__x86_64__) || defined(__i386__)
#define TARVELO_X86 1
#else
#define TARVELO_X86 0
#endif

// How each level picks its kernels, from its table of one row per set, null where the set has
// none of the level's; a row's supported() tests the processor and the operating system.
// The row of `set` if it has one that this processor runs, else null.
template <class Row>
const Row* supported_row(const Row* const (&rows)[kInstructionSetCount], InstructionSet set) {
    const int index = static_cast<int>(set);
    if (index < 0 || index >= kInstructionSetCount || rows[index] == nullptr) return nullptr;
    return rows[index]->supported() ? rows[index] : nullptr;
}

// The widest supported row at or below `wanted`; the first set's runs everywhere.
template <class Row>
const Row& widest_supported_row(const Row* const (&rows)[kInstructionSetCount], InstructionSet wanted) {
    for (int index = static_cast<int>(wanted); index > 0; --index) {
        if (const Row* row = supported_row(rows, static_cast<InstructionSet>(index))) return *row;
    }
    return *rows[0];
}

// The widest set of all, which the levels' defaults start their search from.
constexpr InstructionSet kWidestInstructionSet = kInstructionSets[kInstructionSetCount - 1];
