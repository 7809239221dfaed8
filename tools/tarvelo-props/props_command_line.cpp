#include "tools/tarvelo-props/props_command_line.h"

#include "tarvelo_version.h"

#include <algorithm>

namespace {

enum class OptionId { module, shown_file, close_file, timeout, help, version };

struct OptionEntry {
    OptionId id;
    wchar_t short_name;
    const wchar_t* long_name;
    const char* value_name;  // nullptr for a flag
    const char* help;
};

constexpr OptionEntry kOptions[] = {
    {OptionId::module, L'm', L"module", "PATH",
     "load the filter from this TarveloResampler.ax instead of the registered one"},
    {OptionId::shown_file, L's', L"shown-file", "PATH",
     "create PATH once the property page is on screen (for scripts)"},
    {OptionId::close_file, L'x', L"close-file", "PATH",
     "close the property frame as soon as PATH exists (for scripts)"},
    {OptionId::timeout, L't', L"timeout", "SECONDS",
     "close the property frame after SECONDS (default: when the user closes it)"},
    {OptionId::help, L'h', L"help", nullptr, "print this help and exit"},
    {OptionId::version, L'V', L"version", nullptr, "print the version and exit"},
};

std::string narrow(const std::wstring& text) {
    std::string result;
    for (wchar_t c : text) result.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return result;
}

const OptionEntry* find_option(const std::wstring& arg) {
    for (const OptionEntry& option : kOptions) {
        if (arg == std::wstring(L"--") + option.long_name) return &option;
        if (arg.size() == 2 && arg[0] == L'-' && arg[1] == option.short_name) return &option;
    }
    return nullptr;
}

std::optional<int> parse_seconds(const std::wstring& text) {
    if (text.empty() || text.size() > 6 ||
        !std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) {
        return std::nullopt;
    }
    const int value = std::stoi(text);
    if (value < 1) return std::nullopt;
    return value;
}

}  // namespace

ParsedPropsCommandLine parse_props_command_line(const std::vector<std::wstring>& args) {
    ParsedPropsCommandLine parsed;
    auto fail = [&parsed](std::string message) {
        parsed.action = PropsAction::usage_error;
        parsed.error = std::move(message);
        return parsed;
    };
    std::vector<std::wstring> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        if (arg.size() < 2 || arg[0] != L'-') {
            files.push_back(arg);
            continue;
        }
        const OptionEntry* option = find_option(arg);
        if (option == nullptr) return fail("unknown option '" + narrow(arg) + "'");
        if (option->id == OptionId::help) {
            parsed.action = PropsAction::help;
            return parsed;
        }
        if (option->id == OptionId::version) {
            parsed.action = PropsAction::version;
            return parsed;
        }
        if (i + 1 >= args.size()) {
            return fail("option '" + narrow(arg) + "' needs a value (" + option->value_name + ")");
        }
        const std::wstring& value = args[++i];
        switch (option->id) {
        case OptionId::module:
            parsed.options.module_path = value;
            break;
        case OptionId::shown_file:
            parsed.options.shown_file = value;
            break;
        case OptionId::close_file:
            parsed.options.close_file = value;
            break;
        case OptionId::timeout:
            parsed.options.timeout_seconds = parse_seconds(value);
            if (!parsed.options.timeout_seconds) {
                return fail("invalid timeout '" + narrow(value) +
                            "': expected a whole number of seconds from 1 to 999999");
            }
            break;
        case OptionId::help:
        case OptionId::version:
            break;
        }
    }
    if (files.empty()) return fail("no input file: give the WAV file the filter should convert");
    if (files.size() > 1) return fail("more than one input file ('" + narrow(files[1]) + "')");
    parsed.options.input = files[0];
    parsed.action = PropsAction::show;
    return parsed;
}

std::string props_help_text() {
    std::string text =
        "usage: tarvelo-props [OPTIONS] FILE.wav\n"
        "Connects FILE.wav through the Tarvelo Audio Resampler to a null renderer and shows\n"
        "the filter's property pages in the standard property frame; prints the output\n"
        "format before and after.\n\noptions:\n";
    for (const OptionEntry& option : kOptions) {
        std::string names = std::string("  -") + static_cast<char>(option.short_name) + ", --" +
                            narrow(option.long_name);
        if (option.value_name != nullptr) names += std::string(" ") + option.value_name;
        names.resize(std::max<size_t>(names.size() + 2, 30), ' ');
        text += names + option.help + "\n";
    }
    return text;
}

std::string props_version_text() { return std::string("tarvelo-props ") + TARVELO_VERSION + "\n"; }
