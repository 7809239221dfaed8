// Writes tarvelo-convert's man page and bash completion from its option table and the
// supported-value tables, at build time:
//   tarvelo-man-page TEMPLATE.1.in VERSION OUT.1 OUT.bash
#include "tools/options/man_page.h"

#include "convert/wave_format.h"
#include "tools/options/sample_options.h"
#include "tools/tarvelo-convert/command_line.h"
#include "tools/tarvelo-convert/file_types.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace {

void replace_all(std::string& text, const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
}

std::vector<std::string> words_of(std::string list) {
    for (char& c : list)
        if (c == ',' || c == '|') c = ' ';
    std::istringstream in(list);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) std::cerr << "tarvelo-man-page: cannot write " << path << '\n';
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: tarvelo-man-page TEMPLATE VERSION OUT.1 OUT.bash\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream source;
    source << in.rdbuf();
    if (!in) {
        std::cerr << "tarvelo-man-page: cannot read " << argv[1] << '\n';
        return 1;
    }
    std::string page = source.str();
    replace_all(page, "@OPTIONS@\n", man_page_options(command_line_options()));
    replace_all(page, "@VERSION@", argv[2]);
    replace_all(page, "@RATES@", supported_list(kSupportedRates));
    replace_all(page, "@ENCODINGS@", encoding_names());
    replace_all(page, "@TYPES@", file_type_names());

    const ValueWords values = {
        {"ENC", words_of(encoding_names())},
        {"LEVEL", words_of(quality_names())},
        {"TYPE", words_of(file_type_names())},
        {"BITS", {"8", "16", "24", "32"}},
    };
    const std::string completion = bash_completion(command_line_options(), "tarvelo-convert", values);
    return write_file(argv[3], page) && write_file(argv[4], completion) ? 0 : 1;
}
