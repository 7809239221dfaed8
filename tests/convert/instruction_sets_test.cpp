// The one list of instruction sets and the two levels' choices made from it: each level runs
// a set it has kernels of and the processor supports, and the widest such at or below the
// set asked for.
#include "convert/instruction_sets.h"
#include "convert/kernel_set.h"
#include "convert/quality_kernels.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A level's choice, read through its public functions only.
struct Level {
    const char* name;
    bool (*available)(InstructionSet);
    InstructionSet (*runs_for)(InstructionSet);  // the set of the kernels asked for with a set
    InstructionSet (*chosen)();                  // what a state set up now runs
    bool (*listed)(InstructionSet);              // the list gives the set kernels of this level
};

// The list's own flags, read back from it, by set.
struct Listed {
    bool exact;
    bool high;
};
#define TARVELO_FLAGS(set, exact, high) {TARVELO_IF_##exact(true, false), TARVELO_IF_##high(true, false)},
constexpr Listed kListed[] = {TARVELO_INSTRUCTION_SETS(TARVELO_FLAGS)};
#undef TARVELO_FLAGS

const Level kLevels[] = {
    {"exact", kernel_isa_available, [](InstructionSet set) { return kernel_set(set, SumOrder::Plain).isa; },
     kernel_isa, [](InstructionSet set) { return kListed[static_cast<int>(set)].exact; }},
    {"high", quality_isa_available, [](InstructionSet set) { return quality_kernel_set(set).isa; }, best_quality_isa,
     [](InstructionSet set) { return kListed[static_cast<int>(set)].high; }},
};

class LevelChoice : public ::testing::TestWithParam<Level> {};

TEST_P(LevelChoice, RunsTheWidestAvailableSetAtOrBelowTheOneAskedFor) {
    const Level& level = GetParam();
    EXPECT_TRUE(level.available(InstructionSet::vector128)) << "the first set runs everywhere";
    for (const InstructionSet asked : kInstructionSets) {
        SCOPED_TRACE(instruction_set_name(asked));
        if (!level.listed(asked)) {
            EXPECT_FALSE(level.available(asked)) << "a set without kernels of the level";
        }
        const InstructionSet runs = level.runs_for(asked);
        EXPECT_TRUE(level.available(runs)) << instruction_set_name(runs);
        EXPECT_LE(static_cast<int>(runs), static_cast<int>(asked)) << instruction_set_name(runs);
        if (level.available(asked)) {
            EXPECT_EQ(runs, asked);
        }
        for (int between = static_cast<int>(runs) + 1; between <= static_cast<int>(asked); ++between) {
            const InstructionSet wider = static_cast<InstructionSet>(between);
            EXPECT_FALSE(level.available(wider)) << instruction_set_name(wider) << " is wider and available";
        }
    }
    EXPECT_EQ(level.chosen(), level.runs_for(kWidestInstructionSet)) << "a new state runs the widest set";
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelChoice, ::testing::ValuesIn(kLevels),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExactKernelSets, EachSetHasBothSummationOrders) {
    for (const InstructionSet set : kInstructionSets) {
        const KernelSet& plain = kernel_set(set, SumOrder::Plain);
        const KernelSet& grouped = kernel_set(set, SumOrder::Grouped);
        EXPECT_EQ(plain.order, SumOrder::Plain) << instruction_set_name(set);
        EXPECT_EQ(grouped.order, SumOrder::Grouped) << instruction_set_name(set);
        EXPECT_EQ(plain.isa, grouped.isa) << instruction_set_name(set);
        EXPECT_NE(plain.fir, grouped.fir) << instruction_set_name(set) << ": the orders share one sum";
    }
}

TEST(InstructionSet, TheNarrowKernelsAreAlwaysAvailableAndOnlyAvailableOnesAreChosen) {
    const InstructionSet before = kernel_isa();
    EXPECT_TRUE(kernel_isa_available(InstructionSet::vector128));
    EXPECT_TRUE(kernel_isa_available(before));
    set_kernel_isa(InstructionSet::vector128);
    EXPECT_EQ(kernel_isa(), InstructionSet::vector128);
    set_kernel_isa(InstructionSet::vector256);
    EXPECT_EQ(kernel_isa(),
              kernel_isa_available(InstructionSet::vector256) ? InstructionSet::vector256 : InstructionSet::vector128);
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(kernel_isa_available(InstructionSet::vector256), __builtin_cpu_supports("avx2") != 0)
        << "32-byte kernels wherever the processor has AVX2";
#endif
    set_kernel_isa(before);
}

// The high levels' sets by the names describe() prints, each where the processor has what it
// needs.
struct QualitySetCase {
    InstructionSet set;
    const char* name;
    bool (*processor_has)();
};

bool always() { return true; }
#if defined(__x86_64__) || defined(__i386__)
bool has_avx2_fma() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }
// The 64-byte set rounds with the 32-byte set's loop: it needs that set's features as well.
bool has_avx512f() { return __builtin_cpu_supports("avx512f") && has_avx2_fma(); }
#else
bool has_avx2_fma() { return false; }
bool has_avx512f() { return false; }
#endif

const QualitySetCase kQualitySets[] = {
    {InstructionSet::vector128, "sse2", always},
    {InstructionSet::vector256, "avx2+fma", has_avx2_fma},
    {InstructionSet::vector512, "avx512", has_avx512f},
};

TEST(QualityKernelSets, EachSetKeepsItsNameAndRunsWhereTheProcessorHasIt) {
    for (const QualitySetCase& c : kQualitySets) {
        EXPECT_EQ(quality_isa_available(c.set), c.processor_has()) << c.name;
        if (!quality_isa_available(c.set)) continue;
        const QualityKernelSet& kernels = quality_kernel_set(c.set);
        EXPECT_STREQ(kernels.name, c.name);
        EXPECT_NE(kernels.high, nullptr) << c.name;
        EXPECT_NE(kernels.very_high, nullptr) << c.name;
    }
    // The 64-byte set's rounding hands the rest of a run to the 32-byte set's, which therefore
    // runs wherever the 64-byte set does.
    if (quality_isa_available(InstructionSet::vector512)) {
        EXPECT_TRUE(quality_isa_available(InstructionSet::vector256));
        EXPECT_NE(quality_kernel_set(InstructionSet::vector512).round, quality_kernel_set(InstructionSet::vector256).round);
    }
}

}  // namespace
