#include "tools/tarvelo-convert/file_types.h"

#include "tools/tarvelo-convert/sound_file.h"

#include <cctype>

namespace {

std::string lower(std::string text) {
    // tolower is undefined for negative values other than EOF, which bytes above 127 become where
    // char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Names a sox or ffmpeg user may type for a type besides its own.
struct TypeAlias {
    const char* name;
    FileType type;
};
constexpr TypeAlias kAliases[] = {{"vorbis", FileType::vorbis}, {"oga", FileType::vorbis}, {"aif", FileType::aiff},
                                  {"aifc", FileType::aiff},      {"pcm", FileType::raw}};

}  // namespace

const FileTypeInfo& file_type_info(FileType type) {
    for (const FileTypeInfo& info : kFileTypes)
        if (info.type == type) return info;
    return kFileTypes[0];
}

std::optional<FileType> file_type_named(const std::string& name) {
    const std::string key = lower(name);
    for (const FileTypeInfo& info : kFileTypes)
        if (key == info.name) return info.type;
    for (const TypeAlias& alias : kAliases)
        if (key == alias.name) return alias.type;
    return std::nullopt;
}

std::optional<FileType> file_type_of_extension(const std::string& extension) {
    const std::string key = lower(extension);
    // Rows with fewer than three extensions end in null slots, which must not reach the string
    // comparison.
    for (const FileTypeInfo& info : kFileTypes)
        for (const char* known : info.extensions)
            if (known != nullptr && key == known) return info.type;
    return std::nullopt;
}

std::string extension_of(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    // Dots in a directory name, at the end or at the start of the last component don't count:
    // "a.b/c", "take." and ".wav" give empty, "a/b.WAV" gives ".wav".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size() ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        return "";
    return lower(path.substr(dot));
}

bool type_available(FileType type) { return !uses_sound_library(type) || sound_library_available(); }

std::string file_type_names() {
    std::string text;
    for (const FileTypeInfo& info : kFileTypes)
        if (type_available(info.type)) text += (text.empty() ? "" : ", ") + std::string(info.name);
    return text;
}

std::string extension_names() {
    std::string text;
    for (const FileTypeInfo& info : kFileTypes) {
        if (!type_available(info.type)) continue;
        for (const char* extension : info.extensions)
            if (extension != nullptr) text += (text.empty() ? "" : ", ") + std::string(extension);
    }
    return text;
}
