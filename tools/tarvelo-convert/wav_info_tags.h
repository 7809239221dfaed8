// The text fields of a WAV file's LIST/INFO chunk, read from a named file and written after
// the data of a complete one (where every reader looks for them; a streamed WAV has none,
// since whatever follows its data would be taken for audio).
#pragma once

#include "tools/tarvelo-convert/sound_tags.h"

#include <cstdint>
#include <ostream>
#include <string>

// The INFO fields of the RIFF WAVE file at `path`; none when it has no such chunk or is no
// such file. Sizes are checked against the file: a damaged chunk gives what is whole.
SoundTags read_wav_info_tags(const std::string& path);
// The same of chunks held in memory from `first_chunk` on (a pipe's bytes before or after its
// data chunk), added to `tags` where their fields are not there yet. A chunk cut short by the
// end gives its items that are whole.
SoundTags wav_info_tags_in(const std::string& chunks, size_t first_chunk, SoundTags tags = {});

// Appends a LIST/INFO chunk of `tags` to a complete RIFF WAVE file written from offset 0 of
// `out` and corrects its RIFF size; nothing for no tags or a file that is not plain RIFF.
// False when the stream failed.
bool append_wav_info_tags(std::iostream& out, const SoundTags& tags);
