// The documents describe the defaults for new filters from the one table the filter and the
// pages read: README's table has a row per setting, under its registry value name, listing
// every value the setting takes and its built-in value; INSTALL.txt names every value. A
// setting added, renamed or given another choice fails here until the documents follow.
#include <gtest/gtest.h>

#include "dsfilter/user_defaults.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string narrow(const wchar_t* text) {
    std::string result;
    for (; *text != L'\0'; ++text) result.push_back(static_cast<char>(*text));
    return result;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The cells of a Markdown table row, trimmed.
std::vector<std::string> cells_of(const std::string& row) {
    std::vector<std::string> cells;
    std::string cell;
    for (std::size_t i = 1; i < row.size(); ++i) {
        if (row[i] != '|') {
            cell.push_back(row[i]);
            continue;
        }
        const std::size_t first = cell.find_first_not_of(' ');
        const std::size_t last = cell.find_last_not_of(' ');
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
        cell.clear();
    }
    return cells;
}

std::set<unsigned long> numbers_in(const std::string& text) {
    std::set<unsigned long> numbers;
    for (std::size_t i = 0; i < text.size();) {
        // A value stands alone: "2.1" names a layout and "8-bit" a sample size, neither a value.
        const bool starts = std::isdigit(static_cast<unsigned char>(text[i])) &&
                            (i == 0 || (!std::isalnum(static_cast<unsigned char>(text[i - 1])) && text[i - 1] != '.'));
        if (!starts) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        if (end == text.size() || (text[end] != '.' && text[end] != '-')) numbers.insert(std::stoul(text.substr(i, end - i)));
        i = end;
    }
    return numbers;
}

// The rows of README's table of stored values, in the section on media players.
std::vector<std::vector<std::string>> readme_setting_rows() {
    std::vector<std::vector<std::string>> rows;
    bool in_section = false;
    for (const std::string& line : lines_of(read_file(TARVELO_README))) {
        if (line.rfind("## ", 0) == 0) in_section = line == "## Using it in a media player";
        if (!in_section || line.rfind("| `", 0) != 0) continue;
        std::vector<std::string> cells = cells_of(line);
        if (cells.size() == 3) rows.push_back(cells);
    }
    return rows;
}

// One process for the whole table: under Wine each test program costs seconds to start.
TEST(DocumentedSettings, ReadmeRowOfEverySettingListsItsChoicesAndBuiltInValue) {
    const std::vector<std::vector<std::string>> rows = readme_setting_rows();
    for (const DefaultSettingRow& setting : kDefaultSettings) {
        const std::string name = "`" + narrow(setting.value_name) + "`";
        SCOPED_TRACE(name);
        const std::vector<std::string>* row = nullptr;
        for (const auto& candidate : rows)
            if (candidate[0] == name) row = &candidate;
        ASSERT_NE(row, nullptr) << "README has no row for it";

        const std::set<unsigned long> listed = numbers_in((*row)[1]);
        if (setting.switch_setting) {
            // Any stored DWORD counts: zero is off and every other value on.
            EXPECT_EQ(listed, std::set<unsigned long>{0});
            EXPECT_NE((*row)[1].find("any other value"), std::string::npos);
            EXPECT_EQ((*row)[2], setting.built_in != 0 ? "on" : "off");
        } else {
            std::set<unsigned long> choices;
            for (std::size_t i = 0; i < setting.choice_count; ++i) choices.insert(setting.choices[i].value);
            // A range the high levels take is documented by its two ends.
            if (setting.at_high_levels.highest != 0) {
                choices.insert(setting.at_high_levels.lowest);
                choices.insert(setting.at_high_levels.highest);
            }
            EXPECT_EQ(listed, choices) << "README lists other values than the table takes";
            EXPECT_EQ((*row)[2], std::to_string(setting.built_in));
        }
    }
    EXPECT_EQ(rows.size(), kDefaultSettingCount) << "README has a row for a setting the table lacks";
}

TEST(DocumentedSettings, InstallTextNamesEveryValue) {
    const std::string text = read_file(TARVELO_INSTALL_TEXT);
    for (const DefaultSettingRow& setting : kDefaultSettings) {
        const std::string name = narrow(setting.value_name);
        EXPECT_NE(text.find(name + " ("), std::string::npos) << name;
    }
}

}  // namespace
