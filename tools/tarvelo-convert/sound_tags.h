// What users keep in their files besides the audio: title, artist, album and the other text
// fields that the sound file library's types and WAV's LIST/INFO chunk both hold. One row
// per field names it in each; the readers and writers of every kind take their names from it.
#pragma once

#include <string>
#include <utility>
#include <vector>

enum class TagField { title, artist, album, comment, date, genre, track_number, copyright, software, license };

struct TagFieldInfo {
    TagField field;
    const char* name;     // as messages say it
    const char* wav_info; // the LIST/INFO chunk id; nullptr where INFO has none
    // The Vorbis comment names it is read from, in any case, where the library reads none:
    // ffmpeg writes a comment as DESCRIPTION. nullptr where there is no other.
    const char* vorbis_comment;
};

inline constexpr TagFieldInfo kTagFields[] = {
    {TagField::title, "title", "INAM", "TITLE"},
    {TagField::artist, "artist", "IART", "ARTIST"},
    {TagField::album, "album", "IPRD", "ALBUM"},
    {TagField::comment, "comment", "ICMT", "DESCRIPTION"},
    {TagField::date, "date", "ICRD", "DATE"},
    {TagField::genre, "genre", "IGNR", "GENRE"},
    {TagField::track_number, "track", "ITRK", "TRACKNUMBER"},
    {TagField::copyright, "copyright", "ICOP", "COPYRIGHT"},
    {TagField::software, "software", "ISFT", nullptr},
    {TagField::license, "license", nullptr, "LICENSE"},
};

// The fields a file holds, in the table's order, each at most once, none empty.
using SoundTags = std::vector<std::pair<TagField, std::string>>;
