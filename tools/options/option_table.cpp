#include "tools/options/option_table.h"

#include <algorithm>
#include <optional>

namespace {

// Letters to insert, delete, change or swap with their neighbour to get from one word to the
// other (a swap is the commonest slip: "flca").
std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The option of that long name, or else the one option it is a prefix of ("--qual"); an
// ambiguous or unknown name gives the usage error instead.
const OptionSpec* find_long(OptionTable table, const std::string& name, std::string& error) {
    for (const OptionSpec& option : table)
        if (name == option.long_name) return &option;
    std::vector<const OptionSpec*> candidates;
    if (!name.empty())
        for (const OptionSpec& option : table)
            if (std::string(option.long_name).compare(0, name.size(), name) == 0) candidates.push_back(&option);
    if (candidates.size() == 1) return candidates[0];
    if (candidates.size() > 1) {
        error = "option '--" + name + "' is ambiguous (";
        for (std::size_t i = 0; i < candidates.size(); ++i)
            error += (i ? ", --" : "--") + std::string(candidates[i]->long_name);
        error += ")";
        return nullptr;
    }
    std::vector<std::string> known;
    for (const OptionSpec& option : table) known.push_back(std::string("--") + option.long_name);
    error = "unknown option '--" + name + "'" + did_you_mean("--" + name, known);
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
            const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            std::string unknown;
            const OptionSpec* option = find_long(table, name, unknown);
            if (option == nullptr) return fail(unknown);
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
            if (option->value_name != nullptr) break;
        }
    }
    return parsed;
}

std::string option_help_lines(OptionTable table, std::size_t column, std::size_t width) {
    std::string text;
    for (const OptionSpec& option : table) {
        std::string names = option.short_name != 0 ? std::string("  -") + option.short_name + ", " : std::string("      ");
        names += label(option);
        if (option.value_name != nullptr) names += std::string(" ") + option.value_name;
        // A long name and value run into the help: it starts on the next line instead.
        if (names.size() < column) names.resize(column, ' ');
        else names += "\n" + std::string(column, ' ');
        text += names + wrap_text(option.help, width, column, column);
    }
    return text;
}

std::string wrap_text(const std::string& text, std::size_t width, std::size_t indent, std::size_t first_column) {
    std::string result, line;
    std::size_t column = first_column;  // where `line` starts
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t space = text.find(' ', start);
        if (space == std::string::npos) space = text.size();
        const std::string word = text.substr(start, space - start);
        if (!line.empty() && column + line.size() + 1 + word.size() > width) {
            result += line + "\n" + std::string(indent, ' ');
            line.clear();
            column = indent;
        }
        line += (line.empty() ? "" : " ") + word;
        start = space + 1;
    }
    return result + line + "\n";
}

std::string did_you_mean(const std::string& word, const std::vector<std::string>& known) {
    std::size_t best = std::string::npos;
    std::string closest;
    for (const std::string& candidate : known) {
        const std::size_t distance = edit_distance(word, candidate);
        if (distance < best) {
            best = distance;
            closest = candidate;
        }
    }
    // Two slips in a word of six letters or more, one in a shorter one; never a whole word.
    const std::size_t allowed = word.size() >= 6 ? 2 : 1;
    if (closest.empty() || best == 0 || best > allowed || best >= word.size()) return "";
    return " (did you mean '" + closest + "'?)";
}
