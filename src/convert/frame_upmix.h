// The up-mix on interleaved frames: every output frame is built from its input frame by the
// rule's layout (channel_mixer.h), in the output's encoding, with no planes in between. The
// bytes are those of splitting into planes, applying the moves and joining.
#pragma once

#include <cstdint>

// Up-mixes `frames` frames of in (in_channels samples of `width` bytes) into out (out_channels
// samples). out may be in itself: the frames are built from the last to the first, each read
// whole before its output is written.
using FrameUpmix = void (*)(const uint8_t* in, int32_t frames, uint8_t* out);

// The kernel of a width (1 to 4 bytes) and a pair of channel counts, 1 to 8 with fewer
// inputs; null for any other.
FrameUpmix frame_upmix_kernel(int32_t width, int32_t in_channels, int32_t out_channels);
