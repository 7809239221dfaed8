// The Resampler filter: a transform filter that converts PCM audio from its input format to
// its output format (rate, sample format and channel count in one pass), with its PTS
// regulation setting and its property page listing.
#pragma once

#include "baseclasses/streams.h"
#include "convert/format_converter.h"
#include "dsfilter/audio_regulator.h"
#include "dsfilter/user_defaults.h"
#include "tarvelo/isonrelsetting.h"

#include <cstdint>

class ResamplerOutputPin;
class ResamplerInputPin;

class Resampler : public CTransformFilter,
                  public ISpecifyPropertyPages,
                  public ISonrelSetting,
                  public IResamplerFormatSource {
public:
    // The factory's creation function: null and E_OUTOFMEMORY in *phr when the object cannot
    // be allocated; *phr is left alone on success.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    DECLARE_IUNKNOWN

    // CUnknown
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pages) override;

    // ISonrelSetting
    STDMETHODIMP SetSetting(DWORD id, BOOL value) override;
    STDMETHODIMP GetSetting(DWORD id, BOOL* value) override;

    // IResamplerFormatSource
    STDMETHODIMP GetFormatSource(OutputFormatSource* source, WAVEFORMATEXTENSIBLE* default_format) override;

    // CBaseFilter / CTransformFilter: pins
    CBasePin* GetPin(int n) override;

    // CTransformFilter: negotiation
    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT CheckTransform(const CMediaType* input_type, const CMediaType* output_type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requested) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override;

    // CTransformFilter: streaming
    HRESULT StartStreaming() override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndFlush() override;
    // At high and very high the converter's tail goes downstream before the end of stream.
    HRESULT EndOfStream() override;

    // True when a sample's new format differs from the converter's input in channels, bits,
    // rate or sample kind (integer or float); a change of tag alone is no change.
    bool input_format_changed(const WAVEFORMATEX* new_format) const;

    // Builds the conversion from the two pins' current media types; false when it cannot
    // be built (the converter is then left without a usable state).
    bool initializeResample();

    // The pins, once GetPin has created them (null before).
    ResamplerOutputPin* output_pin() const;
    ResamplerInputPin* input_pin() const;
    int32_t output_buffer_size() const { return m_output_buffer_size; }
    int32_t working_buffer_size() const { return m_working_buffer_size; }
    float convert_data_ratio() const { return m_convert_data_ratio; }
    bool regulator_enabled() const { return m_regulator_enabled != FALSE; }
    DWORD quality() const { return m_quality; }
    // The level the pins negotiate for: the quality setting as it stands (the exact level
    // takes the twelve rates, the high levels any rate the engine converts).
    tarvelo::Quality negotiation_level() const { return static_cast<tarvelo::Quality>(m_quality); }
    // What was stored for new filters when this one was made.
    const UserDefaults& user_defaults() const { return m_user_defaults; }
    bool dither() const { return m_dither != FALSE; }

protected:
    explicit Resampler(LPUNKNOWN outer);
    ~Resampler() override;

    // Pin construction, one place each so GetPin's failure handling is exercised alike for
    // both pins.
    virtual ResamplerOutputPin* create_output_pin(HRESULT* phr);
    virtual ResamplerInputPin* create_input_pin(HRESULT* phr);

    // Task memory for what GetPages hands out; null when it cannot be had.
    virtual void* allocate_task_memory(SIZE_T bytes);

    // The working buffer's allocation; throws std::bad_alloc when it cannot be made.
    virtual uint8_t* allocate_working_buffer(int32_t bytes);

    FormatConverter& format_converter() { return m_format_converter; }

private:
    // The time stamps of an input sample, read once.
    struct SampleTimes {
        bool known = false;
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
    };

    // Receive, one concern each: the input's format change, the working buffer, the
    // conversion into it, and the delivery of its bytes in output buffers.
    int64_t working_buffer_need(int32_t input_bytes) const;
    HRESULT grow_working_buffer(int64_t need);
    HRESULT apply_sample_media_type(IMediaSample* sample);
    // The working buffer grown for `length` input bytes, and the sample's data.
    HRESULT prepare_conversion(IMediaSample* sample, long length, BYTE** input_data);
    HRESULT convert_into_working_buffer(const BYTE* input_data, long length, int32_t* converted);
    HRESULT deliver_converted(IMediaSample* input_sample, const SampleTimes& times, int32_t converted);
    // One output buffer of `bytes` converted bytes from `data`, regulated when regulation is on;
    // a block the regulator removes whole is skipped.
    HRESULT deliver_block(IMediaSample* input_sample, const uint8_t* data, int32_t bytes, REFERENCE_TIME start,
                         REFERENCE_TIME stop, bool times_known);
    // An output buffer carrying the input sample's properties (a plain one without an input
    // sample), and its data; on failure nothing is held.
    HRESULT new_output_sample(IMediaSample* input_sample, IMediaSample** output, BYTE** data);
    HRESULT deliver_pending(IMediaSample* input_sample);
    // High and very high: the converted frames are stamped from the stream's own clock,
    // anchored on the latest input sample's start (the converter has compensated its delay).
    HRESULT deliver_clocked(IMediaSample* input_sample, const uint8_t* data, int32_t bytes, bool times_known);
    void restart_clock();
    // High and very high: the converter's tail, delivered on the stream clock (at the end of
    // the stream and before a change of the input format); nothing at the exact level.
    HRESULT deliver_tail();

    // The high levels' clock: frames in and out since the stream began, and the input start it
    // follows with the input frames before it.
    struct StreamClock {
        int64_t frames_in = 0;
        int64_t frames_out = 0;
        REFERENCE_TIME anchor_start = 0;
        int64_t anchor_frames = 0;
        bool anchored = false;
    };
    bool high_level() const { return m_format_converter.quality() != tarvelo::Quality::exact; }
    REFERENCE_TIME clock_time(int64_t output_frame) const;
    // Re-anchors the clock on an input sample's start, unless the start lies only a little
    // before where the clock already stands (decoders overlap their samples).
    void follow_input_start(REFERENCE_TIME start);

    // Whether the exact level takes the types the pins are connected with, and the stored
    // output configuration; called under the filter lock.
    bool exact_level_takes_connection() const;

    FormatConverter m_format_converter;
    UserDefaults m_user_defaults;         // read once, when the filter is made
    BOOL m_pts_regulation = FALSE;        // setting id 1; read once per output block
    DWORD m_quality = 0;                  // setting id 2, SonrelQuality; read when streaming starts
    BOOL m_dither = TRUE;                 // setting id 3; read when streaming starts
    AudioRegulator m_regulator;
    BOOL m_regulator_enabled = TRUE;      // this run's time stamps allow regulation
    int32_t m_output_buffer_size = 0;     // bytes of one output buffer, largest output block
    bool m_media_type_changed = false;    // the next output sample announces the output type
    uint8_t* m_working_buffer = nullptr;  // converted data of one input sample
    int32_t m_working_buffer_size = 0;    // bytes, grows only, changed only after allocation
    float m_convert_data_ratio = 0.0f;    // output byte rate / input byte rate, rounded up
    bool m_conversion_ready = false;      // the converter holds a state for the pins' formats
    StreamClock m_clock;                  // high and very high only
};
