/*
 * Turns the wide command line into a ParsedPropsCommandLine and supplies the help and version
 * texts. Arguments are converted to UTF-8 for the shared parser, which calls back for the options
 * it finds; path values are converted back to wide strings when stored. Parse errors come first,
 * then help and version, and only then the check for exactly one input file. The kOptions table
 * serves both the parser and the help text.
 */
#include "tools/tarvelo-props/props_command_line.h"

#include "tarvelo_version.h"

#include "tools/options/option_table.h"

#include <algorithm>
#include <cstdint>

namespace {

// The values travel through the table as plain integers by way of id() and are cast back in the
// parser's callback.
enum class OptionId { module, shown_file, close_file, timeout, page, help, version };

constexpr int id(OptionId option) { return static_cast<int>(option); }

constexpr OptionSpec kOptions[] = {
    {id(OptionId::module), 'm', "module", "PATH", "load the filter from this TarveloResampler.ax instead of the registered one"},
    {id(OptionId::shown_file), 's', "shown-file", "PATH", "create PATH once the property page is on screen (for scripts)"},
    {id(OptionId::close_file), 'x', "close-file", "PATH", "close the property frame as soon as PATH exists (for scripts)"},
    {id(OptionId::timeout), 't', "timeout", "SECONDS",
     "close the property frame after SECONDS (default: when the user closes it)"},
    {id(OptionId::page), 'p', "page", "N", "show the filter's N-th page first (1 Output Format, 2 Quality; default 1)"},
    {id(OptionId::help), 'h', "help", nullptr, "print this help and exit"},
    {id(OptionId::version), 'V', "version", nullptr, "print the version and exit"},
};

// Paths cross the shared grammar as UTF-8 and come back as the wide strings Windows opens
// (wchar_t holds UTF-16 there, and UTF-32 elsewhere).
std::string to_utf8(const std::wstring& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. A surrogate without its partner goes on alone as a three-byte sequence,
        // which from_utf8() turns back into the same unit, so such a file name survives the round
        // trip.
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
            const uint32_t low = static_cast<uint32_t>(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // Each further byte carries six bits, the lead byte the rest: U+00E9 becomes C3 A9, and
        // U+20AC becomes E2 82 AC.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The reverse of to_utf8(). It expects well-formed sequences, as that function writes them, and
// does not check the continuation bytes.
std::wstring from_utf8(const std::string& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size();) {
        const uint8_t lead = static_cast<uint8_t>(text[i]);
        // The lead byte tells how many bytes follow, and the shifted mask removes its length bits:
        // for C3 A9, extra is 1, C3 & 1F is 3, and (3 << 6) | 29 is E9.
        const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        uint32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        // The bound on i + k keeps a sequence cut off at the end from reading past the string.
        for (int k = 1; k <= extra && i + k < text.size(); ++k) c = (c << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
        i += static_cast<size_t>(extra) + 1;
        // With 16-bit wchar_t, code points above FFFF are split again: 1F600 leaves F600, which
        // gives D83D and DE00.
        if (sizeof(wchar_t) == 2 && c >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    return out;
}

// Digits only, so signs and blanks are refused, and at most six of them, which keeps std::stoi in
// range. Leading zeros pass ("007" is 7), but zero itself does not: no limit is expressed by
// leaving the option out.
std::optional<int> parse_seconds(const std::string& text) {
    if (text.empty() || text.size() > 6 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int value = std::stoi(text);
    if (value < 1) return std::nullopt;
    return value;
}

}  // namespace

ParsedPropsCommandLine parse_props_command_line(const std::vector<std::wstring>& args) {
    ParsedPropsCommandLine parsed;
    std::vector<std::string> narrow_args;
    for (const std::wstring& arg : args) narrow_args.push_back(to_utf8(arg));
    bool help = false;
    bool version = false;
    PropsOptions& o = parsed.options;
    // The callback stores each value in o. An empty string accepts the option; other text is the
    // error message.
    const ParsedArguments arguments =
        parse_arguments(kOptions, narrow_args, [&](const OptionSpec& option, const std::string& value) -> std::string {
            switch (static_cast<OptionId>(option.id)) {
            case OptionId::module: o.module_path = from_utf8(value); return "";
            case OptionId::shown_file: o.shown_file = from_utf8(value); return "";
            case OptionId::close_file: o.close_file = from_utf8(value); return "";
            case OptionId::timeout:
                o.timeout_seconds = parse_seconds(value);
                if (!o.timeout_seconds) return "invalid timeout '" + value + "': expected a whole number of seconds from 1 to 999999";
                return "";
            // One digit from 1 to 9, so "12" and "0" are refused. Whether the filter has that many
            // pages can be checked only once it exists, in show_pages().
            case OptionId::page: {
                const std::optional<int> page = value.size() == 1 && value[0] >= '1' && value[0] <= '9'
                                                    ? std::optional<int>(value[0] - '0')
                                                    : std::nullopt;
                if (!page) return "invalid page '" + value + "': expected 1 to 9";
                o.first_page = *page;
                return "";
            }
            case OptionId::help: help = true; return "";
            case OptionId::version: version = true; return "";
            }
            return "";
        });
    // Set in advance, so the error paths below need only fill in the text; the successful ones
    // replace it.
    parsed.action = PropsAction::usage_error;
    if (!arguments.error.empty()) {
        parsed.error = arguments.error;
        return parsed;
    }
    // Tested before the file count, so both work without an input file. Help wins when both are
    // given.
    if (help || version) {
        parsed.action = help ? PropsAction::help : PropsAction::version;
        return parsed;
    }
    const std::vector<std::string>& files = arguments.positional;
    if (files.empty()) {
        parsed.error = "no input file: give the WAV file the filter should convert";
    } else if (files.size() > 1) {
        // Names the second file, the first one that is too many.
        parsed.error = "more than one input file ('" + files[1] + "')";
    } else {
        o.input = from_utf8(files[0]);
        parsed.action = PropsAction::show;
    }
    return parsed;
}

std::string props_help_text() {
    std::string text =
        "usage: tarvelo-props [OPTIONS] FILE.wav\n"
        "Connects FILE.wav through the Tarvelo Audio Resampler to a null renderer and shows\n"
        "the filter's property pages in the standard property frame; prints the output\n"
        "format before and after.\n\noptions:\n";
    // Taken from the table the parser uses, so a new option appears in the help without further
    // work.
    text += option_help_lines(kOptions, 30);
    return text;
}

std::string props_version_text() { return std::string("tarvelo-props ") + TARVELO_VERSION + "\n"; }
