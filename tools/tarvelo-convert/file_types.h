// The kinds of file tarvelo-convert reads and writes: the engine's own WAV and headerless PCM,
// and the containers of the sound file library, by their -t names and extensions.
#pragma once

#include <optional>
#include <string>

enum class FileType { wav, raw, flac, aiff, w64, rf64, caf, vorbis, opus };

struct FileTypeInfo {
    FileType type;
    const char* name;           // for -t and messages in lower case
    const char* title;          // as messages name the format
    const char* extensions[3];  // with their dots; the first is what a batch gives its outputs
    bool lossy;                 // samples come back changed: chosen by the user, never silently
};

inline constexpr FileTypeInfo kFileTypes[] = {
    {FileType::wav, "wav", "WAV", {".wav"}, false},
    {FileType::raw, "raw", "headerless PCM", {".raw", ".pcm"}, false},
    {FileType::flac, "flac", "FLAC", {".flac"}, false},
    {FileType::aiff, "aiff", "AIFF", {".aiff", ".aif", ".aifc"}, false},
    {FileType::w64, "w64", "W64", {".w64"}, false},
    {FileType::rf64, "rf64", "RF64", {".rf64"}, false},
    {FileType::caf, "caf", "CAF", {".caf"}, false},
    {FileType::vorbis, "ogg", "Ogg Vorbis", {".ogg", ".oga"}, true},
    {FileType::opus, "opus", "Opus", {".opus"}, true},
};

const FileTypeInfo& file_type_info(FileType type);
// A -t name ("flac", "aiff", "ogg"; also "vorbis" and "aif"), in any case.
std::optional<FileType> file_type_named(const std::string& name);
// The type an extension (with its dot, any case) stands for.
std::optional<FileType> file_type_of_extension(const std::string& extension);
// The extension of a path's last component, with its dot, in lower case; empty when none.
std::string extension_of(const std::string& path);
// Written and read by the sound file library rather than our own WAV and PCM code.
inline bool uses_sound_library(FileType type) { return type != FileType::wav && type != FileType::raw; }

// This build reads and writes the type (the sound file library's types need the library).
bool type_available(FileType type);

// Of the types this build has, for help and messages.
std::string file_type_names();  // "wav, raw, flac, ..."
std::string extension_names();  // ".wav, .raw, .pcm, .flac, ..."
