#include "tools/options/man_page.h"

#include <algorithm>

std::string roff_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    // A line starting with '.' or '\'' would be read as a request.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::string man_page_options(OptionTable table) {
    std::string text;
    for (const OptionSpec& option : table) {
        text += ".TP\n";
        std::string tag;
        if (option.short_name != 0) tag += "\\fB\\-" + std::string(1, option.short_name) + "\\fR, ";
        tag += "\\fB\\-\\-" + roff_escaped(option.long_name) + "\\fR";
        if (option.value_name != nullptr) tag += " \\fI" + roff_escaped(option.value_name) + "\\fR";
        text += tag + "\n" + roff_escaped(option.help) + "\n";
    }
    return text;
}

namespace {
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}
}  // namespace

std::string bash_completion(OptionTable table, const std::string& program, const ValueWords& values) {
    std::string function = "_" + program;
    std::replace(function.begin(), function.end(), '-', '_');
    std::vector<std::string> names;
    std::string value_cases;
    std::vector<std::string> free_values;  // options whose values are typed, not listed
    for (const OptionSpec& option : table) {
        std::vector<std::string> spelled;
        if (option.short_name != 0) spelled.push_back(std::string("-") + option.short_name);
        spelled.push_back(std::string("--") + option.long_name);
        names.insert(names.end(), spelled.begin(), spelled.end());
        if (option.value_name == nullptr) continue;
        std::string pattern;
        for (const std::string& name : spelled) pattern += (pattern.empty() ? "" : "|") + name;
        const auto words = std::find_if(values.begin(), values.end(),
                                        [&](const auto& entry) { return entry.first == option.value_name; });
        if (words != values.end())
            value_cases += "        " + pattern + ") COMPREPLY=($(compgen -W \"" + joined(words->second) + "\" -- \"$cur\")); return ;;\n";
        else if (std::string(option.value_name) == "DIR")
            value_cases += "        " + pattern + ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
        else
            free_values.push_back(pattern);
    }
    std::string text = "# bash completion for " + program + ", generated from its option table\n";
    text += function + "() {\n"
            "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
            "    case \"$prev\" in\n" + value_cases;
    for (const std::string& pattern : free_values) text += "        " + pattern + ") COMPREPLY=(); return ;;\n";
    text += "    esac\n"
            "    if [[ \"$cur\" == -* ]]; then\n"
            "        COMPREPLY=($(compgen -W \"" + joined(names) + "\" -- \"$cur\"))\n"
            "        return\n"
            "    fi\n"
            "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
            "}\n"
            "complete -o filenames -F " + function + " " + program + "\n";
    return text;
}
