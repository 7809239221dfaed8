// Keeps delivered audio continuous in time: measures how far each converted block's incoming
// start lies from the end of the audio already delivered, adds audio (repeats of the block or
// silence) or removes audio when the distance stays beyond 30 ms, blends every seam over 5
// frames, and restamps every block so that it starts exactly where the previous one ended.
// Platform-free: only the portable wave types, no COM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "convert/wave_types.h"

class AudioRegulator {
public:
    // Supplies the saved-block buffer; returns null when the memory cannot be had. The default
    // uses a non-throwing array new. Tests pass one that fails to exercise that path.
    using SavedBlockAllocator = std::unique_ptr<uint8_t[]> (*)(std::size_t bytes);

    static constexpr int32_t kSeamFrames = 5;

    explicit AudioRegulator(SavedBlockAllocator allocator = nullptr);
    ~AudioRegulator();
    AudioRegulator(const AudioRegulator&) = delete;
    AudioRegulator& operator=(const AudioRegulator&) = delete;

    // Output format of the blocks to come. E_FAIL (previous format kept) for a zero or negative
    // value, a width other than 8, 16, 24 or 32 bits, float samples that are not 32 bits wide,
    // or a format whose bytes per second do not fit 32 bits. Leaves the time line alone; audio
    // still owed in the previous format is given up.
    HRESULT Init(int32_t sampleRate, int32_t channels, int32_t bitsPerSample, bool isFloat = false);

    // Restarts the time line: the next Run anchors at its block's incoming start.
    void Reset();

    // Regulates one block of lInSize bytes (whole frames) from src into dst. On entry *plOutSize
    // is the capacity of dst (lInSize by the calling convention) and start/stop the block's
    // incoming times; on return *plOutSize is the number of bytes to deliver and start/stop the
    // regulated times. *plOutSize 0: the block was removed and the times are untouched.
    // True: audio is owed, fetch it with RunPending before the next block.
    bool Run(const uint8_t* src, int32_t lInSize, uint8_t* dst, int32_t* plOutSize,
             REFERENCE_TIME* start, REFERENCE_TIME* stop);

    // Writes owed audio: on entry *plOutSize is the capacity of dst, on return the bytes written
    // (whole frames), with start/stop set to their times. True: still more is owed.
    bool RunPending(uint8_t* dst, int32_t* plOutSize, REFERENCE_TIME* start, REFERENCE_TIME* stop);

    // Derived figures and pending state, for the streaming path's traces and for tests.
    float frame_duration() const { return m_frame_duration; }  // 100-ns units per frame
    int32_t small_threshold() const { return m_small_threshold; }  // frames in 30 ms
    int32_t large_threshold() const { return m_large_threshold; }  // frames in 50 ms
    int32_t frame_size() const { return m_frame_size; }  // bytes
    int32_t bytes_per_second() const { return m_bytes_per_second; }
    int32_t measured_gap() const { return m_measured_gap; }  // frames, + missing, - overlapping
    int32_t pending_frames() const { return m_nAddSample; }
    bool silence_mode() const { return m_silence_mode != 0; }
    int32_t saved_block_capacity() const { return tmpBufSize; }  // bytes, grows only

private:
    void AddSamples(const uint8_t* src, int32_t frames, uint8_t* dst, int32_t* plOutSize);
    void DropSamples(const uint8_t* src, int32_t frames, uint8_t* dst, int32_t* plOutSize);
    void CrossFade(const uint8_t* outgoing, const uint8_t* incoming, uint8_t* dst) const;
    bool SetTmpBufSize(int32_t n);
    void write_silence(uint8_t* dst, int64_t frames) const;
    int64_t write_repeats(uint8_t* dst, int64_t frames);
    void update_time_line(int32_t bytes, bool anchor, REFERENCE_TIME incoming_start,
                          REFERENCE_TIME* start, REFERENCE_TIME* stop);

    SavedBlockAllocator m_allocator;

    int32_t tmpBufSize = 0;           // capacity of tmpBuf in bytes, grows only
    std::unique_ptr<uint8_t[]> tmpBuf;  // copy of the last block to which audio was added
    float m_frame_duration;           // 100-ns units per frame, single precision
    int32_t m_measured_gap = 0;       // frames; saturated to +-2147483647
    int32_t m_small_threshold = 1440;  // frames in 30 ms
    int32_t m_large_threshold = 2400;  // frames in 50 ms
    int32_t m_confirmation_count = 0;  // late or early blocks in a row, held at 2 once confirmed
    int32_t m_last_input_size = -1;   // lInSize of the previous Run, -1 after a reset
    float m_seam_weights[kSeamFrames];  // weight of the outgoing frame, 5/6 down to 1/6
    REFERENCE_TIME m_regulated_start = 0;  // start given to the previous output block
    int64_t m_advance = 0;            // from m_regulated_start to the next block's start
    double m_fraction = 0.0;          // 100-ns fractions not yet given to a block, < 1 between blocks
    BOOL m_first = 1;                 // the next Run anchors a new time line
    int32_t m_channels = 2;
    int32_t m_sample_rate = 48000;
    int32_t m_bits_per_sample = 16;
    int32_t m_bytes_per_second = 192000;
    int32_t m_frame_size = 4;         // bytes
    BOOL m_silence_mode = 0;          // the pending addition is silence, not repeats
    int32_t m_nAddSample = 0;         // frames still owed through RunPending

    bool m_is_float = false;          // 32-bit samples are IEEE float
    int32_t m_saved_size = 0;         // bytes of the block saved last, <= tmpBufSize
    int32_t m_repeat_frame = kSeamFrames;  // next saved frame the repeat loop writes, in [5, M)
};
