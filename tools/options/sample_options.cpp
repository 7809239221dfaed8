#include "tools/options/sample_options.h"

#include "convert/engine_limits.h"
#include "convert/wave_format.h"
#include "tools/options/option_table.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A rate as a number of Hz or of kHz with a 'k' ("48k", "44.1k", "11.025k") that comes to
// whole Hz; nothing otherwise.
std::optional<int32_t> parse_rate(const std::string& text) {
    if (text.empty() || (text.back() != 'k' && text.back() != 'K')) return std::nullopt;
    const std::string number = text.substr(0, text.size() - 1);
    const size_t dot = number.find('.');
    const std::string whole = number.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : number.substr(dot + 1);
    const auto digits = [](const std::string& t) { return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }); };
    // At most 6 whole and 3 fraction digits keep the result at 999999999 or below, which fits
    // int32_t. A dot needs digits after it, so "48.k" is refused.
    if (whole.empty() || whole.size() > 6 || fraction.size() > 3 || !digits(whole) || !digits(fraction) ||
        (dot != std::string::npos && fraction.empty()))
        return std::nullopt;
    // Padding the fraction to three digits multiplies by 1000 without floating point: "44.1k"
    // becomes "44" + "1" + "00", exactly 44100.
    std::string hertz = whole + fraction + std::string(3 - fraction.size(), '0');
    return static_cast<int32_t>(std::strtol(hertz.c_str(), nullptr, 10));
}

std::optional<SampleEncoding> parse_encoding(const std::string& text) {
    for (const EncodingInfo& info : kEncodings)
        if (text == info.name) return info.encoding;
    for (const EncodingWord& word : kEncodingWords)
        if (text == word.word) return word.alone;
    return std::nullopt;
}

std::vector<std::string> encoding_words() {
    std::vector<std::string> words;
    for (const EncodingInfo& info : kEncodings) words.push_back(info.name);
    for (const EncodingWord& word : kEncodingWords) words.push_back(word.word);
    return words;
}

}  // namespace

std::string encoding_names() {
    std::string text;
    for (const EncodingInfo& info : kEncodings) text += (text.empty() ? "" : ", ") + std::string(info.name);
    return text;
}

// A whole decimal number in [1, INT32_MAX]; nothing otherwise.
std::optional<int32_t> parse_positive(const std::string& text) {
    // INT32_MAX has ten digits, so longer text is refused before strtoll could overflow; leading
    // zeros count towards the ten.
    if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value < 1 || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

// Each check returns an empty string when the value is good, else the usage error.
std::string check_rate(const std::string& text, int32_t& rate) {
    // Plain Hz is tried first; "48k" fails its digit test and falls through to parse_rate.
    auto value = parse_positive(text);
    if (!value) value = parse_rate(text);
    // parse_rate lets "0k" through as 0, which is caught here.
    if (!value || *value < 1) return "invalid sample rate '" + text + "': expected a number of Hz, or of kHz as 48k";
    if (!is_supported_rate(*value))
        return "unsupported sample rate " + std::to_string(*value) + " Hz (supported: " + supported_list(kSupportedRates) + ")";
    rate = *value;
    return "";
}

std::string check_any_rate(const std::string& text, int32_t& rate) {
    auto value = parse_positive(text);
    if (!value) value = parse_rate(text);
    if (!value || *value < 1) return "invalid sample rate '" + text + "': expected a number of Hz, or of kHz as 48k";
    if (*value < kLowestAnyRate || *value > kHighestAnyRate)
        return "unsupported sample rate " + std::to_string(*value) + " Hz (supported: " + std::to_string(kLowestAnyRate) +
               " to " + std::to_string(kHighestAnyRate) + " Hz at --quality high and very-high; " +
               supported_list(kSupportedRates) + " at exact)";
    rate = *value;
    return "";
}

std::string check_any_channels(const std::string& text, int32_t& channels) {
    const auto value = parse_positive(text);
    if (!value || *value > kMaxQualityChannels)
        return "unsupported channel count '" + text + "' (supported: 1 to " + std::to_string(kMaxQualityChannels) +
               " at --quality high and very-high, " + supported_list(kSupportedChannels) + " at exact)";
    channels = *value;
    return "";
}

std::string check_rate_at_level(int32_t rate, tarvelo::Quality level) {
    if (is_supported_rate(rate, level)) return "";
    return "unsupported sample rate " + std::to_string(rate) + " Hz (supported: " + supported_list(kSupportedRates) +
           "); the exact level takes these twelve rates, --quality high and very-high any rate from " +
           std::to_string(kLowestAnyRate) + " to " + std::to_string(kHighestAnyRate) + " Hz";
}

std::string check_channels_at_level(int32_t channels, tarvelo::Quality level) {
    if (is_supported_channel_count(channels, level)) return "";
    return "unsupported channel count '" + std::to_string(channels) + "' (supported: " +
           supported_list(kSupportedChannels) + "); the exact level takes 1 to 8 channels, --quality high and " +
           "very-high up to " + std::to_string(kMaxQualityChannels) + " kept";
}

std::string check_channels(const std::string& text, int32_t& channels) {
    const auto value = parse_positive(text);
    if (!value || !is_supported_channel_count(*value))
        return "unsupported channel count '" + text + "' (supported: " + supported_list(kSupportedChannels) + ")";
    channels = *value;
    return "";
}

std::string check_encoding(const std::string& text, SampleEncoding& encoding) {
    const auto value = parse_encoding(text);
    if (!value)
        return "unknown encoding '" + text + "' (supported: " + encoding_names() + ")" + did_you_mean(text, encoding_words());
    encoding = *value;
    return "";
}

std::string check_bits(const std::string& text, int32_t& bits) {
    const auto value = parse_positive(text);
    if (!value || !is_supported_bits(*value))
        return "unsupported bits '" + text + "' (supported: " + supported_list(kSupportedBits) + ")";
    bits = *value;
    return "";
}

std::string quality_names() {
    std::string text;
    for (const QualityLevelRow& q : kLevelTable) text += (text.empty() ? "" : "|") + std::string(q.name);
    return text;
}

std::string check_quality(const std::string& text, int32_t& level) {
    for (const QualityLevelRow& q : kLevelTable) {
        if (text == q.name) {
            level = static_cast<int32_t>(q.level);
            return "";
        }
    }
    std::vector<std::string> names;
    for (const QualityLevelRow& q : kLevelTable) names.push_back(q.name);
    return "unknown quality '" + text + "' (known: " + quality_names() + ")" + did_you_mean(text, names);
}

const EncodingInfo& encoding_info(SampleEncoding encoding) {
    for (const EncodingInfo& info : kEncodings)
        if (info.encoding == encoding) return info;
    // Reached only for a value outside the table; the reference returned then is the u8 row.
    return kEncodings[0];
}

std::optional<SampleEncoding> encoding_of(int32_t bits, bool is_float) {
    // Width alone is ambiguous: 32 bits matches both s32 and f32, so is_float decides.
    for (const EncodingInfo& info : kEncodings)
        if (info.bits == bits && info.is_float == is_float) return info.encoding;
    return std::nullopt;
}


std::optional<SampleKind> sample_kind_named(const std::string& word) {
    for (const EncodingWord& entry : kEncodingWords)
        if (word == entry.word) return entry.kind;
    return std::nullopt;
}

std::string encoding_of_kind(SampleKind kind, int32_t bits, SampleEncoding& encoding) {
    const bool is_float = kind == SampleKind::floating_point;
    const auto found = encoding_of(bits, is_float);
    // Unsigned samples are 8-bit only, and 8-bit samples unsigned only.
    const bool unsigned_width = bits == 8;
    if (!found || (kind == SampleKind::unsigned_integer) != unsigned_width) {
        const char* name = kind == SampleKind::signed_integer     ? "signed integers"
                           : kind == SampleKind::unsigned_integer ? "unsigned integers"
                                                                  : "floating-point samples";
        return std::string("no ") + std::to_string(bits) + "-bit " + name + " here (encodings: " + encoding_names() + ")";
    }
    encoding = *found;
    return "";
}

std::string sample_limits_help() {
    return wrap_text("Rates (Hz): at --quality high and very-high any rate from " + std::to_string(kLowestAnyRate) +
                         " to " + std::to_string(kHighestAnyRate) + "; at exact only " +
                         supported_list(kSupportedRates) + ".",
                     80, 2) +
           wrap_text("Channels: 1 to 8, changed by the mixing rules; at high and very-high up to " +
                         std::to_string(kMaxQualityChannels) + " kept as they are. Encodings: " + encoding_names() + ".",
                     80, 2);
}
