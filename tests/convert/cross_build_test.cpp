// The native build and both Windows builds must produce the same bytes. This test hashes the
// designs and the output of a fixed table of conversions and compares with the hashes in
// data/resample_hashes.inc, which the native build generated.
//
// To regenerate after an intended change of the output (native tree only):
//   TARVELO_WRITE_RESAMPLE_HASHES=$PWD/tests/convert/data/resample_hashes.inc
//   <native build>/tests/convert/convert_tests --gtest_filter='CrossBuild.*'
// (both on one command line, from the repository root)
// then rebuild and run the test in all three trees.
#include "convert/fir_design.h"
#include "convert/resample.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct ExpectedHash {
    const char* name;
    uint64_t hash;
};

const ExpectedHash kExpected[] = {
#include "convert/data/resample_hashes.inc"
};

const int32_t kRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

uint64_t fnv1a(const void* data, size_t bytes) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < bytes; ++i) {
        h = (h ^ p[i]) * 1099511628211ull;
    }
    return h;
}

// Integer-only generator: the same input bytes on every build.
std::vector<uint8_t> signal(size_t frames, int32_t channels, int32_t width, bool is_float, uint32_t seed) {
    std::vector<uint8_t> bytes(frames * channels * width);
    uint32_t state = seed;
    for (size_t i = 0; i < bytes.size(); i += static_cast<size_t>(width)) {
        state = state * 1664525u + 1013904223u;
        if (is_float) {
            const float v = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 2.5f;
            std::memcpy(&bytes[i], &v, 4);
        } else {
            for (int32_t b = 0; b < width; ++b) {
                bytes[i + b] = static_cast<uint8_t>(state >> (8 * (3 - b)));
            }
        }
    }
    return bytes;
}

uint64_t conversion_hash(int32_t in_rate, int32_t out_rate, int32_t channels, int32_t width, bool is_float,
                         bool sse3) {
    Resample r;
    r.setInChannels(channels);
    r.setOutChannels(channels);
    r.setInRate(in_rate);
    r.setOutRate(out_rate);
    r.setInFormat(width, is_float);
    r.setOutFormat(width, is_float);
    r.setSse3(sse3);
    r.init();
    const size_t frames = 12000;
    const std::vector<uint8_t> in = signal(frames, channels, width, is_float, 2024u + in_rate + out_rate);
    std::vector<uint8_t> out(static_cast<size_t>(static_cast<uint64_t>(in.size()) * out_rate / in_rate + 64));
    // Two calls, so carried state takes part as well.
    const int32_t half = static_cast<int32_t>(frames / 2 + 13) * channels * width;
    int32_t written = r.process(in.data(), half, out.data());
    written += r.process(in.data() + half, static_cast<int32_t>(in.size()) - half, out.data() + written);
    return fnv1a(out.data(), static_cast<size_t>(written));
}

std::map<std::string, uint64_t> actual_hashes() {
    std::map<std::string, uint64_t> hashes;
    std::vector<float> h(Resample::kPrototypeCapacity);
    for (int32_t K = 1; K <= 320; ++K) {
        int32_t length = 0;
        Resample::designPrototype(K, h.data(), &length);
        hashes["prototype K=" + std::to_string(K)] = fnv1a(h.data(), sizeof(float) * length);
    }
    for (int32_t in : kRates) {
        for (int32_t out : kRates) {
            std::vector<float> taps;
            int32_t length = 0;
            const std::string pair = std::to_string(in) + "->" + std::to_string(out);
            if (out > in) {
                const float cutoff = (static_cast<float>(in) * 0.5f) / static_cast<float>(out);
                KaiserDesigner().designLowPass(&taps, &length, 40, 0.31415926, static_cast<double>(cutoff) * kDesignTwoPi);
                hashes["post filter " + pair] = fnv1a(taps.data(), sizeof(float) * length);
            }
            for (bool sse3 : {false, true}) {
                hashes[pair + " 16i 2ch" + (sse3 ? " sse3" : "")] = conversion_hash(in, out, 2, 2, false, sse3);
            }
        }
    }
    for (int32_t D = 2; D <= 24; ++D) {
        std::vector<float> taps;
        int32_t length = 0;
        KaiserDesigner().designLowPass(&taps, &length, 40, 0.62831852, kDesignPi / D);
        hashes["decimation D=" + std::to_string(D)] = fnv1a(taps.data(), sizeof(float) * length);
    }
    const int32_t pairs[][2] = {{44100, 48000}, {48000, 44100}, {96000, 48000}, {192000, 8000},
                                {8000, 11025},  {11025, 8000},  {192000, 11025}};
    const struct {
        int32_t width;
        bool is_float;
        const char* name;
    } formats[] = {{1, false, "8i"}, {3, false, "24i"}, {4, false, "32i"}, {4, true, "32f"}};
    for (const auto& pair : pairs) {
        for (const auto& format : formats) {
            for (int32_t channels : {1, 8}) {
                for (bool sse3 : {false, true}) {
                    const std::string name = std::to_string(pair[0]) + "->" + std::to_string(pair[1]) + " " +
                                             format.name + " " + std::to_string(channels) + "ch" +
                                             (sse3 ? " sse3" : "");
                    hashes[name] = conversion_hash(pair[0], pair[1], channels, format.width, format.is_float, sse3);
                }
            }
        }
    }
    return hashes;
}

TEST(CrossBuild, OutputBytesMatchTheNativeBuild) {
    const std::map<std::string, uint64_t> actual = actual_hashes();
    if (const char* path = std::getenv("TARVELO_WRITE_RESAMPLE_HASHES")) {
        FILE* f = std::fopen(path, "w");
        ASSERT_NE(f, nullptr) << "cannot write " << path;
        std::fprintf(f, "// Generated by the native build of cross_build_test.cpp (see there); do not edit.\n");
        for (const auto& entry : actual) {
            std::fprintf(f, "{\"%s\", 0x%016llxull},\n", entry.first.c_str(),
                         static_cast<unsigned long long>(entry.second));
        }
        std::fclose(f);
        GTEST_SKIP() << "wrote " << actual.size() << " hashes to " << path;
    }
    ASSERT_EQ(sizeof(kExpected) / sizeof(kExpected[0]), actual.size()) << "the committed table is stale";
    int mismatches = 0;
    for (const ExpectedHash& expected : kExpected) {
        const auto found = actual.find(expected.name);
        ASSERT_NE(found, actual.end()) << expected.name;
        if (found->second != expected.hash) {
            ++mismatches;
            ADD_FAILURE() << expected.name << ": differs from the native build";
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
