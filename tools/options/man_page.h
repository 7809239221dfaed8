// A tool's option table as the man page and the bash completion show it, so both follow
// every option added to the table (and --help, which is built from it too).
#pragma once

#include "tools/options/option_table.h"

#include <string>
#include <utility>
#include <vector>

// The roff of an OPTIONS section: one tagged paragraph per option, in the table's order.
std::string man_page_options(OptionTable table);

// Text for roff: backslashes and minus signs escaped, no line starting as a request.
std::string roff_escaped(const std::string& text);

// The words a value may take, by the option's value name ("ENC" -> {"u8", ...}).
using ValueWords = std::vector<std::pair<std::string, std::vector<std::string>>>;

// A bash completion script for `program`: the options after '-', the value words after an
// option that has them, file names otherwise.
std::string bash_completion(OptionTable table, const std::string& program, const ValueWords& values);
