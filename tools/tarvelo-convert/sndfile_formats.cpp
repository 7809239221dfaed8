#include "tools/tarvelo-convert/sndfile_formats.h"

#include <sndfile.h>

namespace sndfile_formats {

namespace {

const std::vector<SubtypeEncoding> kReadable = {
    {SF_FORMAT_PCM_U8, 8, false},   {SF_FORMAT_PCM_S8, 8, false},   {SF_FORMAT_PCM_16, 16, false},
    {SF_FORMAT_PCM_24, 24, false},  {SF_FORMAT_PCM_32, 32, false},  {SF_FORMAT_FLOAT, 32, true},
    {SF_FORMAT_ULAW, 16, false},    {SF_FORMAT_ALAW, 16, false},    {SF_FORMAT_ALAC_16, 16, false},
    {SF_FORMAT_ALAC_20, 24, false}, {SF_FORMAT_ALAC_24, 24, false}, {SF_FORMAT_ALAC_32, 32, false},
    {SF_FORMAT_VORBIS, 32, true},   {SF_FORMAT_OPUS, 32, true},     {SF_FORMAT_MPEG_LAYER_I, 32, true},
    {SF_FORMAT_MPEG_LAYER_II, 32, true}, {SF_FORMAT_MPEG_LAYER_III, 32, true},
};

constexpr TypeContainer kContainers[] = {
    {FileType::wav, SF_FORMAT_WAV, 0, false, SF_FORMAT_PCM_U8, true, false},
    {FileType::flac, SF_FORMAT_FLAC, 0, true, SF_FORMAT_PCM_S8, false, false},
    {FileType::aiff, SF_FORMAT_AIFF, 0, false, SF_FORMAT_PCM_S8, false, false},
    {FileType::w64, SF_FORMAT_W64, 0, false, SF_FORMAT_PCM_U8, false, false},
    {FileType::rf64, SF_FORMAT_RF64, 0, false, SF_FORMAT_PCM_U8, true, false},
    {FileType::caf, SF_FORMAT_CAF, 0, false, SF_FORMAT_PCM_S8, false, false},
    {FileType::vorbis, SF_FORMAT_OGG, SF_FORMAT_VORBIS, true, 0, false, true},
    {FileType::opus, SF_FORMAT_OGG, SF_FORMAT_OPUS, true, 0, false, true},
};

constexpr int kChannelPositions[] = {
    SF_CHANNEL_MAP_LEFT,           SF_CHANNEL_MAP_RIGHT,           SF_CHANNEL_MAP_CENTER,
    SF_CHANNEL_MAP_LFE,            SF_CHANNEL_MAP_REAR_LEFT,       SF_CHANNEL_MAP_REAR_RIGHT,
    SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER, SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER, SF_CHANNEL_MAP_REAR_CENTER,
    SF_CHANNEL_MAP_SIDE_LEFT,      SF_CHANNEL_MAP_SIDE_RIGHT,      SF_CHANNEL_MAP_TOP_CENTER,
    SF_CHANNEL_MAP_TOP_FRONT_LEFT, SF_CHANNEL_MAP_TOP_FRONT_CENTER, SF_CHANNEL_MAP_TOP_FRONT_RIGHT,
    SF_CHANNEL_MAP_TOP_REAR_LEFT,  SF_CHANNEL_MAP_TOP_REAR_CENTER, SF_CHANNEL_MAP_TOP_REAR_RIGHT,
};
constexpr int kPositionCount = static_cast<int>(sizeof kChannelPositions / sizeof kChannelPositions[0]);

// Index = channel count. Each order lists, slot by slot of the stream, the channel of the
// WAV-ordered frame (ascending mask bits) it carries: 6 channels travel as FL C FR RL RR LFE.
constexpr CodecLayout kCodecLayouts[] = {
    {0x0, {}},
    {0x4, {0}},
    {0x3, {0, 1}},
    {0x7, {0, 2, 1}},                     // L C R
    {0x33, {0, 1, 2, 3}},                 // FL FR RL RR
    {0x37, {0, 2, 1, 3, 4}},              // FL C FR RL RR
    {0x3F, {0, 2, 1, 4, 5, 3}},           // FL C FR RL RR LFE
    {0x70F, {0, 2, 1, 5, 6, 4, 3}},       // FL C FR SL SR RC LFE
    {0x63F, {0, 2, 1, 6, 7, 4, 5, 3}},    // FL C FR SL SR RL RR LFE
};

// Index = channel count: ALAC's C L R Cs, C L R Ls Rs LFE, C Lc Rc L R Ls Rs LFE, ...
constexpr CodecLayout kAlacLayouts[] = {
    {0x0, {}},
    {0x4, {0}},
    {0x3, {0, 1}},
    {0x7, {2, 0, 1}},                     // C L R
    {0x107, {2, 0, 1, 3}},                // C L R Cs
    {0x37, {2, 0, 1, 3, 4}},              // C L R Ls Rs
    {0x3F, {2, 0, 1, 4, 5, 3}},           // C L R Ls Rs LFE
    {0x13F, {2, 0, 1, 4, 5, 6, 3}},       // C L R Ls Rs Cs LFE
    {0xFF, {2, 6, 7, 0, 1, 4, 5, 3}},     // C Lc Rc L R Ls Rs LFE
};

}  // namespace

const SubtypeEncoding* encoding_of_subtype(int subtype) {
    for (const SubtypeEncoding& row : kReadable)
        if (row.subtype == subtype) return &row;
    return nullptr;
}

const std::vector<SubtypeEncoding>& readable_subtypes() { return kReadable; }

const TypeContainer* container_of(FileType type) {
    for (const TypeContainer& c : kContainers)
        if (c.type == type) return &c;
    return nullptr;
}

const TypeContainer* container_of_major(int major) {
    for (const TypeContainer& c : kContainers)
        if (c.major == major) return &c;
    return nullptr;
}

uint32_t mask_of_map(const std::vector<int>& map) {
    uint32_t mask = 0;
    for (int position : map) {
        if (position == SF_CHANNEL_MAP_MONO) position = SF_CHANNEL_MAP_CENTER;
        int bit = 0;
        while (bit < kPositionCount && kChannelPositions[bit] != position) ++bit;
        if (bit == kPositionCount || (mask & (1u << bit)) != 0) return 0;
        mask |= 1u << bit;
    }
    return mask;
}

std::vector<int> map_of_mask(uint32_t mask) {
    std::vector<int> map;
    for (int bit = 0; bit < kPositionCount; ++bit)
        if (mask & (1u << bit)) map.push_back(kChannelPositions[bit]);
    return map;
}

const CodecLayout* codec_layout(int channels) {
    return channels >= 1 && channels <= 8 ? &kCodecLayouts[channels] : nullptr;
}

bool is_alac(int subtype) {
    return subtype == SF_FORMAT_ALAC_16 || subtype == SF_FORMAT_ALAC_20 || subtype == SF_FORMAT_ALAC_24 ||
           subtype == SF_FORMAT_ALAC_32;
}

const CodecLayout* alac_layout(int channels) {
    return channels >= 1 && channels <= 8 ? &kAlacLayouts[channels] : nullptr;
}

}  // namespace sndfile_formats
