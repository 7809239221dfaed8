// The format table against the distribution's writers and readers: files sox and ffmpeg write
// for each of the library's sample kinds read as ffmpeg reads them; the Ogg codecs' channels
// where their layout puts them; AIFF round trips that keep the frame count. Native only.
#include "shell_run.h"
#include "tool_test_support.h"

#include "convert/wave_format.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tool_test;

// ---- files others write, read sample for sample ----

struct ForeignRow {
    const char* name;
    const char* make;       // writes `file` from src.wav (2 ch s24 44.1 kHz), six.wav or eight.wav
    const char* file;
    const char* encoding;   // what we give: u8, s16, s24, s32 or f32, as ffmpeg's raw name below
    const char* ffmpeg_raw; // -f and, with "pcm_", the codec ffmpeg decodes it to
    bool lossy;             // two decoders: the same frames, nearly the same values
};
void PrintTo(const ForeignRow& row, std::ostream* os) { *os << row.name; }

std::vector<float> floats_of(const std::string& bytes) {
    std::vector<float> values(bytes.size() / 4);
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

class ForeignRows : public ::testing::TestWithParam<ForeignRow> {};

TEST_P(ForeignRows, ReadAsFfmpegReadsThem) {
    const ForeignRow& row = GetParam();
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE stereo = make_extensible_format(false, 2, 24, 44100, 0x3);
    write_file(folder.path("src.wav"), wav_file(stereo, test_audio(stereo, 13231), false));
    const WAVEFORMATEXTENSIBLE six = make_extensible_format(false, 6, 16, 48000, 0x3F);
    write_file(folder.path("six.wav"), wav_file(six, test_audio(six, 9601), false));
    const WAVEFORMATEXTENSIBLE eight = make_extensible_format(false, 8, 16, 48000, 0xFF);
    write_file(folder.path("eight.wav"), wav_file(eight, test_audio(eight, 4801), false));
    const std::string raw = row.ffmpeg_raw;
    const ShellRun run = shell(folder, std::string(row.make) + " && \"$T\" -q -t raw -e " + row.encoding + " " + row.file +
                                           " ours.raw && \"$FFMPEG\" -v error -i " + row.file + " -f " + raw +
                                           " -acodec pcm_" + raw + " theirs.raw");
    ASSERT_EQ(run.status, 0) << run.standard_error;
    const std::string ours = read_file(folder.path("ours.raw")), theirs = read_file(folder.path("theirs.raw"));
    ASSERT_GT(theirs.size(), 9000u);
    if (!row.lossy) {
        EXPECT_EQ(ours.size(), theirs.size());
        EXPECT_TRUE(ours == theirs) << row.file << " reads as other samples than ffmpeg reads";
        return;
    }
    // Decoders of one stream differ in the last bits and may trim the encoder's padding
    // differently: the frames they share match closely, and at most a packet is extra.
    const std::vector<float> a = floats_of(ours), b = floats_of(theirs);
    const size_t shared = std::min(a.size(), b.size());
    EXPECT_LE(std::max(a.size(), b.size()) - shared, size_t(2 * 2048));
    double worst = 0;
    for (size_t i = 0; i < shared; ++i) worst = std::max(worst, double(std::fabs(a[i] - b[i])));
    EXPECT_LT(worst, 1e-3) << row.file;
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ForeignRows,
    ::testing::Values(
        ForeignRow{"ffmpeg_w64_u8", "\"$FFMPEG\" -v error -i src.wav -c:a pcm_u8 x.w64", "x.w64", "u8", "u8", false},
        ForeignRow{"sox_caf_s8", "\"$SOX\" src.wav -e signed -b 8 x.caf", "x.caf", "u8", "u8", false},
        ForeignRow{"ffmpeg_aiff_s8", "\"$FFMPEG\" -v error -i src.wav -c:a pcm_s8 -f aiff x.aif", "x.aif", "u8", "u8", false},
        ForeignRow{"sox_aiff_s16", "\"$SOX\" src.wav -b 16 x.aiff", "x.aiff", "s16", "s16le", false},
        ForeignRow{"ffmpeg_caf_s16", "\"$FFMPEG\" -v error -i src.wav -c:a pcm_s16le x.caf", "x.caf", "s16", "s16le", false},
        ForeignRow{"sox_flac_s24", "\"$SOX\" src.wav -b 24 x.flac", "x.flac", "s24", "s24le", false},
        ForeignRow{"ffmpeg_aiff_5_1_s24", "\"$FFMPEG\" -v error -i six.wav -c:a pcm_s24be -f aiff x.aiff", "x.aiff", "s24", "s24le", false},
        ForeignRow{"sox_aiff_s32", "\"$SOX\" src.wav -b 32 x.aiff", "x.aiff", "s32", "s32le", false},
        ForeignRow{"ffmpeg_w64_s32", "\"$FFMPEG\" -v error -i src.wav -c:a pcm_s32le x.w64", "x.w64", "s32", "s32le", false},
        ForeignRow{"ffmpeg_w64_f32", "\"$FFMPEG\" -v error -i src.wav -c:a pcm_f32le x.w64", "x.w64", "f32", "f32le", false},
        ForeignRow{"ffmpeg_rf64_f32", "\"$FFMPEG\" -v error -i src.wav -c:a pcm_f32le -rf64 always x.wav", "x.wav", "f32", "f32le", false},
        ForeignRow{"sox_w64_f32", "\"$SOX\" src.wav -e floating-point -b 32 x.w64", "x.w64", "f32", "f32le", false},
        ForeignRow{"sox_caf_f32", "\"$SOX\" src.wav -e floating-point -b 32 x.caf", "x.caf", "f32", "f32le", false},
        ForeignRow{"sox_au_ulaw", "\"$SOX\" src.wav -e u-law x.au", "x.au", "s16", "s16le", false},
        ForeignRow{"ffmpeg_caf_ulaw", "\"$FFMPEG\" -v error -i src.wav -c:a pcm_mulaw x.caf", "x.caf", "s16", "s16le", false},
        ForeignRow{"sox_au_alaw", "\"$SOX\" src.wav -e a-law x.au", "x.au", "s16", "s16le", false},
        ForeignRow{"ffmpeg_w64_alaw", "\"$FFMPEG\" -v error -i src.wav -c:a pcm_alaw x.w64", "x.w64", "s16", "s16le", false},
        // ffmpeg gives ALAC's width in the decoder's settings alone (format flags 0); ALAC's
        // channels come in its own order (C L R ...), ffmpeg's in WAV's.
        ForeignRow{"ffmpeg_caf_alac_s16", "\"$FFMPEG\" -v error -i src.wav -c:a alac -sample_fmt s16p x.caf", "x.caf", "s16", "s16le", false},
        ForeignRow{"ffmpeg_caf_alac_s24", "\"$FFMPEG\" -v error -i src.wav -c:a alac -sample_fmt s32p x.caf", "x.caf", "s24", "s24le", false},
        ForeignRow{"ffmpeg_caf_alac_5_1", "\"$FFMPEG\" -v error -i six.wav -c:a alac x.caf", "x.caf", "s16", "s16le", false},
        ForeignRow{"ffmpeg_caf_alac_7_1", "\"$FFMPEG\" -v error -i eight.wav -c:a alac x.caf", "x.caf", "s16", "s16le", false},
        ForeignRow{"sox_vorbis", "\"$SOX\" src.wav x.ogg", "x.ogg", "f32", "f32le", true},
        ForeignRow{"ffmpeg_vorbis", "\"$FFMPEG\" -v error -i src.wav -c:a libvorbis x.ogg", "x.ogg", "f32", "f32le", true},
        ForeignRow{"ffmpeg_opus", "\"$FFMPEG\" -v error -i src.wav -ar 48000 -c:a libopus x.opus", "x.opus", "f32", "f32le", true},
        ForeignRow{"ffmpeg_mp3", "\"$FFMPEG\" -v error -i src.wav -c:a libmp3lame x.mp3", "x.mp3", "f32", "f32le", true}),
    [](const ::testing::TestParamInfo<ForeignRow>& info) { return std::string(info.param.name); });

// ---- ALAC as the library itself writes it, every width ----

// A CAF of ALAC written through the library from 2-second test audio of `channels` at 44.1
// kHz: ffmpeg writes only the 16- and 24-bit widths.
bool write_library_alac(const std::string& path, int subtype, int channels) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = SF_FORMAT_CAF | subtype;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    const WAVEFORMATEXTENSIBLE format = make_extensible_format(false, channels, 32, 44100, 0);
    const size_t frames = 2 * 44100 + 7;
    const std::string audio = test_audio(format, frames);
    std::vector<int> samples(frames * size_t(channels));
    std::memcpy(samples.data(), audio.data(), samples.size() * sizeof(int));
    const bool written = sf_writef_int(file, samples.data(), sf_count_t(frames)) == sf_count_t(frames);
    return sf_close(file) == 0 && written;
}

struct AlacWidth {
    int subtype;
    const char* encoding;  // ours, and ffmpeg's pcm_<raw>
    const char* ffmpeg_raw;
    int channels;
};
void PrintTo(const AlacWidth& w, std::ostream* os) { *os << w.encoding << " from ALAC, " << w.channels << " ch"; }

class LibraryAlac : public ::testing::TestWithParam<AlacWidth> {};

TEST_P(LibraryAlac, ReadAsFfmpegReadsItNamedAndPiped) {
    const AlacWidth& w = GetParam();
    ScratchFolder folder;
    ASSERT_TRUE(write_library_alac(folder.path("x.caf"), w.subtype, w.channels));
    const std::string raw = w.ffmpeg_raw;
    const ShellRun run = shell(folder, std::string("\"$T\" -q -t raw -e ") + w.encoding + " x.caf ours.raw && \"$T\" -q -t raw -e " +
                                           w.encoding + " - piped.raw < x.caf && \"$FFMPEG\" -v error -i x.caf -f " +
                                           raw + " -acodec pcm_" + raw + " theirs.raw");
    ASSERT_EQ(run.status, 0) << run.standard_error;
    const std::string theirs = read_file(folder.path("theirs.raw"));
    ASSERT_GT(theirs.size(), size_t(2 * 44100) * size_t(w.channels) * 2);
    EXPECT_TRUE(read_file(folder.path("ours.raw")) == theirs) << "the file reads as other samples than ffmpeg reads";
    EXPECT_TRUE(read_file(folder.path("piped.raw")) == theirs) << "piped, it reads as other samples";
}

INSTANTIATE_TEST_SUITE_P(Widths, LibraryAlac,
                         ::testing::Values(AlacWidth{SF_FORMAT_ALAC_16, "s16", "s16le", 2},
                                           AlacWidth{SF_FORMAT_ALAC_20, "s24", "s24le", 2},
                                           AlacWidth{SF_FORMAT_ALAC_24, "s24", "s24le", 1},
                                           AlacWidth{SF_FORMAT_ALAC_32, "s32", "s32le", 2},
                                           AlacWidth{SF_FORMAT_ALAC_24, "s24", "s24le", 6}));

// ---- ALAC whose settings cannot be decoded: one line naming why ----

// The offset of the first chunk of `type` in a CAF: its header.
size_t caf_chunk(const std::string& file, const char* type) {
    size_t at = 8;
    while (at + 12 <= file.size()) {
        if (file.compare(at, 4, type) == 0) return at;
        uint64_t size = 0;
        for (int i = 0; i < 8; ++i) size = size << 8 | uint8_t(file[at + 4 + size_t(i)]);
        at += 12 + size_t(size);
    }
    return std::string::npos;
}

struct AlacDamage {
    const char* name;
    void (*change)(std::string& caf);
    int status;
    const char* says;  // empty: read as ffmpeg reads it
};
void PrintTo(const AlacDamage& d, std::ostream* os) { *os << d.name; }

class AlacSettings : public ::testing::TestWithParam<AlacDamage> {};

TEST_P(AlacSettings, ReadExactlyOrRefusedInOneLine) {
    const AlacDamage& d = GetParam();
    ScratchFolder folder;
    const WAVEFORMATEXTENSIBLE stereo = make_extensible_format(false, 2, 16, 44100, 0x3);
    write_file(folder.path("src.wav"), wav_file(stereo, test_audio(stereo, 20000), false));
    ASSERT_EQ(shell(folder, "\"$FFMPEG\" -v error -i src.wav -c:a alac x.caf").status, 0);
    std::string caf = read_file(folder.path("x.caf"));
    ASSERT_NE(caf_chunk(caf, "kuki"), std::string::npos);
    d.change(caf);
    write_file(folder.path("y.caf"), caf);
    const ShellRun run = shell(folder, "\"$T\" -q -t raw -e s16 y.caf ours.raw");
    EXPECT_EQ(run.status, d.status) << run.standard_error;
    if (d.status == 0) {
        ASSERT_EQ(shell(folder, "\"$FFMPEG\" -v error -i x.caf -f s16le theirs.raw").status, 0);
        EXPECT_TRUE(read_file(folder.path("ours.raw")) == read_file(folder.path("theirs.raw")));
        return;
    }
    EXPECT_EQ(run.standard_error, "tarvelo-convert: input 'y.caf': CAF header: " + std::string(d.says) + "\n");
    EXPECT_FALSE(file_exists(folder.path("ours.raw")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlacSettings,
    ::testing::Values(
        // The width the flags claim is not what the decoder gives: the decoder's settings win.
        AlacDamage{"FlagsSayingTwentyBits", [](std::string& caf) { caf[caf_chunk(caf, "desc") + 12 + 15] = 2; }, 0, ""},
        AlacDamage{"NoDecoderSettings", [](std::string& caf) { caf.replace(caf_chunk(caf, "kuki"), 4, "free"); }, 1,
                   "ALAC whose decoder settings (its kuki chunk) are missing or cut short, so no reader can decode it"},
        // The bit depth of the ALACSpecificConfig, after ffmpeg's 'frma' and 'alac' atoms.
        AlacDamage{"EightBitSettings", [](std::string& caf) { caf[caf_chunk(caf, "kuki") + 12 + 24 + 5] = 8; }, 1,
                   "ALAC of 8-bit samples, which the sound file library does not decode (it takes 16, 20, 24 and 32 "
                   "bits): decode it first, for example `ffmpeg -i in.caf -f wav - | tarvelo-convert - OUTPUT`"}),
    [](const ::testing::TestParamInfo<AlacDamage>& info) { return std::string(info.param.name); });

// ---- the Ogg codecs' channels on their named speakers ----

// The strength of `frequency` in one channel of interleaved floats (Goertzel).
double tone_strength(const std::vector<float>& samples, int channels, int channel, double frequency, double rate) {
    const double w = 2 * 3.14159265358979323846 * frequency / rate;
    double s1 = 0, s2 = 0;
    for (size_t i = size_t(channel); i < samples.size(); i += size_t(channels)) {
        const double s0 = samples[i] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

struct LayoutCase {
    const char* type;  // ogg or opus
    int channels;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.type << " " << c.channels << " ch"; }

class CodecLayouts : public ::testing::TestWithParam<LayoutCase> {};

// Channel c of the WAV holds its own tone; LFE the lowest, which the Opus encoder's LFE
// low-pass lets through.
TEST_P(CodecLayouts, EveryToneStaysOnItsSpeakerForFfmpegAndForUs) {
    const LayoutCase& c = GetParam();
    const std::vector<double> tones = {400, 600, 800, 100, 1000, 1200, 1400, 1600};
    const WAVEFORMATEXTENSIBLE format = make_extensible_format(false, c.channels, 16, 48000, 0);
    const size_t frames = 24000;
    std::string data;
    for (size_t i = 0; i < frames; ++i) {
        for (int ch = 0; ch < c.channels; ++ch) {
            const auto v = int16_t(std::lround(8000 * std::sin(2 * 3.14159265358979323846 * tones[size_t(ch)] * double(i) / 48000)));
            data.append(reinterpret_cast<const char*>(&v), 2);
        }
    }
    ScratchFolder folder;
    write_file(folder.path("in.wav"), wav_file(format, data, false));
    const std::string coded = std::string("out.") + c.type;
    const ShellRun run = shell(folder, "\"$T\" -q in.wav " + coded + " && \"$FFMPEG\" -v error -i " + coded +
                                           " -f f32le -acodec pcm_f32le theirs.raw && \"$T\" -q -t raw " + coded + " ours.raw");
    ASSERT_EQ(run.status, 0) << run.standard_error;
    for (const char* reader : {"theirs.raw", "ours.raw"}) {
        const std::vector<float> samples = floats_of(read_file(folder.path(reader)));
        ASSERT_GT(samples.size(), frames * size_t(c.channels) / 2) << reader;
        for (int ch = 0; ch < c.channels; ++ch) {
            int loudest = 0;
            for (int t = 1; t < c.channels; ++t)
                if (tone_strength(samples, c.channels, ch, tones[size_t(t)], 48000) >
                    tone_strength(samples, c.channels, ch, tones[size_t(loudest)], 48000))
                    loudest = t;
            EXPECT_EQ(loudest, ch) << reader << ": channel " << ch << " carries the tone of channel " << loudest;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Types, CodecLayouts,
                         ::testing::Values(LayoutCase{"ogg", 6}, LayoutCase{"ogg", 8}, LayoutCase{"opus", 6},
                                           LayoutCase{"opus", 8}, LayoutCase{"ogg", 3}, LayoutCase{"opus", 5}));

// ---- WAV -> AIFF -> WAV keeps every frame, odd counts too ----

class AiffRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(AiffRoundTrip, KeepsTheFrameCountAtOddCounts) {
    const std::string encoding = GetParam();
    const bool is_float = encoding == "f32";
    const int32_t bits = encoding == "u8" ? 8 : std::stoi(encoding.substr(1));
    ScratchFolder folder;
    std::string script;
    std::vector<std::string> names;
    for (int channels : {1, 3}) {
        for (size_t frames : {size_t(1), size_t(3), size_t(1001)}) {
            const std::string name = std::to_string(channels) + "_" + std::to_string(frames);
            const WAVEFORMATEXTENSIBLE format = make_extensible_format(is_float, channels, bits, 44100, 0);
            write_file(folder.path(name + ".wav"), wav_file(format, test_audio(format, frames), false));
            script += "{ \"$T\" -q " + name + ".wav " + name + ".copy.wav && \"$T\" -q " + name + ".wav " + name +
                      ".aiff && \"$T\" -q " + name + ".aiff " + name + ".back.wav; echo $? > " + name + ".status; } & ";
            names.push_back(name);
        }
    }
    ASSERT_EQ(shell(folder, script + "wait").status, 0);
    for (const std::string& name : names) {
        SCOPED_TRACE(encoding + " " + name);
        EXPECT_EQ(read_file(folder.path(name + ".status")), "0\n");
        const std::string copy = read_file(folder.path(name + ".copy.wav"));
        ASSERT_GT(copy.size(), 44u);
        EXPECT_TRUE(read_file(folder.path(name + ".back.wav")) == copy) << "the AIFF changed the frames";
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, AiffRoundTrip, ::testing::Values("u8", "s16", "s24", "s32", "f32"));

}  // namespace
