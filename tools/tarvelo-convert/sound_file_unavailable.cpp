// The sound file library is not part of this build: only WAV and headerless PCM exist.
#include "tools/tarvelo-convert/sound_file.h"

namespace {
// One sentence shared by open, create and check, so each refusal reads the same.
const char* const kUnavailable = "this build of tarvelo-convert reads and writes only WAV and headerless PCM";
}

bool sound_library_available() { return false; }

std::unique_ptr<SoundFileReader> SoundFileReader::open(const std::string&, std::string& error, bool& recognised) {
    error = kUnavailable;
    // No content was examined, so the file cannot count as known.
    recognised = false;
    return nullptr;
}

std::unique_ptr<SoundFileWriter> SoundFileWriter::create(const std::string&, int, FileType, const WAVEFORMATEXTENSIBLE&,
                                                         std::string& error) {
    error = kUnavailable;
    return nullptr;
}

// Never empty, which is how callers learn that no type and format go together in this build.
std::string SoundFileWriter::check(FileType, const WAVEFORMATEXTENSIBLE&) { return kUnavailable; }

bool SoundFileWriter::keeps_speaker_positions(FileType) { return false; }
