/*
 * Turns a list of arguments into calls of a handler and a list of positional arguments, driven by
 * a table of options. Long and short forms are looked up in the table, take_value() finds the
 * value, and the handler gets option and value in the order given. An error is a non-empty string
 * and stops the parse at once. The help text is built from the same table.
 */
#include "tools/options/option_table.h"

#include <optional>

namespace {

const OptionSpec* find_long(OptionTable table, const std::string& name) {
    for (const OptionSpec& option : table)
        if (name == option.long_name) return &option;
    return nullptr;
}

// A short_name of 0 marks an option without a short form; the check keeps a zero character from
// matching it.
const OptionSpec* find_short(OptionTable table, char name) {
    for (const OptionSpec& option : table)
        if (option.short_name != 0 && option.short_name == name) return &option;
    return nullptr;
}

std::string label(const OptionSpec& option) { return std::string("--") + option.long_name; }

// The option's value: the rest of its argument, or else the next argument.
std::string take_value(const OptionSpec& option, const std::optional<std::string>& inline_value,
                       const std::vector<std::string>& args, std::size_t& i, std::string& value) {
    if (option.value_name == nullptr) return "";
    // An empty inline value, as in "--name=", still counts as given and doesn't draw in the next
    // argument.
    if (inline_value) {
        value = *inline_value;
    } else if (i + 1 < args.size()) {
        // Moves the caller's index so that the value isn't parsed again. It is taken as it stands,
        // even if it starts with '-'.
        value = args[++i];
    } else {
        return "option " + label(option) + " needs a value (" + option.value_name + ")";
    }
    return "";
}

}  // namespace

ParsedArguments parse_arguments(OptionTable table, const std::vector<std::string>& args, const OptionHandler& handle) {
    ParsedArguments parsed;
    bool options_ended = false;
    // The result keeps the positional arguments found so far, and handler calls already made are
    // not undone.
    const auto fail = [&parsed](std::string error) {
        parsed.error = std::move(error);
        return parsed;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg.compare(0, 2, "--") == 0) {
            const std::size_t equals = arg.find('=');
            // For "--rate=48000" the sign is at 6, so the name is the 4 characters from 2. Only
            // the first '=' splits; later ones belong to the value.
            const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionSpec* option = find_long(table, name);
            if (option == nullptr) return fail("unknown option '--" + name + "'");
            std::optional<std::string> inline_value;
            if (equals != std::string::npos) {
                if (option->value_name == nullptr) return fail("option " + label(*option) + " takes no value");
                inline_value = arg.substr(equals + 1);
            }
            std::string value;
            std::string error = take_value(*option, inline_value, args, i, value);
            if (error.empty()) error = handle(*option, value);
            if (!error.empty()) return fail(error);
            continue;
        }
        // Flags bundle ("-qv"); an option with a value takes the rest of the argument
        // ("-r48000", "-qr48000") or else the next one.
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const OptionSpec* option = find_short(table, arg[k]);
            if (option == nullptr) return fail("unknown option '-" + std::string(1, arg[k]) + "'");
            std::optional<std::string> inline_value;
            if (option->value_name != nullptr && k + 1 < arg.size()) inline_value = arg.substr(k + 1);
            std::string value;
            std::string error = take_value(*option, inline_value, args, i, value);
            if (error.empty()) error = handle(*option, value);
            if (!error.empty()) return fail(error);
            // The value has used up the rest of the argument, so its characters must not be read
            // as flags.
            if (option->value_name != nullptr) break;
        }
    }
    return parsed;
}

std::string option_help_lines(OptionTable table, std::size_t column) {
    std::string text;
    for (const OptionSpec& option : table) {
        std::string names = option.short_name != 0 ? std::string("  -") + option.short_name + ", " : std::string("      ");
        names += label(option);
        if (option.value_name != nullptr) names += std::string(" ") + option.value_name;
        // Names shorter than the column are padded to it; longer ones get two blanks, so the help
        // text never touches them.
        if (names.size() < column) names.resize(column, ' ');
        else names += "  ";
        text += names + option.help + "\n";
    }
    return text;
}
