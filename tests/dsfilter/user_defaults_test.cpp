// The quality and dither settings and the user's default they start from. These tests write
// HKEY_CURRENT_USER, which every test process shares: their program runs alone.
#include "resampler_test_support.h"

#include "dsfilter/user_defaults.h"

#include <gtest/gtest.h>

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

}  // namespace
