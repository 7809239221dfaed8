// The values the tools' options share: sample encodings by their names (one table for every
// tool), and the rate, channel, encoding and bits values with the usage error each gives.
#pragma once

#include "convert/quality.h"

#include "convert/wave_format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Sample encodings by their command-line names.
enum class SampleEncoding { u8, s16, s24, s32, f32 };

struct EncodingInfo {
    SampleEncoding encoding;
    const char* name;
    int32_t bits;
    bool is_float;
};

inline constexpr EncodingInfo kEncodings[] = {
    {SampleEncoding::u8, "u8", 8, false},   {SampleEncoding::s16, "s16", 16, false},
    {SampleEncoding::s24, "s24", 24, false}, {SampleEncoding::s32, "s32", 32, false},
    {SampleEncoding::f32, "f32", 32, true},
};

// sox's words for a kind of sample (-e signed-integer, -e float), each standing for the
// encoding it gives without -b; with -b the width comes from there (see encoding_of_kind).
enum class SampleKind { signed_integer, unsigned_integer, floating_point };
struct EncodingWord {
    const char* word;
    SampleKind kind;
    SampleEncoding alone;  // without -b
};
inline constexpr EncodingWord kEncodingWords[] = {
    {"signed-integer", SampleKind::signed_integer, SampleEncoding::s16},
    {"unsigned-integer", SampleKind::unsigned_integer, SampleEncoding::u8},
    {"floating-point", SampleKind::floating_point, SampleEncoding::f32},
    {"float", SampleKind::floating_point, SampleEncoding::f32},
};
// The kind a sox word names; nothing for our own names and unknown words.
std::optional<SampleKind> sample_kind_named(const std::string& word);
// The encoding of that kind at `bits`; the usage error when there is none.
std::string encoding_of_kind(SampleKind kind, int32_t bits, SampleEncoding& encoding);

const EncodingInfo& encoding_info(SampleEncoding encoding);
// The encoding of a record's bits and float-ness; nothing for widths the tool cannot name.
std::optional<SampleEncoding> encoding_of(int32_t bits, bool is_float);


// The conversion levels by their names: the engine's level table (convert/quality.h).
std::string check_quality(const std::string& text, int32_t& level);
std::string quality_names();  // "exact|high|very-high"

// "u8, s16, s24, s32, f32"
std::string encoding_names();
// The help's lines on the rates and channels each level takes and the encodings, wrapped
// within 80 columns: the same for every tool.
std::string sample_limits_help();

// A whole decimal number in [1, INT32_MAX]; nothing otherwise.
std::optional<int32_t> parse_positive(const std::string& text);

// Each check stores the value and returns an empty string when it is good, else the usage
// error. Rates are Hz or kHz with a 'k' ("48000", "48k", "44.1k").
std::string check_rate(const std::string& text, int32_t& rate);
std::string check_channels(const std::string& text, int32_t& channels);
// The same for the high levels' range (1000 to 768000 Hz, 1 to 32 channels); the level's own
// limits are checked once the level is known (check_rate_at_level, check_channels_at_level).
std::string check_any_rate(const std::string& text, int32_t& rate);
std::string check_any_channels(const std::string& text, int32_t& channels);
// Empty when `level` converts the rate (or count); else the usage error, which says what the
// exact level takes and what the high levels take.
std::string check_rate_at_level(int32_t rate, tarvelo::Quality level);
std::string check_channels_at_level(int32_t channels, tarvelo::Quality level);
std::string check_encoding(const std::string& text, SampleEncoding& encoding);
std::string check_bits(const std::string& text, int32_t& bits);

// An option's value through its check into the option's field: the usage error, or empty.
template <class T, class Check>
std::string store_checked(const std::string& text, std::optional<T>& field, Check check) {
    T value{};
    std::string error = check(text, value);
    if (error.empty()) field = value;
    return error;
}
