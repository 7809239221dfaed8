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
};

inline constexpr TagFieldInfo kTagFields[] = {
    {TagField::title, "title", "INAM"},         {TagField::artist, "artist", "IART"},
    {TagField::album, "album", "IPRD"},         {TagField::comment, "comment", "ICMT"},
    {TagField::date, "date", "ICRD"},           {TagField::genre, "genre", "IGNR"},
    {TagField::track_number, "track", "ITRK"},  {TagField::copyright, "copyright", "ICOP"},
    {TagField::software, "software", "ISFT"},   {TagField::license, "license", nullptr},
};

// The fields a file holds, in the table's order, each at most once, none empty.
using SoundTags = std::vector<std::pair<TagField, std::string>>;
