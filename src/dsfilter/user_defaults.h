// The user's defaults for new filters: players create a filter for every file and never ask
// for settings, so what the user chose is kept in HKEY_CURRENT_USER\Software\Tarvelo\Audio
// Resampler, one DWORD per setting, shared by 32- and 64-bit programs. The table below is
// the one description of these settings: the filter, the pages, the settings program and the
// documentation all read it. A value that is missing, of another type or outside its row's
// choices (at the high levels also its row's range) is "as today": a filter with nothing valid
// stored behaves exactly as one without the key.
#pragma once

#include <windows.h>
#include <objbase.h>

#include "convert/wave_format.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// The rows of kDefaultSettings, in its order.
enum class DefaultSetting { output_rate, sample_format, channels, quality, dither, pts_regulation };
inline constexpr std::size_t kDefaultSettingCount = 6;

// Stored values of the sample format row ("the input's" keeps the input's bits and kind).
enum SampleFormatChoice : DWORD {
    SAMPLE_FORMAT_INPUT = 0,
    SAMPLE_FORMAT_U8 = 1,
    SAMPLE_FORMAT_S16 = 2,
    SAMPLE_FORMAT_S24 = 3,
    SAMPLE_FORMAT_S32 = 4,
    SAMPLE_FORMAT_F32 = 5,
};

// One value a setting may hold, as stored and as the pages list it.
struct SettingChoice {
    DWORD value;
    const wchar_t* label;
};

// Every whole value from lowest to highest; empty when highest is 0.
struct SettingRange {
    DWORD lowest;
    DWORD highest;
    constexpr bool contains(DWORD value) const { return highest != 0 && value >= lowest && value <= highest; }
};

struct DefaultSettingRow {
    DefaultSetting id;
    const char* name;           // as documents and trace lines name the setting
    const wchar_t* value_name;  // the DWORD value under kUserDefaultsKey
    const wchar_t* label;       // the pages' caption
    DWORD built_in;             // what "as today" means: nothing missing or invalid changes it
    // On/off settings take any stored DWORD (non-zero is on), as the dither value always has;
    // the others take only the values of their choices.
    bool switch_setting;
    const SettingChoice* choices;  // in the order the pages list them; the first is built_in
    std::size_t choice_count;
    // What the row takes beside its choices while the stored level is high or very high (any
    // rate the high levels convert); nothing at exact.
    SettingRange at_high_levels = {0, 0};
};

inline constexpr SettingChoice kOutputRateChoices[] = {
    {0, L"The input's"},    {8000, L"8000 Hz"},     {11025, L"11025 Hz"},   {16000, L"16000 Hz"},
    {22050, L"22050 Hz"},   {24000, L"24000 Hz"},   {32000, L"32000 Hz"},   {44100, L"44100 Hz"},
    {48000, L"48000 Hz"},   {88200, L"88200 Hz"},   {96000, L"96000 Hz"},   {176400, L"176400 Hz"},
    {192000, L"192000 Hz"},
};
inline constexpr SettingChoice kSampleFormatChoices[] = {
    {SAMPLE_FORMAT_INPUT, L"The input's"},
    {SAMPLE_FORMAT_U8, L"8-bit integer"},
    {SAMPLE_FORMAT_S16, L"16-bit integer"},
    {SAMPLE_FORMAT_S24, L"24-bit integer"},
    {SAMPLE_FORMAT_S32, L"32-bit integer"},
    {SAMPLE_FORMAT_F32, L"32-bit float"},
};
// Named by the layout the engine's default speaker masks give each count.
inline constexpr SettingChoice kChannelChoices[] = {
    {0, L"The input's"}, {1, L"1 (mono)"}, {2, L"2 (stereo)"}, {3, L"3 (2.1)"}, {4, L"4 (quad)"},
    {5, L"5 (5.0)"},     {6, L"6 (5.1)"},  {7, L"7 (7.0)"},    {8, L"8 (7.1)"},
};
inline constexpr SettingChoice kQualityChoices[] = {
    {0, L"Exact"},
    {1, L"High"},
    {2, L"Very high"},
};
inline constexpr SettingChoice kDitherChoices[] = {{1, L"On"}, {0, L"Off"}};
inline constexpr SettingChoice kRegulationChoices[] = {{0, L"Off"}, {1, L"On"}};

inline constexpr DefaultSettingRow kDefaultSettings[kDefaultSettingCount] = {
    {DefaultSetting::output_rate, "output-rate", L"OutputRate", L"Sample rate", 0, false, kOutputRateChoices,
     std::size(kOutputRateChoices), {kLowestAnyRate, kHighestAnyRate}},
    {DefaultSetting::sample_format, "sample-format", L"SampleFormat", L"Sample format", SAMPLE_FORMAT_INPUT, false,
     kSampleFormatChoices, std::size(kSampleFormatChoices)},
    {DefaultSetting::channels, "channels", L"Channels", L"Channels", 0, false, kChannelChoices,
     std::size(kChannelChoices)},
    {DefaultSetting::quality, "quality", L"Quality", L"Conversion", 0, false, kQualityChoices,
     std::size(kQualityChoices)},
    {DefaultSetting::dither, "dither", L"Dither", L"Dither", 1, true, kDitherChoices, std::size(kDitherChoices)},
    {DefaultSetting::pts_regulation, "pts-regulation", L"PtsRegulation", L"Time stamp regulation", 0, true,
     kRegulationChoices, std::size(kRegulationChoices)},
};

constexpr const DefaultSettingRow& default_setting(DefaultSetting id) {
    return kDefaultSettings[static_cast<std::size_t>(id)];
}

// The row's choice for a stored value, or null when the row does not take it.
constexpr const SettingChoice* find_choice(const DefaultSettingRow& row, DWORD value) {
    for (std::size_t i = 0; i < row.choice_count; ++i)
        if (row.choices[i].value == value) return &row.choices[i];
    return nullptr;
}

// What a stored value means at the stored level: on/off settings fold to 0/1, others are kept
// if the row takes them (a choice, or at the high levels a value of the row's range); nothing
// when the value is not taken.
constexpr std::optional<DWORD> accepted_value(const DefaultSettingRow& row, DWORD stored,
                                              tarvelo::Quality level = tarvelo::Quality::exact) {
    if (row.switch_setting) return stored != 0 ? 1u : 0u;
    if (find_choice(row, stored) != nullptr) return stored;
    if (level != tarvelo::Quality::exact && row.at_high_levels.contains(stored)) return stored;
    return std::nullopt;
}

struct UserDefaults {
    DWORD quality = 0;  // SonrelQuality; exact when nothing (or nothing valid) is stored
    BOOL dither = TRUE;
    // Hz: one of kSupportedRates, at a stored high level any rate it converts; 0 = the input's
    DWORD output_rate = 0;
    DWORD sample_format = SAMPLE_FORMAT_INPUT;  // SampleFormatChoice
    DWORD channels = 0;                         // 1-8; 0 = the input's
    BOOL pts_regulation = FALSE;

    // True when a new filter's output format differs from what it is today (some field is
    // not "the input's").
    bool sets_format() const { return output_rate != 0 || sample_format != SAMPLE_FORMAT_INPUT || channels != 0; }
    DWORD value(DefaultSetting id) const;
    void set_value(DefaultSetting id, DWORD value);
};

// What is stored, each value checked against its row at the stored level (read first); the
// row's built-in value for anything missing or invalid.
UserDefaults read_user_defaults();
// Stores every value (a page that edits some settings reads the others first, so it does
// not reset them); false when the key cannot be written.
bool write_user_defaults(const UserDefaults& defaults);
// Stores one value; false when the key cannot be written or the row does not take the value
// at the level stored now.
bool write_user_default(DefaultSetting id, DWORD value);

// The output format a new filter at `level` with these defaults proposes for `input`: "the
// input's" fields are the input's (its speaker mask kept while the channel count is), the
// others the defaults'; a default rate the level does not take is the input's, and so is a
// default channel count the input's count cannot be mixed to. `input` comes from a block
// usable_wave_format accepted. Nothing when the defaults set no format field or the input has
// values the level does not take.
std::optional<WAVEFORMATEXTENSIBLE> default_output_format(const UserDefaults& defaults, const WAVEFORMATEX& input,
                                                          tarvelo::Quality level = tarvelo::Quality::exact);

// The key, for tests and the uninstaller's notes.
inline constexpr const wchar_t* kUserDefaultsKey = L"Software\\Tarvelo\\Audio Resampler";

// For tests in one process: read and write another key under HKEY_CURRENT_USER instead (null
// goes back to kUserDefaultsKey), so tests running beside each other do not share a default.
void use_user_defaults_key(const wchar_t* key);
const wchar_t* user_defaults_key();

// ---- which output format a filter uses, and why: for the Output Format page ----

enum class OutputFormatSource : DWORD {
    input = 0,             // nothing chosen: the input's format or one downstream asked for
    user_default = 1,      // the stored default, as the user chose it
    default_refused = 2,   // the stored default was refused downstream: the filter's own offer is used
    application = 3,       // the application's SetFormat overrides the default
};

// {6A0D3E52-8C1F-4B79-A4E6-1D2F93B75C08}; the filter answers QueryInterface for it.
inline constexpr IID IID_IResamplerFormatSource = {
    0x6a0d3e52, 0x8c1f, 0x4b79, {0xa4, 0xe6, 0x1d, 0x2f, 0x93, 0xb7, 0x5c, 0x08}};
struct IResamplerFormatSource : public IUnknown {
    // S_OK with the source and, when stored defaults are involved, the default's format
    // (zeroed otherwise); E_POINTER for a null pointer. Any thread, any state.
    virtual HRESULT STDMETHODCALLTYPE GetFormatSource(OutputFormatSource* source,
                                                      WAVEFORMATEXTENSIBLE* default_format) = 0;
};
