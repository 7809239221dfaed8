// The quality and dither settings and the user's default they start from. These tests write
// HKEY_CURRENT_USER, which every test process shares: their program runs alone.
#include "resampler_test_support.h"

#include "dsfilter/user_defaults.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>

using namespace filter_test;

namespace {

class ResamplerObject : public ::testing::Test {
protected:
    // The member lives as long as the fixture, so it is constructed before SetUp and destroyed
    // after TearDown and after the filters a test body holds as locals.
    ComScope com;
};

// ---- quality and dither: stored while stopped, from the user's default ----

// The user's default as a test leaves it: removed before and after.
class QualityDefaults : public ResamplerObject {
protected:
    // The result is ignored because the key is usually absent, and the call then just fails.
    void SetUp() override { RegDeleteKeyW(HKEY_CURRENT_USER, kUserDefaultsKey); }
    void TearDown() override { RegDeleteKeyW(HKEY_CURRENT_USER, kUserDefaultsKey); }
};

// The filter's quality and dither settings as GetSetting reports them.
void expect_settings(const FilterUnderTest& filter, BOOL quality, BOOL dither) {
    // 9 is neither TRUE nor FALSE, so a GetSetting that answered S_OK without writing the dither
    // value would show up as a mismatch.
    BOOL read_quality = 9, read_dither = 9;
    // A failed ASSERT returns from this helper only; the test that called it carries on with its
    // next line.
    ASSERT_EQ(filter->GetSetting(SONREL_SETTING_QUALITY, &read_quality), S_OK);
    ASSERT_EQ(filter->GetSetting(SONREL_SETTING_DITHER, &read_dither), S_OK);
    EXPECT_EQ(read_quality, quality);
    EXPECT_EQ(read_dither, dither);
}

struct QualityCase {
    DWORD id;
    BOOL value;
    HRESULT expected_result;
    // For a refused value this is the untouched default: quality 3 gives E_INVALIDARG and then
    // still reads SONREL_QUALITY_EXACT.
    BOOL expected_stored;  // what GetSetting(id) reports afterwards, from the defaults
};
// GoogleTest finds this by its name and signature and prints the case with it instead of dumping
// raw bytes.
void PrintTo(const QualityCase& c, std::ostream* os) { *os << "id " << c.id << " value " << c.value; }

class QualitySettingTable : public QualityDefaults, public ::testing::WithParamInterface<QualityCase> {};

// Each case gets a new filter and, through the fixture, no stored default, so what is read back
// comes from this one SetSetting call or from the built-in default.
TEST_P(QualitySettingTable, StoresTheLevelsAndTheDitherSwitch) {
    const QualityCase& c = GetParam();
    FilterUnderTest filter;
    EXPECT_EQ(filter->SetSetting(c.id, c.value), c.expected_result);
    BOOL stored = 99;
    ASSERT_EQ(filter->GetSetting(c.id, &stored), S_OK);
    EXPECT_EQ(stored, c.expected_stored);
}

// The dither default is TRUE, so the case with 0 shows a real change, while 7 shows that a
// non-zero value reads back as TRUE and not as 7.
INSTANTIATE_TEST_SUITE_P(
    Values, QualitySettingTable,
    ::testing::Values(QualityCase{SONREL_SETTING_QUALITY, SONREL_QUALITY_HIGH, S_OK, SONREL_QUALITY_HIGH},
                      QualityCase{SONREL_SETTING_QUALITY, SONREL_QUALITY_VERY_HIGH, S_OK, SONREL_QUALITY_VERY_HIGH},
                      QualityCase{SONREL_SETTING_QUALITY, SONREL_QUALITY_EXACT, S_OK, SONREL_QUALITY_EXACT},
                      QualityCase{SONREL_SETTING_QUALITY, 3, E_INVALIDARG, SONREL_QUALITY_EXACT},
                      QualityCase{SONREL_SETTING_QUALITY, -1, E_INVALIDARG, SONREL_QUALITY_EXACT},
                      QualityCase{SONREL_SETTING_DITHER, 0, S_OK, FALSE},
                      QualityCase{SONREL_SETTING_DITHER, 7, S_OK, TRUE}));

TEST_F(QualityDefaults, ANewFilterIsExactWithDitherWithoutADefault) {
    FilterUnderTest filter;
    expect_settings(filter, SONREL_QUALITY_EXACT, TRUE);
}

TEST_F(QualityDefaults, ANewFilterTakesTheUsersStoredDefaultAndAnInstanceOverridesIt) {
    ASSERT_TRUE(write_user_defaults(UserDefaults{SONREL_QUALITY_VERY_HIGH, FALSE}));
    FilterUnderTest filter;
    expect_settings(filter, SONREL_QUALITY_VERY_HIGH, FALSE);
    // One instance changed; the next new one still starts from the default.
    ASSERT_EQ(filter->SetSetting(SONREL_SETTING_QUALITY, SONREL_QUALITY_HIGH), S_OK);
    // Built while the first filter still exists with its changed quality, so a setting shared
    // between instances or written back to the registry would be seen here.
    FilterUnderTest next;
    expect_settings(next, SONREL_QUALITY_VERY_HIGH, FALSE);
}

// Each value is wrong in its own way: Quality has the right registry type but a number that is no
// level, and Dither has the wrong registry type.
TEST_F(QualityDefaults, AStoredValueNoLevelHasIsNotTaken) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kUserDefaultsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD level = 7;
    RegSetValueExW(key, L"Quality", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), sizeof level);
    // The 4 bytes are the digit and its terminator, two bytes each. Read as a number or as text
    // the value would mean no dither, so the TRUE expected below shows that it was ignored.
    RegSetValueExW(key, L"Dither", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"0"), 4);
    RegCloseKey(key);
    FilterUnderTest filter;
    expect_settings(filter, SONREL_QUALITY_EXACT, TRUE);
}

TEST_F(QualityDefaults, QualityAndDitherAreRefusedUnlessStopped) {
    ConnectedFilter graph(plain_type(2, 16, 44100));
    ASSERT_EQ(graph.output_result, S_OK);
    // The unary plus turns each lambda into a plain function pointer; without it the two would
    // have different types and the list could not be deduced. Run follows Pause with no Stop
    // between them.
    for (auto enter : {+[](IBaseFilter* f) { return f->Pause(); }, +[](IBaseFilter* f) { return f->Run(0); }}) {
        ASSERT_EQ(enter(graph.filter.base_filter()), S_OK);
        EXPECT_EQ(graph.filter->SetSetting(SONREL_SETTING_QUALITY, SONREL_QUALITY_HIGH), VFW_E_NOT_STOPPED);
        EXPECT_EQ(graph.filter->SetSetting(SONREL_SETTING_DITHER, FALSE), VFW_E_NOT_STOPPED);
        // Regulation still switches at any time.
        EXPECT_EQ(graph.filter->SetSetting(SONREL_SETTING_PTS_REGULATION, TRUE), S_OK);
        // A refused call must also leave the stored value alone, not just return an error.
        BOOL quality = 9;
        ASSERT_EQ(graph.filter->GetSetting(SONREL_SETTING_QUALITY, &quality), S_OK);
        EXPECT_EQ(quality, SONREL_QUALITY_EXACT);
    }
    graph.filter.base_filter()->Stop();
    // The same call that was refused twice succeeds once stopped, which ties the refusals to the
    // state and not to the value.
    EXPECT_EQ(graph.filter->SetSetting(SONREL_SETTING_QUALITY, SONREL_QUALITY_HIGH), S_OK);
}

// ---- the settings table: what is stored and what a new filter reads of it ----

// A key of this test program's own: the table's tests never touch the key players read.
class StoredDefaults : public ::testing::Test {
protected:
    void SetUp() override {
        std::swprintf(m_key, std::size(m_key), L"Software\\Tarvelo\\Audio Resampler Test %lu",
                      static_cast<unsigned long>(GetCurrentProcessId()));
        RegDeleteKeyW(HKEY_CURRENT_USER, m_key);
        use_user_defaults_key(m_key);
    }
    void TearDown() override {
        use_user_defaults_key(nullptr);
        RegDeleteKeyW(HKEY_CURRENT_USER, m_key);
    }
    void store(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, m_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    void store_dword(const wchar_t* name, DWORD value) { store(name, REG_DWORD, &value, sizeof value); }
    bool stored_dword(const wchar_t* name, DWORD* value) const {
        DWORD size = sizeof *value, type = 0;
        return RegGetValueW(HKEY_CURRENT_USER, m_key, name, RRF_RT_ANY, &type, value, &size) == ERROR_SUCCESS &&
               type == REG_DWORD;
    }
    wchar_t m_key[96] = {};
};

TEST_F(StoredDefaults, NothingStoredIsEveryRowsBuiltInValueAndSetsNoFormat) {
    const UserDefaults read = read_user_defaults();
    for (const DefaultSettingRow& row : kDefaultSettings) EXPECT_EQ(read.value(row.id), row.built_in) << row.name;
    EXPECT_FALSE(read.sets_format());
    const UserDefaults built_in;
    for (const DefaultSettingRow& row : kDefaultSettings) EXPECT_EQ(built_in.value(row.id), row.built_in) << row.name;
}

struct StoredValueCase {
    DefaultSetting id;
    DWORD stored;
    DWORD read;  // what read_user_defaults makes of it
};
void PrintTo(const StoredValueCase& c, std::ostream* os) {
    *os << default_setting(c.id).name << " stored " << c.stored;
}
class StoredValueTable : public StoredDefaults, public ::testing::WithParamInterface<StoredValueCase> {};

TEST_P(StoredValueTable, EachValueIsCheckedAgainstItsRowAloneAndAnythingElseReadsAsToday) {
    const StoredValueCase& c = GetParam();
    const DefaultSettingRow& row = default_setting(c.id);
    store_dword(row.value_name, c.stored);
    const UserDefaults read = read_user_defaults();
    EXPECT_EQ(read.value(c.id), c.read);
    // The other rows are untouched by this one's value.
    for (const DefaultSettingRow& other : kDefaultSettings)
        if (other.id != c.id) EXPECT_EQ(read.value(other.id), other.built_in) << other.name;
}

INSTANTIATE_TEST_SUITE_P(
    Values, StoredValueTable,
    ::testing::Values(StoredValueCase{DefaultSetting::output_rate, 48000, 48000},
                      StoredValueCase{DefaultSetting::output_rate, 192000, 192000},
                      StoredValueCase{DefaultSetting::output_rate, 44101, 0},
                      StoredValueCase{DefaultSetting::output_rate, 0xFFFFFFFF, 0},
                      StoredValueCase{DefaultSetting::sample_format, SAMPLE_FORMAT_S32, SAMPLE_FORMAT_S32},
                      StoredValueCase{DefaultSetting::sample_format, SAMPLE_FORMAT_F32, SAMPLE_FORMAT_F32},
                      StoredValueCase{DefaultSetting::sample_format, 6, SAMPLE_FORMAT_INPUT},
                      StoredValueCase{DefaultSetting::channels, 2, 2},
                      StoredValueCase{DefaultSetting::channels, 8, 8},
                      StoredValueCase{DefaultSetting::channels, 9, 0},
                      StoredValueCase{DefaultSetting::quality, 2, 2},
                      StoredValueCase{DefaultSetting::quality, 3, 0},
                      StoredValueCase{DefaultSetting::dither, 0, 0},
                      StoredValueCase{DefaultSetting::dither, 7, 1},
                      StoredValueCase{DefaultSetting::pts_regulation, 1, 1},
                      StoredValueCase{DefaultSetting::pts_regulation, 5, 1}));

// The stored rate is checked against the stored level: the high levels take every whole rate
// of their range, the exact level (and a level that is none) only its twelve.
struct StoredRateCase {
    DWORD stored_quality;  // kNoQuality: none stored
    DWORD stored_rate;
    DWORD read;
};
constexpr DWORD kNoQuality = 0xFFFFFFFF;
void PrintTo(const StoredRateCase& c, std::ostream* os) {
    *os << "quality " << c.stored_quality << " rate " << c.stored_rate;
}
class StoredRateAtLevel : public StoredDefaults, public ::testing::WithParamInterface<StoredRateCase> {};

TEST_P(StoredRateAtLevel, IsTakenOnlyWhereTheStoredLevelConvertsIt) {
    const StoredRateCase& c = GetParam();
    if (c.stored_quality != kNoQuality) store_dword(L"Quality", c.stored_quality);
    store_dword(L"OutputRate", c.stored_rate);
    EXPECT_EQ(read_user_defaults().output_rate, c.read);
}

INSTANTIATE_TEST_SUITE_P(
    Values, StoredRateAtLevel,
    ::testing::Values(StoredRateCase{kNoQuality, 47999, 0}, StoredRateCase{SONREL_QUALITY_EXACT, 47999, 0},
                      StoredRateCase{SONREL_QUALITY_EXACT, 352800, 0},
                      StoredRateCase{SONREL_QUALITY_EXACT, 48000, 48000},
                      StoredRateCase{SONREL_QUALITY_HIGH, 47999, 47999},
                      StoredRateCase{SONREL_QUALITY_HIGH, 48000, 48000},
                      StoredRateCase{SONREL_QUALITY_HIGH, 1000, 1000},
                      StoredRateCase{SONREL_QUALITY_HIGH, 999, 0},
                      StoredRateCase{SONREL_QUALITY_VERY_HIGH, 768000, 768000},
                      StoredRateCase{SONREL_QUALITY_VERY_HIGH, 768001, 0},
                      StoredRateCase{SONREL_QUALITY_HIGH, 0, 0},
                      // A level that is none reads as exact, and so does its rate.
                      StoredRateCase{3, 47999, 0}));

TEST_F(StoredDefaults, OneRateIsWrittenAloneAtTheStoredLevel) {
    EXPECT_FALSE(write_user_default(DefaultSetting::output_rate, 47999)) << "nothing stored is exact";
    ASSERT_TRUE(write_user_default(DefaultSetting::quality, SONREL_QUALITY_HIGH));
    EXPECT_TRUE(write_user_default(DefaultSetting::output_rate, 47999));
    EXPECT_FALSE(write_user_default(DefaultSetting::output_rate, 768001));
    EXPECT_EQ(read_user_defaults().output_rate, 47999u);
}

TEST_F(StoredDefaults, AValueOfAnotherTypeIsNotTaken) {
    store(L"OutputRate", REG_SZ, L"48000", sizeof L"48000");
    const unsigned long long wide = 48000;
    store(L"Channels", REG_QWORD, &wide, sizeof wide);
    const UserDefaults read = read_user_defaults();
    EXPECT_EQ(read.output_rate, 0u);
    EXPECT_EQ(read.channels, 0u);
}

TEST_F(StoredDefaults, WhatIsWrittenIsReadBackUnderEachRowsValueName) {
    UserDefaults chosen;
    chosen.quality = SONREL_QUALITY_HIGH;
    chosen.dither = FALSE;
    chosen.output_rate = 96000;
    chosen.sample_format = SAMPLE_FORMAT_S24;
    chosen.channels = 6;
    chosen.pts_regulation = TRUE;
    ASSERT_TRUE(write_user_defaults(chosen));
    const UserDefaults read = read_user_defaults();
    for (const DefaultSettingRow& row : kDefaultSettings) {
        EXPECT_EQ(read.value(row.id), chosen.value(row.id)) << row.name;
        DWORD stored = 0;
        ASSERT_TRUE(stored_dword(row.value_name, &stored)) << row.name;
        EXPECT_EQ(stored, chosen.value(row.id)) << row.name;
    }
}

TEST_F(StoredDefaults, OneValueIsWrittenAloneAndOneItsRowDoesNotTakeIsRefused) {
    UserDefaults chosen;
    chosen.quality = SONREL_QUALITY_VERY_HIGH;
    chosen.channels = 2;
    ASSERT_TRUE(write_user_defaults(chosen));
    EXPECT_TRUE(write_user_default(DefaultSetting::output_rate, 48000));
    // A rate beyond what any level converts (at very high 48001 Hz is one it takes).
    EXPECT_FALSE(write_user_default(DefaultSetting::output_rate, 768001));
    EXPECT_FALSE(write_user_default(DefaultSetting::channels, 0xFFFFFFFF));
    const UserDefaults read = read_user_defaults();
    EXPECT_EQ(read.output_rate, 48000u);
    EXPECT_EQ(read.quality, static_cast<DWORD>(SONREL_QUALITY_VERY_HIGH));
    EXPECT_EQ(read.channels, 2u);
}

TEST_F(StoredDefaults, TheKeyPlayersReadIsNotTouchedWhileATestKeyIsInUse) {
    HKEY players = nullptr;
    const bool existed = RegOpenKeyExW(HKEY_CURRENT_USER, kUserDefaultsKey, 0, KEY_READ, &players) == ERROR_SUCCESS;
    if (existed) RegCloseKey(players);
    ASSERT_TRUE(write_user_default(DefaultSetting::channels, 2));
    EXPECT_EQ(existed, RegOpenKeyExW(HKEY_CURRENT_USER, kUserDefaultsKey, 0, KEY_READ, &players) == ERROR_SUCCESS);
    if (players != nullptr) RegCloseKey(players);
    EXPECT_STRNE(user_defaults_key(), kUserDefaultsKey);
}

TEST(SettingsTable, OnlyTheRateTakesARangeAtTheHighLevelsAndItIsTheirs) {
    for (const DefaultSettingRow& row : kDefaultSettings) {
        if (row.id == DefaultSetting::output_rate) continue;
        EXPECT_EQ(row.at_high_levels.highest, 0u) << row.name;
    }
    const SettingRange& rates = default_setting(DefaultSetting::output_rate).at_high_levels;
    EXPECT_EQ(rates.lowest, static_cast<DWORD>(kLowestAnyRate));
    EXPECT_EQ(rates.highest, static_cast<DWORD>(kHighestAnyRate));
    for (const DWORD rate : {rates.lowest, rates.highest, DWORD{47999}, DWORD{352800}})
        EXPECT_TRUE(is_supported_rate(static_cast<int32_t>(rate), tarvelo::Quality::high)) << rate;
}

TEST(SettingsTable, EveryChoiceIsOneTheFilterTakesAndNamedOnce) {
    for (const DefaultSettingRow& row : kDefaultSettings) {
        for (std::size_t i = 0; i < row.choice_count; ++i) {
            const SettingChoice& choice = row.choices[i];
            ASSERT_NE(choice.label, nullptr);
            EXPECT_GT(std::wcslen(choice.label), 0u);
            EXPECT_EQ(accepted_value(row, choice.value), std::optional<DWORD>(choice.value)) << row.name;
            for (std::size_t j = 0; j < i; ++j) {
                EXPECT_NE(row.choices[j].value, choice.value) << row.name;
                EXPECT_STRNE(row.choices[j].label, choice.label) << row.name;
            }
        }
    }
    for (std::size_t i = 1; i < std::size(kOutputRateChoices); ++i)
        EXPECT_TRUE(is_supported_rate(static_cast<int32_t>(kOutputRateChoices[i].value)));
    // The layout names follow the engine's default speaker masks.
    EXPECT_EQ(default_channel_mask(6), 0x3Fu);
    EXPECT_STREQ(find_choice(default_setting(DefaultSetting::channels), 6)->label, L"6 (5.1)");
    EXPECT_EQ(default_channel_mask(8), 0x63Fu);
    EXPECT_STREQ(find_choice(default_setting(DefaultSetting::channels), 8)->label, L"8 (7.1)");
}

// ---- the output format a default asks for ----

WAVEFORMATEXTENSIBLE input_record(bool extensible, bool float_samples, int channels, int bits, int rate,
                                  uint32_t mask) {
    WAVEFORMATEXTENSIBLE record = make_extensible_format(float_samples, channels, bits, rate, mask);
    if (!extensible) {
        record.Format.wFormatTag = float_samples ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
        record.Format.cbSize = 0;
    }
    return record;
}

struct DefaultFormatCase {
    const char* what;
    DWORD rate, sample_format, channels;  // the defaults
    WAVEFORMATEXTENSIBLE input;
    bool expect_format;
    bool float_samples;
    int out_channels, out_bits, out_rate;
    uint32_t out_mask;
};
void PrintTo(const DefaultFormatCase& c, std::ostream* os) { *os << c.what; }
class DefaultFormatTable : public ::testing::TestWithParam<DefaultFormatCase> {};

TEST_P(DefaultFormatTable, TheInputsFieldsAreFilledFromTheInput) {
    const DefaultFormatCase& c = GetParam();
    UserDefaults defaults;
    defaults.output_rate = c.rate;
    defaults.sample_format = c.sample_format;
    defaults.channels = c.channels;
    const std::optional<WAVEFORMATEXTENSIBLE> format = default_output_format(defaults, c.input.Format);
    ASSERT_EQ(format.has_value(), c.expect_format);
    if (!format) return;
    const WAVEFORMATEXTENSIBLE expected =
        make_extensible_format(c.float_samples, c.out_channels, c.out_bits, c.out_rate, c.out_mask);
    EXPECT_EQ(std::memcmp(&*format, &expected, sizeof expected), 0)
        << format->Format.nChannels << " ch " << format->Format.wBitsPerSample << " bits "
        << format->Format.nSamplesPerSec << " Hz mask " << format->dwChannelMask;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultFormatTable,
    ::testing::Values(
        DefaultFormatCase{"nothing chosen", 0, SAMPLE_FORMAT_INPUT, 0, input_record(false, false, 2, 16, 44100, 3),
                          false},
        DefaultFormatCase{"48k s16 stereo from 44.1k stereo", 48000, SAMPLE_FORMAT_S16, 2,
                          input_record(false, false, 2, 16, 44100, 3), true, false, 2, 16, 48000, 0x3},
        DefaultFormatCase{"48k s16 stereo from 96k 5.1 float", 48000, SAMPLE_FORMAT_S16, 2,
                          input_record(true, true, 6, 32, 96000, 0x3F), true, false, 2, 16, 48000, 0x3},
        DefaultFormatCase{"rate only keeps the input's kind and its mask", 48000, SAMPLE_FORMAT_INPUT, 0,
                          input_record(true, true, 6, 32, 96000, 0x60F), true, true, 6, 32, 48000, 0x60F},
        DefaultFormatCase{"s32 is integer", 0, SAMPLE_FORMAT_S32, 0, input_record(false, true, 2, 32, 44100, 3),
                          true, false, 2, 32, 44100, 0x3},
        DefaultFormatCase{"f32 is float", 0, SAMPLE_FORMAT_F32, 0, input_record(false, false, 1, 8, 8000, 4), true,
                          true, 1, 32, 8000, 0x4},
        DefaultFormatCase{"a plain input's new count takes the default mask", 0, SAMPLE_FORMAT_INPUT, 8,
                          input_record(false, false, 2, 24, 48000, 3), true, false, 8, 24, 48000, 0x63F},
        DefaultFormatCase{"an input of a rate the filter does not take", 48000, SAMPLE_FORMAT_S16, 2,
                          input_record(false, false, 2, 16, 44101, 3), false}));

// At the high levels a default applies to any input they convert; a default rate the filter's
// level does not take, or a count the input cannot be mixed to, is the input's instead.
struct LevelFormatCase {
    const char* what;
    tarvelo::Quality level;
    DWORD rate, sample_format, channels;  // the defaults
    WAVEFORMATEXTENSIBLE input;
    bool expect_format;
    int out_channels, out_bits, out_rate;
    uint32_t out_mask;
};
void PrintTo(const LevelFormatCase& c, std::ostream* os) { *os << c.what; }
class DefaultFormatAtLevel : public ::testing::TestWithParam<LevelFormatCase> {};

TEST_P(DefaultFormatAtLevel, FollowsWhatTheLevelConverts) {
    const LevelFormatCase& c = GetParam();
    UserDefaults defaults;
    defaults.output_rate = c.rate;
    defaults.sample_format = c.sample_format;
    defaults.channels = c.channels;
    const std::optional<WAVEFORMATEXTENSIBLE> format = default_output_format(defaults, c.input.Format, c.level);
    ASSERT_EQ(format.has_value(), c.expect_format);
    if (!format) return;
    const WAVEFORMATEXTENSIBLE expected =
        make_extensible_format(false, c.out_channels, c.out_bits, c.out_rate, c.out_mask);
    EXPECT_EQ(std::memcmp(&*format, &expected, sizeof expected), 0)
        << format->Format.nChannels << " ch " << format->Format.wBitsPerSample << " bits "
        << format->Format.nSamplesPerSec << " Hz mask " << format->dwChannelMask;
}

constexpr tarvelo::Quality kExactLevel = tarvelo::Quality::exact;
constexpr tarvelo::Quality kHighLevel = tarvelo::Quality::high;
constexpr tarvelo::Quality kVeryHighLevel = tarvelo::Quality::very_high;

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultFormatAtLevel,
    ::testing::Values(
        LevelFormatCase{"high: a 352.8 kHz input to the stored 48 kHz", kHighLevel, 48000, SAMPLE_FORMAT_S16, 0,
                        input_record(false, false, 2, 24, 352800, 3), true, 2, 16, 48000, 0x3},
        LevelFormatCase{"exact: a 352.8 kHz input is none of its own", kExactLevel, 48000, SAMPLE_FORMAT_S16, 0,
                        input_record(false, false, 2, 24, 352800, 3), false, 0, 0, 0, 0},
        LevelFormatCase{"high: a stored 47999 Hz", kHighLevel, 47999, SAMPLE_FORMAT_INPUT, 0,
                        input_record(false, false, 2, 16, 44100, 3), true, 2, 16, 47999, 0x3},
        LevelFormatCase{"very high: a stored 768 kHz", kVeryHighLevel, 768000, SAMPLE_FORMAT_S24, 0,
                        input_record(false, false, 1, 16, 44100, 4), true, 1, 24, 768000, 0x4},
        LevelFormatCase{"exact: a stored 47999 Hz is the input's rate", kExactLevel, 47999, SAMPLE_FORMAT_S24, 0,
                        input_record(false, false, 2, 16, 44100, 3), true, 2, 24, 44100, 0x3},
        LevelFormatCase{"high: 10 channels keep their count, the rate still applies", kHighLevel, 48000,
                        SAMPLE_FORMAT_INPUT, 2, input_record(true, false, 10, 16, 96000, 0x3FF), true, 10, 16, 48000,
                        0x3FF},
        LevelFormatCase{"high: 32 channels", kHighLevel, 0, SAMPLE_FORMAT_S32, 0,
                        input_record(true, false, 32, 16, 48000, 0), true, 32, 32, 48000, 0},
        LevelFormatCase{"exact: 10 channels are none of its own", kExactLevel, 48000, SAMPLE_FORMAT_INPUT, 0,
                        input_record(true, false, 10, 16, 48000, 0x3FF), false, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<LevelFormatCase>& info) {
        std::string name;
        for (const char* c = info.param.what; *c != 0; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

}  // namespace
