// Damaged and lying files of every type the sound file library reads: each is cut short, has
// bits flipped in its header and audio, and has its size, count, rate and channel fields set to
// values no writer gives. Whatever the damage, the run ends in one of three ways:
//   - status 0 and exactly the samples of the whole file (a flipped bit of uncompressed audio
//     changes that one sample and no other);
//   - status 1, a warning naming the input and how much audio is missing, and an output that
//     holds the samples that were there (and status 0 with --ignore-length);
//   - status 1 and one line refusing the input, naming the field where one was set, and no output.
// Never status 0 with audio missing, and (in the sanitize tree) never a sanitizer's report.
// One test per type: its undamaged file is made once and every damage runs against it.
#include "shell_run.h"
#include "tool_test_support.h"

#include "convert/wave_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tool_test;

// ---- bytes ----

void put_be(std::string& file, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file[at + size_t(i)] = char(uint8_t(value >> (8 * (bytes - 1 - i))));
}
void put_le(std::string& file, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file[at + size_t(i)] = char(uint8_t(value >> (8 * i)));
}
uint64_t get_be(const std::string& file, size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | uint8_t(file[at + size_t(i)]);
    return value;
}
uint64_t get_le(const std::string& file, size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | uint8_t(file[at + size_t(i)]);
    return value;
}
uint64_t bits_of(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
// An AIFF COMM rate: the 80-bit extended form of a finite positive value (or NaN).
void put_extended(std::string& file, size_t at, double value) {
    if (std::isnan(value)) {
        put_be(file, at, 0x7FFF, 2);
        put_be(file, at + 2, 0xC000000000000000ull, 8);
        return;
    }
    if (value == 0) {
        put_be(file, at, 0, 2);
        put_be(file, at + 2, 0, 8);
        return;
    }
    int exponent = 0;
    const double fraction = std::frexp(value, &exponent);  // value = fraction * 2^exponent, 0.5 <= fraction < 1
    put_be(file, at, uint64_t(exponent - 1 + 16383), 2);
    put_be(file, at + 2, uint64_t(std::ldexp(fraction, 64)), 8);
}

size_t find(const std::string& file, const char* tag, size_t from = 0) {
    const size_t at = file.find(tag, from);
    EXPECT_NE(at, std::string::npos) << tag;
    return at == std::string::npos ? 0 : at;
}

// Ogg pages carry a CRC: a changed field is given the CRC it would have been written with, so
// the reader meets the lie itself rather than a damaged page.
uint32_t ogg_crc(const std::string& page) {
    uint32_t crc = 0;
    for (unsigned char byte : page) {
        crc ^= uint32_t(byte) << 24;
        for (int i = 0; i < 8; ++i) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}
size_t ogg_page_bytes(const std::string& file, size_t at) {
    const size_t segments = uint8_t(file[at + 26]);
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += uint8_t(file[at + 27 + i]);
    return 27 + segments + body;
}
void reseal_ogg_page(std::string& file, size_t at) {
    std::string page = file.substr(at, ogg_page_bytes(file, at));
    put_le(page, 22, 0, 4);
    put_le(file, at + 22, ogg_crc(page), 4);
}
size_t last_ogg_page(const std::string& file) {
    size_t at = 0;
    for (size_t next = 0; next < file.size() && file.compare(next, 4, "OggS") == 0; next += ogg_page_bytes(file, next)) at = next;
    return at;
}

// ---- the damage ----

enum class Expect {
    any,      // any of the three endings
    refusal,  // a refusal naming `names`
    whole,    // status 0, every sample
};

struct Damage {
    std::string name;
    std::function<void(std::string&)> apply;
    Expect expect = Expect::any;
    std::string names;             // what a refusal must say
    bool audio_flip = false;       // one flipped bit in uncompressed audio
};

struct TypeCase {
    const char* name;
    const char* make;  // writes orig.<ext> from src.wav
    const char* file;
    bool uncompressed;  // the samples lie in the file as they are
    std::function<std::vector<Damage>(const std::string&)> fields;
};
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

// Damage every type shares: cuts and bit flips at fixed fractions of the file.
std::vector<Damage> common_damage(const std::string& file, bool uncompressed, size_t audio_start) {
    std::vector<Damage> list;
    list.push_back({"unchanged", [](std::string&) {}, Expect::whole});
    for (double fraction : {0.02, 0.3, 0.5, 0.9, 0.999}) {
        const size_t keep = size_t(double(file.size()) * fraction);
        list.push_back({"cut at " + std::to_string(keep), [keep](std::string& f) { f.resize(keep); }});
    }
    for (size_t at : {size_t(5), size_t(13), size_t(22), size_t(31), audio_start - 3}) {
        if (at >= file.size()) continue;
        list.push_back({"header bit flip at " + std::to_string(at), [at](std::string& f) { f[at] = char(f[at] ^ 0x10); }});
    }
    for (double fraction : {0.25, 0.5, 0.75}) {
        const size_t at = audio_start + size_t(double(file.size() - audio_start) * fraction);
        Damage flip{"audio bit flip at " + std::to_string(at), [at](std::string& f) { f[at] = char(f[at] ^ 0x04); }};
        flip.audio_flip = uncompressed;
        list.push_back(flip);
    }
    return list;
}

Damage field(std::string name, std::function<void(std::string&)> apply, Expect expect = Expect::any, std::string names = "") {
    Damage damage{std::move(name), std::move(apply), expect, std::move(names)};
    return damage;
}

std::vector<Damage> aiff_fields(const std::string& file) {
    const size_t comm = find(file, "COMM"), ssnd = find(file, "SSND");
    const uint64_t frames = get_be(file, comm + 10, 4), ssnd_size = get_be(file, ssnd + 4, 4);
    std::vector<Damage> list;
    for (uint64_t value : {uint64_t(0), uint64_t(0xFFFFFFFF), uint64_t(0x7FFFFFF0), frames / 2})
        list.push_back(field("COMM frames " + std::to_string(value), [=](std::string& f) { put_be(f, comm + 10, value, 4); }));
    for (uint64_t value : {uint64_t(0), uint64_t(0xFFFFFFFF), uint64_t(0x7FFFFFF0), ssnd_size / 2})
        list.push_back(field("SSND size " + std::to_string(value), [=](std::string& f) { put_be(f, ssnd + 4, value, 4); }));
    list.push_back(field("FORM size 0", [](std::string& f) { put_be(f, 4, 0, 4); }));
    list.push_back(field("FORM size -1", [](std::string& f) { put_be(f, 4, 0xFFFFFFFF, 4); }));
    list.push_back(field("rate 0", [=](std::string& f) { put_extended(f, comm + 16, 0); }, Expect::refusal, "sample rate 0 Hz"));
    list.push_back(field("rate NaN", [=](std::string& f) { put_extended(f, comm + 16, NAN); }, Expect::refusal, "sample rate NaN"));
    list.push_back(field("rate 44100.5", [=](std::string& f) { put_extended(f, comm + 16, 44100.5); }, Expect::refusal,
                         "44100.5 Hz is not an integer rate"));
    list.push_back(field("rate 4e9", [=](std::string& f) { put_extended(f, comm + 16, 4e9); }, Expect::refusal, "sample rate 4000000000 Hz"));
    list.push_back(field("0 channels", [=](std::string& f) { put_be(f, comm + 8, 0, 2); }, Expect::refusal, "0 channels"));
    list.push_back(field("9 channels", [=](std::string& f) { put_be(f, comm + 8, 9, 2); }, Expect::refusal, "9 channels"));
    list.push_back(field("65535 channels", [=](std::string& f) { put_be(f, comm + 8, 65535, 2); }, Expect::refusal, "65535 channels"));
    return list;
}

std::vector<Damage> caf_fields(const std::string& file) {
    const size_t desc = find(file, "desc"), data = find(file, "data", desc);
    const uint64_t size = get_be(file, data + 4, 8);
    std::vector<Damage> list;
    list.push_back(field("data size -1", [=](std::string& f) { put_be(f, data + 4, ~uint64_t{0}, 8); }, Expect::whole));
    for (uint64_t value : {uint64_t(0), uint64_t(1) << 40, size / 2})
        list.push_back(field("data size " + std::to_string(value), [=](std::string& f) { put_be(f, data + 4, value, 8); }));
    const auto rate = [=](double value) { return [=](std::string& f) { put_be(f, desc + 12, bits_of(value), 8); }; };
    list.push_back(field("rate 0", rate(0), Expect::refusal, "sample rate 0 Hz"));
    list.push_back(field("rate NaN", rate(NAN), Expect::refusal, "sample rate NaN"));
    list.push_back(field("rate 44100.5", rate(44100.5), Expect::refusal, "44100.5 Hz is not an integer rate"));
    list.push_back(field("rate 4e9", rate(4e9), Expect::refusal, "sample rate 4000000000 Hz"));
    list.push_back(field("rate -44100", rate(-44100), Expect::refusal, "sample rate -44100 Hz"));
    list.push_back(field("0 channels", [=](std::string& f) { put_be(f, desc + 36, 0, 4); }, Expect::refusal, "0 channels"));
    list.push_back(field("9 channels", [=](std::string& f) { put_be(f, desc + 36, 9, 4); }, Expect::refusal, "9 channels"));
    list.push_back(field("huge channels", [=](std::string& f) { put_be(f, desc + 36, 0x7FFFFFFF, 4); }, Expect::refusal,
                         "2147483647 channels"));
    return list;
}

std::vector<Damage> w64_fields(const std::string& file) {
    const size_t fmt = find(file, "fmt "), data = find(file, "data", fmt);
    const uint64_t size = get_le(file, data + 16, 8);
    std::vector<Damage> list;
    for (uint64_t value : {uint64_t(0), ~uint64_t{0}, uint64_t(1) << 40, size / 2})
        list.push_back(field("data size " + std::to_string(value), [=](std::string& f) { put_le(f, data + 16, value, 8); }));
    list.push_back(field("riff size 0", [](std::string& f) { put_le(f, 16, 0, 8); }));
    list.push_back(field("rate 0", [=](std::string& f) { put_le(f, fmt + 28, 0, 4); }, Expect::refusal, "sample rate 0 Hz"));
    list.push_back(field("rate huge", [=](std::string& f) { put_le(f, fmt + 28, 0xFFFFFFFF, 4); }, Expect::refusal,
                         "sample rate 4294967295 Hz"));
    list.push_back(field("0 channels", [=](std::string& f) { put_le(f, fmt + 26, 0, 2); }, Expect::refusal, "0 channels"));
    list.push_back(field("9 channels", [=](std::string& f) { put_le(f, fmt + 26, 9, 2); }, Expect::refusal, "9 channels"));
    list.push_back(field("65535 channels", [=](std::string& f) { put_le(f, fmt + 26, 65535, 2); }, Expect::refusal, "65535 channels"));
    return list;
}

std::vector<Damage> rf64_fields(const std::string& file) {
    const size_t ds64 = find(file, "ds64"), fmt = find(file, "fmt ");
    const uint64_t data = get_le(file, ds64 + 16, 8), samples = get_le(file, ds64 + 24, 8);
    std::vector<Damage> list;
    for (uint64_t value : {uint64_t(0), ~uint64_t{0}, uint64_t(1) << 40, data / 2})
        list.push_back(field("ds64 data " + std::to_string(value), [=](std::string& f) { put_le(f, ds64 + 16, value, 8); }));
    for (uint64_t value : {uint64_t(0), ~uint64_t{0}, uint64_t(1) << 40, samples / 2})
        list.push_back(field("ds64 samples " + std::to_string(value), [=](std::string& f) { put_le(f, ds64 + 24, value, 8); }));
    list.push_back(field("rate 0", [=](std::string& f) { put_le(f, fmt + 12, 0, 4); }, Expect::refusal, "sample rate 0 Hz"));
    list.push_back(field("rate huge", [=](std::string& f) { put_le(f, fmt + 12, 0xFFFFFFFF, 4); }, Expect::refusal,
                         "sample rate 4294967295 Hz"));
    list.push_back(field("0 channels", [=](std::string& f) { put_le(f, fmt + 10, 0, 2); }, Expect::refusal, "0 channels"));
    list.push_back(field("9 channels", [=](std::string& f) { put_le(f, fmt + 10, 9, 2); }, Expect::refusal, "9 channels"));
    return list;
}

std::vector<Damage> flac_fields(const std::string& file) {
    const uint64_t total = (uint64_t(uint8_t(file[21]) & 0x0F) << 32) | get_be(file, 22, 4);
    const auto set_total = [](uint64_t value) {
        return [=](std::string& f) {
            f[21] = char((uint8_t(f[21]) & 0xF0) | uint8_t(value >> 32));
            put_be(f, 22, value & 0xFFFFFFFF, 4);
        };
    };
    const auto set_rate = [](uint32_t rate) {
        return [=](std::string& f) {
            f[18] = char(rate >> 12);
            f[19] = char(rate >> 4);
            f[20] = char((uint8_t(f[20]) & 0x0F) | uint8_t((rate & 0xF) << 4));
        };
    };
    std::vector<Damage> list;
    list.push_back(field("total 0", set_total(0), Expect::whole));
    list.push_back(field("total half", set_total(total / 2), Expect::whole));
    list.push_back(field("total huge", set_total(uint64_t(1) << 35)));
    list.push_back(field("total max", set_total((uint64_t(1) << 36) - 1)));
    list.push_back(field("rate 0", set_rate(0), Expect::refusal, "sample rate 0 Hz"));
    list.push_back(field("rate huge", set_rate(0xFFFFF), Expect::any));
    list.push_back(field("8 channels", [](std::string& f) { f[20] = char(uint8_t(f[20]) | 0x0E); }));
    list.push_back(field("block length 0", [](std::string& f) { put_be(f, 5, 0, 3); }));
    list.push_back(field("block length huge", [](std::string& f) { put_be(f, 5, 0xFFFFFF, 3); }));
    return list;
}

// The identification header's channels and rate, and the last page's granule (the count).
std::vector<Damage> ogg_fields(const std::string& file, size_t channels_at, size_t rate_at) {
    const size_t last = last_ogg_page(file);
    const uint64_t granule = get_le(file, last + 6, 8);
    const auto first_page = [](size_t at, uint64_t value, int bytes) {
        return [=](std::string& f) {
            put_le(f, at, value, bytes);
            reseal_ogg_page(f, 0);
        };
    };
    std::vector<Damage> list;
    for (uint64_t value : {uint64_t(0), ~uint64_t{0}, uint64_t(1) << 40, granule / 2})
        list.push_back(field("last granule " + std::to_string(value), [=](std::string& f) {
            put_le(f, last + 6, value, 8);
            reseal_ogg_page(f, last);
        }));
    list.push_back(field("0 channels", first_page(channels_at, 0, 1)));
    list.push_back(field("9 channels", first_page(channels_at, 9, 1)));
    list.push_back(field("255 channels", first_page(channels_at, 255, 1)));
    list.push_back(field("rate 0", first_page(rate_at, 0, 4)));
    list.push_back(field("rate huge", first_page(rate_at, 0xFFFFFFFF, 4)));
    return list;
}

// Where the audio begins, to aim the audio flips past the header.
size_t audio_start_of(const TypeCase& c, const std::string& file) {
    const std::string name = c.name;
    if (name == "aiff" || name == "aifc") return find(file, "SSND") + 16;
    if (name == "caf") return find(file, "data", find(file, "desc")) + 16;
    if (name == "w64") return find(file, "data", find(file, "fmt ")) + 24;
    if (name == "rf64") return find(file, "data", find(file, "fmt ")) + 8;
    return file.size() / 8;
}

// The encoder's padding of a last Vorbis packet, at most.
constexpr size_t kMostPaddingFrames = 8192;

class DamagedFiles : public ::testing::TestWithParam<TypeCase> {};

TEST_P(DamagedFiles, EndWholeOrWarnedOrRefusedNeverSilentlyShort) {
    const TypeCase& c = GetParam();
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE source = make_extensible_format(false, 2, 16, 48000, 0x3);
    write_file(folder.path("src.wav"), wav_file(source, test_audio(source, 24001), false));
    ShellRun made = shell(folder, std::string(c.make) + " && \"$T\" -q " + c.file + " whole.raw");
    ASSERT_EQ(made.status, 0) << made.standard_error;
    const std::string original = read_file(folder.path(c.file));
    const std::string whole = read_file(folder.path("whole.raw"));
    ASSERT_GT(whole.size(), 20000u);
    const size_t whole_frame_bytes = c.uncompressed ? 4 : 8;  // s16 stereo, or the decoders' f32 stereo

    std::vector<Damage> list = common_damage(original, c.uncompressed, audio_start_of(c, original));
    for (Damage& d : c.fields(original)) list.push_back(std::move(d));
    // Every case at once (each run is mostly the program's start), then each judged alone.
    std::string script;
    for (size_t i = 0; i < list.size(); ++i) {
        std::string file = original;
        list[i].apply(file);
        const std::string n = std::to_string(i);
        write_file(folder.path("bad" + n + ".x"), file);
        script += "{ \"$T\" -q -t raw bad" + n + ".x out" + n + ".raw 2>err" + n + "; echo $? >status" + n + "; } & ";
    }
    ASSERT_EQ(shell(folder, script + "wait").status, 0);

    int whole_runs = 0, warned_runs = 0, refused_runs = 0;
    std::string accepted_script;
    std::vector<size_t> warned;
    for (size_t i = 0; i < list.size(); ++i) {
        const Damage& damage = list[i];
        SCOPED_TRACE(std::string(c.name) + ": " + damage.name);
        const std::string n = std::to_string(i);
        const int status = std::stoi("0" + read_file(folder.path("status" + n)));
        const std::string err = read_file(folder.path("err" + n));
        const size_t lines = size_t(std::count(err.begin(), err.end(), '\n'));
        const bool has_output = file_exists(folder.path("out" + n + ".raw"));
        const std::string out = has_output ? read_file(folder.path("out" + n + ".raw")) : "";
        const std::string bad = "'bad" + n + ".x'";
        if (status == 0) {
            ++whole_runs;
            EXPECT_EQ(err, "") << "status 0 with something to say";
            EXPECT_EQ(out.size(), whole.size()) << "status 0 with other than all the audio";
            if (out.size() != whole.size()) continue;
            size_t differing = 0;
            for (size_t b = 0; b < out.size(); ++b) differing += out[b] != whole[b];
            EXPECT_LE(differing, damage.audio_flip ? 1u : 0u) << "status 0 with other samples";
            EXPECT_NE(damage.expect, Expect::refusal) << "taken, though no reader can take it: " << damage.names;
            continue;
        }
        EXPECT_EQ(status, 1) << err;
        EXPECT_NE(damage.expect, Expect::whole) << err;
        if (has_output) {
            ++warned_runs;
            EXPECT_EQ(lines, 1u) << err;
            EXPECT_EQ(err.rfind("tarvelo-convert: warning: input " + bad + " ", 0), 0u) << err;
            EXPECT_TRUE(err.find("missing") != std::string::npos || err.find("damaged") != std::string::npos) << err;
            // A lossy decoder may also give the last packet's padding, which the stream's last
            // position would have cut.
            EXPECT_LE(out.size(), whole.size() + (c.uncompressed ? 0 : kMostPaddingFrames * whole_frame_bytes));
            // Uncompressed audio cut short is the file's own first samples.
            if (c.uncompressed && damage.name.rfind("cut", 0) == 0) EXPECT_TRUE(whole.compare(0, out.size(), out) == 0);
            EXPECT_NE(damage.expect, Expect::refusal) << err;
            warned.push_back(i);
            accepted_script += "{ \"$T\" -q --ignore-length -t raw bad" + n + ".x accepted" + n + ".raw; echo $? >accepted" + n + "; } & ";
        } else {
            ++refused_runs;
            EXPECT_EQ(lines, 1u) << err;
            EXPECT_EQ(err.rfind("tarvelo-convert: input " + bad + ": ", 0), 0u) << err;
            if (!damage.names.empty()) EXPECT_NE(err.find(damage.names), std::string::npos) << err;
        }
    }
    // Accepted, each warned file gives the same audio with status 0.
    ASSERT_EQ(shell(folder, accepted_script + "wait").status, 0);
    for (size_t i : warned) {
        SCOPED_TRACE(std::string(c.name) + ": " + list[i].name + ", --ignore-length");
        const std::string n = std::to_string(i);
        EXPECT_EQ(read_file(folder.path("accepted" + n)), "0\n");
        EXPECT_TRUE(read_file(folder.path("accepted" + n + ".raw")) == read_file(folder.path("out" + n + ".raw")));
    }
    // Each ending is met: the table cannot pass by refusing everything.
    EXPECT_GT(whole_runs, 0);
    EXPECT_GT(warned_runs, 0);
    EXPECT_GT(refused_runs, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Types, DamagedFiles,
    ::testing::Values(
        TypeCase{"flac", "\"$T\" -q src.wav orig.flac", "orig.flac", false, flac_fields},
        TypeCase{"aiff", "\"$T\" -q src.wav orig.aiff", "orig.aiff", true, aiff_fields},
        TypeCase{"aifc", "\"$SOX\" src.wav -e floating-point -b 32 orig.aifc", "orig.aifc", true, aiff_fields},
        TypeCase{"w64", "\"$T\" -q src.wav orig.w64", "orig.w64", true, w64_fields},
        TypeCase{"rf64", "\"$T\" -q src.wav orig.rf64", "orig.rf64", true, rf64_fields},
        TypeCase{"caf", "\"$T\" -q src.wav orig.caf", "orig.caf", true, caf_fields},
        TypeCase{"vorbis", "\"$T\" -q src.wav orig.ogg", "orig.ogg", false,
                 [](const std::string& f) { const size_t id = find(f, "\x01vorbis"); return ogg_fields(f, id + 11, id + 12); }},
        TypeCase{"opus", "\"$T\" -q src.wav orig.opus", "orig.opus", false,
                 [](const std::string& f) { const size_t id = find(f, "OpusHead"); return ogg_fields(f, id + 9, id + 12); }}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

// Stream recorders chain Ogg streams one after another: every link is read, as the links
// read alone give it; a link that changes the rate or the channels is refused in a sentence.
TEST(DamagedFiles, ChainedOggStreamsAreAllRead) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE stereo = make_extensible_format(false, 2, 16, 48000, 0x3);
    const WAVEFORMATEXTENSIBLE mono = make_extensible_format(false, 1, 16, 48000, 0x4);
    write_file(folder.path("a.wav"), wav_file(stereo, test_audio(stereo, 20000), false));
    write_file(folder.path("b.wav"), wav_file(stereo, test_audio(stereo, 7001), false));
    write_file(folder.path("m.wav"), wav_file(mono, test_audio(mono, 5000), false));
    for (const char* type : {"ogg", "opus"}) {
        SCOPED_TRACE(type);
        const std::string t = type;
        const ShellRun made = shell(folder, "\"$T\" -q a.wav a." + t + " && \"$T\" -q b.wav b." + t + " && \"$T\" -q m.wav m." + t +
                                                " && cat a." + t + " b." + t + " a." + t + " > chain." + t + " && cat a." + t +
                                                " m." + t + " > mixed." + t + " && \"$T\" -q -t raw a." + t +
                                                " a.raw && \"$T\" -q -t raw b." + t + " b.raw");
        ASSERT_EQ(made.status, 0) << made.standard_error;
        const ShellRun chain = shell(folder, "\"$T\" -q -t raw chain." + t + " chain.raw");
        EXPECT_EQ(chain.status, 0) << chain.standard_error;
        const std::string a = read_file(folder.path("a.raw")), b = read_file(folder.path("b.raw"));
        EXPECT_GT(b.size(), 7000u * 8u);
        EXPECT_TRUE(read_file(folder.path("chain.raw")) == a + b + a) << "the chain reads as other than its links";
        const ShellRun mixed = shell(folder, "\"$T\" -q -t raw mixed." + t + " mixed.raw");
        EXPECT_EQ(mixed.status, 1);
        EXPECT_EQ(mixed.standard_error, "tarvelo-convert: input 'mixed." + t +
                                            "': the chained Ogg streams change from 2 channels at 48000 Hz to 1 channel at "
                                            "48000 Hz in stream 2 of 2: convert each stream on its own\n");
        EXPECT_FALSE(file_exists(folder.path("mixed.raw")));
    }
}

// A write that fails on the way (a full device) ends in one line and status 1, for the Ogg
// codecs too, whose encoder state the library then leaves behind (forgiven in the sanitize
// tree's list: it is theirs).
TEST(DamagedFiles, OggOutputOntoAFullDeviceFailsInOneLine) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE source = make_extensible_format(false, 2, 16, 48000, 0x3);
    write_file(folder.path("src.wav"), wav_file(source, test_audio(source, 48000), false));
    for (const char* type : {"ogg", "opus", "flac"}) {
        SCOPED_TRACE(type);
        const ShellRun run = shell(folder, std::string("\"$T\" -q -t ") + type + " src.wav - > /dev/full");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.standard_error, "tarvelo-convert: output standard output: No space left on device\n");
    }
}

// A claim is no proof: a short FLAC whose STREAMINFO claims 2^36 frames gives a RIFF WAV (an
// RF64 only if what is written passes 4 GiB), with its every frame and the warning.
TEST(DamagedFiles, AHugeClaimDoesNotMakeTheWavRf64) {
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE source = make_extensible_format(false, 2, 16, 48000, 0x3);
    write_file(folder.path("src.wav"), wav_file(source, test_audio(source, 4801), false));
    ASSERT_EQ(shell(folder, "\"$T\" -q src.wav orig.flac && \"$T\" -q src.wav whole.wav").status, 0);
    std::string flac = read_file(folder.path("orig.flac"));
    const uint64_t claim = uint64_t(1) << 36 >> 1;
    flac[21] = char((uint8_t(flac[21]) & 0xF0) | uint8_t(claim >> 32));
    put_be(flac, 22, claim & 0xFFFFFFFF, 4);
    write_file(folder.path("lie.flac"), flac);
    const ShellRun run = shell(folder, "\"$T\" -v lie.flac out.wav");
    EXPECT_EQ(run.status, 1) << run.standard_error;
    EXPECT_NE(run.standard_error.find("(RF64: more than a RIFF file's 4 GiB)"), std::string::npos) << run.standard_error;
    EXPECT_NE(run.standard_error.find("ends after 4801 of the 34359738368 frames its header promises"), std::string::npos)
        << run.standard_error;
    const std::string out = read_file(folder.path("out.wav")), whole = read_file(folder.path("whole.wav"));
    ASSERT_GT(out.size(), 36u);
    EXPECT_EQ(out.substr(0, 4), "RIFF");
    EXPECT_EQ(out.substr(12, 4), "JUNK");
    // The same header and samples as the honest file's WAV, after the reserved space.
    EXPECT_EQ(out.size(), whole.size() + 36);
    EXPECT_TRUE(out.compare(48, std::string::npos, whole, 12, std::string::npos) == 0);
}

}  // namespace
