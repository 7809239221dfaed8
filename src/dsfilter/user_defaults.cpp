#include "dsfilter/user_defaults.h"

#include "tarvelo/isonrelsetting.h"

#include <atomic>

namespace {

static_assert(std::size(kOutputRateChoices) == kSupportedRates.size() + 1, "one choice per supported rate");
static_assert(std::size(kChannelChoices) == kSupportedChannels.size() + 1, "one choice per channel count");
static_assert(std::size(kQualityChoices) == SONREL_QUALITY_VERY_HIGH + 1, "one choice per SonrelQuality");
static_assert(SONREL_QUALITY_EXACT == 0 && SONREL_QUALITY_HIGH == 1 && SONREL_QUALITY_VERY_HIGH == 2,
              "the quality choices are SonrelQuality's values");

constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < kDefaultSettingCount; ++i) {
        const DefaultSettingRow& row = kDefaultSettings[i];
        if (static_cast<std::size_t>(row.id) != i) return false;
        if (row.choice_count == 0 || row.choices[0].value != row.built_in) return false;
    }
    return true;
}
static_assert(rows_in_order(), "rows follow DefaultSetting and list their built-in value first");

constexpr bool rates_match() {
    for (std::size_t i = 0; i < kSupportedRates.size(); ++i)
        if (kOutputRateChoices[i + 1].value != static_cast<DWORD>(kSupportedRates[i])) return false;
    return true;
}
static_assert(rates_match(), "the rate choices are the supported rates, in their order");

std::atomic<const wchar_t*> g_key{nullptr};

bool read_dword(HKEY key, const wchar_t* name, DWORD& value) {
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    // Type and size are both checked because the query also succeeds for other kinds of value that
    // fit in four bytes, such as a one-character string. On failure the caller's value stays
    // untouched.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof data)
        return false;
    value = data;
    return true;
}

bool set_dword(HKEY key, const wchar_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
           ERROR_SUCCESS;
}

HKEY create_key() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, user_defaults_key(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

struct FormatOfChoice {
    int32_t bits;
    bool float_samples;
};
constexpr FormatOfChoice format_of_choice(DWORD choice) {
    switch (choice) {
    case SAMPLE_FORMAT_U8: return {8, false};
    case SAMPLE_FORMAT_S16: return {16, false};
    case SAMPLE_FORMAT_S24: return {24, false};
    case SAMPLE_FORMAT_S32: return {32, false};
    case SAMPLE_FORMAT_F32: return {32, true};
    default: return {0, false};
    }
}

}  // namespace

DWORD UserDefaults::value(DefaultSetting id) const {
    switch (id) {
    case DefaultSetting::output_rate: return output_rate;
    case DefaultSetting::sample_format: return sample_format;
    case DefaultSetting::channels: return channels;
    case DefaultSetting::quality: return quality;
    case DefaultSetting::dither: return dither ? 1 : 0;
    case DefaultSetting::pts_regulation: return pts_regulation ? 1 : 0;
    }
    return 0;
}

void UserDefaults::set_value(DefaultSetting id, DWORD value) {
    switch (id) {
    case DefaultSetting::output_rate: output_rate = value; return;
    case DefaultSetting::sample_format: sample_format = value; return;
    case DefaultSetting::channels: channels = value; return;
    case DefaultSetting::quality: quality = value; return;
    case DefaultSetting::dither: dither = value != 0 ? TRUE : FALSE; return;
    case DefaultSetting::pts_regulation: pts_regulation = value != 0 ? TRUE : FALSE; return;
    }
}

void use_user_defaults_key(const wchar_t* key) { g_key.store(key); }

const wchar_t* user_defaults_key() {
    const wchar_t* key = g_key.load();
    return key != nullptr ? key : kUserDefaultsKey;
}

UserDefaults read_user_defaults() {
    UserDefaults defaults;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, user_defaults_key(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return defaults;
    // The level first: what the other rows take depends on it.
    const DefaultSettingRow& quality_row = default_setting(DefaultSetting::quality);
    DWORD stored_level = 0;
    if (read_dword(key, quality_row.value_name, stored_level))
        if (const std::optional<DWORD> value = accepted_value(quality_row, stored_level)) defaults.quality = *value;
    const tarvelo::Quality level = static_cast<tarvelo::Quality>(defaults.quality);
    for (const DefaultSettingRow& row : kDefaultSettings) {
        DWORD stored = 0;
        if (row.id == DefaultSetting::quality || !read_dword(key, row.value_name, stored)) continue;
        // A value another program or an older version left that the row does not have is
        // not taken; nor is a rate only the high levels convert while the level is exact.
        if (const std::optional<DWORD> value = accepted_value(row, stored, level)) defaults.set_value(row.id, *value);
    }
    RegCloseKey(key);
    return defaults;
}

bool write_user_defaults(const UserDefaults& defaults) {
    HKEY key = create_key();
    if (key == nullptr) return false;
    bool ok = true;
    for (const DefaultSettingRow& row : kDefaultSettings) ok = set_dword(key, row.value_name, defaults.value(row.id)) && ok;
    RegCloseKey(key);
    return ok;
}

bool write_user_default(DefaultSetting id, DWORD value) {
    const DefaultSettingRow& row = default_setting(id);
    const auto level = static_cast<tarvelo::Quality>(read_user_defaults().quality);
    const std::optional<DWORD> accepted = accepted_value(row, value, level);
    if (!accepted) return false;
    HKEY key = create_key();
    if (key == nullptr) return false;
    const bool ok = set_dword(key, row.value_name, *accepted);
    RegCloseKey(key);
    return ok;
}

std::optional<WAVEFORMATEXTENSIBLE> default_output_format(const UserDefaults& defaults, const WAVEFORMATEX& input,
                                                          tarvelo::Quality level) {
    if (!defaults.sets_format()) return std::nullopt;
    if (!is_supported_channel_count(input.nChannels, level) || !is_supported_bits(input.wBitsPerSample) ||
        !is_supported_rate(static_cast<int32_t>(input.nSamplesPerSec), level))
        return std::nullopt;
    const auto input_rate = static_cast<int32_t>(input.nSamplesPerSec);
    const auto default_rate = static_cast<int32_t>(defaults.output_rate);
    const int32_t rate = defaults.output_rate != 0 && is_supported_rate(default_rate, level) ? default_rate : input_rate;
    // The caller has checked the block's length for its tag.
    WAVEFORMATEXTENSIBLE record{};
    const bool extensible = input.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    if (extensible) record = *reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(&input);
    else record.Format = input;
    const FormatOfChoice chosen = format_of_choice(defaults.sample_format);
    const int32_t bits = chosen.bits != 0 ? chosen.bits : input.wBitsPerSample;
    const bool float_samples = chosen.bits != 0 ? chosen.float_samples : is_float_format(record);
    // Above 8 channels no mixing rule applies: the count stays, and the rate and sample format
    // of the default still do.
    const auto default_channels = static_cast<int32_t>(defaults.channels);
    const int32_t channels = defaults.channels != 0 && channels_can_change(input.nChannels, default_channels)
                                 ? default_channels
                                 : input.nChannels;
    const uint32_t mask =
        channels == input.nChannels && extensible ? record.dwChannelMask : default_channel_mask(channels);
    return make_extensible_format(float_samples, channels, bits, rate, mask);
}
