// The streaming path: building the conversion when streaming starts or the input format
// changes, and turning each input sample into output samples of whole frames with
// interpolated (and, when asked for, regulated) times.
#include "dsfilter/resampler.h"

#include "convert/quality.h"
#include "convert/wave_format.h"
#include "dsfilter/resampler_inpin.h"
#include "dsfilter/resampler_outpin.h"
#include "dsfilter/wave_media_type.h"
#include "trace/trace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

// The setting's values are the engine's levels, row for row of the level table: the cast
// where streaming starts relies on it.
static_assert(SONREL_QUALITY_EXACT == static_cast<int>(tarvelo::Quality::exact) &&
                  SONREL_QUALITY_HIGH == static_cast<int>(tarvelo::Quality::high) &&
                  SONREL_QUALITY_VERY_HIGH == static_cast<int>(tarvelo::Quality::very_high),
              "SonrelQuality numbers the levels as tarvelo::Quality does");
static_assert(SONREL_QUALITY_VERY_HIGH + 1 == kLevelCount, "every row of kLevelTable is a SonrelQuality value");

namespace {

// 100-ns units in a millisecond: a start time within one of zero means the upstream does not
// stamp a real time line, and regulation cannot be anchored on it.
constexpr REFERENCE_TIME kUnitsPerMillisecond = 10000;

// The headroom the working buffer keeps over the converted data's byte-rate estimate.
constexpr float kWorkingBufferMargin = 1.1f;

}  // namespace

bool Resampler::input_format_changed(const WAVEFORMATEX* new_format) const {
    if (new_format == nullptr) return false;
    const WAVEFORMATEXTENSIBLE& current = m_format_converter.input_format();
    // The sample kind counts too: the same width read as integers instead of floats (or the
    // reverse) would be noise.
    return new_format->nChannels != current.Format.nChannels ||
           new_format->wBitsPerSample != current.Format.wBitsPerSample ||
           new_format->nSamplesPerSec != current.Format.nSamplesPerSec ||
           is_float_wave_format(*new_format) != is_float_format(current);
}

bool Resampler::initializeResample() {
    TRACE_SCOPE("[Audio Resampler] Resampler::initializeResample");
    m_conversion_ready = false;
    const WAVEFORMATEX* in_format = m_pInput != nullptr ? wave_format_of(&m_pInput->CurrentMediaType()) : nullptr;
    const WAVEFORMATEX* out_format = m_pOutput != nullptr ? wave_format_of(&m_pOutput->CurrentMediaType()) : nullptr;
    TRACE("([@%p]): in format[@%p], out format[@%p]\n", static_cast<void*>(this),
          static_cast<const void*>(in_format), static_cast<const void*>(out_format));
    if (in_format == nullptr || out_format == nullptr) return false;
    const WAVEFORMATEXTENSIBLE in_record = widened_record(*in_format);
    const WAVEFORMATEXTENSIBLE out_record = widened_record(*out_format);
    // Both records and the level in one call: the state held from an earlier connection (at
    // 352800 Hz and high, say) has no say in whether the level now set takes the new pair.
    FormatConverter::Settings settings;
    settings.level = static_cast<tarvelo::Quality>(m_quality);
    settings.dither = m_dither != FALSE;
    try {
        if (m_format_converter.configure(in_record, out_record, settings) != FormatProblem::none) return false;
    } catch (...) {
        // configure answers an allocation failure itself; nothing else may leave a COM method.
        return false;
    }
    TRACE("in freq = %d, out freq = %d, in bps = %d, out bps = %d, in ch = %d, out ch = %d\n",
          static_cast<int>(in_record.Format.nSamplesPerSec), static_cast<int>(out_record.Format.nSamplesPerSec),
          in_record.Format.wBitsPerSample, out_record.Format.wBitsPerSample, in_record.Format.nChannels,
          out_record.Format.nChannels);
    if (FAILED(m_regulator.Init(static_cast<int32_t>(out_record.Format.nSamplesPerSec), out_record.Format.nChannels,
                                out_record.Format.wBitsPerSample, is_float_format(out_record)))) {
        TRACE("(): end w/ failure of regulator initialization\n");
        return false;
    }
    const uint32_t out_byte_rate = uint32_t{out_record.Format.nBlockAlign} * out_record.Format.nSamplesPerSec;
    const uint32_t in_byte_rate = uint32_t{in_record.Format.nBlockAlign} * in_record.Format.nSamplesPerSec;
    m_convert_data_ratio = std::ceil(static_cast<float>(out_byte_rate) / static_cast<float>(in_byte_rate));
    TRACE("(): m_convert_data_ratio = %f\n", static_cast<double>(m_convert_data_ratio));
    TRACE("(): end\n");
    restart_clock();
    m_conversion_ready = true;
    return true;
}

void Resampler::restart_clock() { m_clock = StreamClock{}; }

REFERENCE_TIME Resampler::clock_time(int64_t output_frame) const {
    // Output frame k stands at input position k x in / out: its time is the anchor's start
    // moved by the distance between that position and the anchor's frame.
    const int64_t in_rate = m_format_converter.input_format().Format.nSamplesPerSec;
    const int64_t out_rate = m_format_converter.output_format().Format.nSamplesPerSec;
    constexpr int64_t kUnitsPerSecond = 10000000;
    return m_clock.anchor_start + output_frame * kUnitsPerSecond / out_rate -
           m_clock.anchor_frames * kUnitsPerSecond / in_rate;
}

void Resampler::follow_input_start(REFERENCE_TIME start) {
    TRACE_SCOPE("Resampler::Receive");
    // Decoders overlap or jitter their samples' times (one MP3 decoder starts its second
    // sample 25 ms before its first ends): a start that little before the clock is not
    // followed, so output times never run backwards; one further back, or any start after the
    // clock, is the upstream's time line and the clock follows it.
    constexpr REFERENCE_TIME kOverlapTolerance = 50 * 10000;  // 50 ms, the regulator's large threshold
    if (m_clock.anchored) {
        const int64_t in_rate = m_format_converter.input_format().Format.nSamplesPerSec;
        constexpr int64_t kUnitsPerSecond = 10000000;
        const REFERENCE_TIME expected = m_clock.anchor_start + m_clock.frames_in * kUnitsPerSecond / in_rate -
                                        m_clock.anchor_frames * kUnitsPerSecond / in_rate;
        if (start <= expected && expected - start < kOverlapTolerance) {
            TRACE("(): input start %lld lies %lld before the clock: not followed",
                  static_cast<long long>(start), static_cast<long long>(expected - start));
            return;
        }
    }
    m_clock.anchor_start = start;
    m_clock.anchor_frames = m_clock.frames_in;
    m_clock.anchored = true;
}

HRESULT Resampler::StartStreaming() {
    TRACE_SCOPE("Resampler::StartStreaming");
    TRACE("([@%p]): PTS regulation %s", static_cast<void*>(this), m_pts_regulation ? "on" : "off");
    if (!initializeResample()) return VFW_E_RUNTIME_ERROR;
    m_regulator_enabled = TRUE;
    m_regulator.Reset();
    return S_OK;
}

HRESULT Resampler::EndFlush() {
    TRACE_SCOPE("Resampler::EndFlush");
    {
        // The regulator is streaming state; downstream hears of the end of the flush with no
        // lock held.
        CAutoLock receive_lock(&m_csReceive);
        m_regulator.Reset();
        // The high levels start again from silence on the clock of the next sample; the
        // exact level keeps its history, as it always has.
        if (high_level()) {
            m_format_converter.reset();
            restart_clock();
        }
    }
    return CTransformFilter::EndFlush();
}

HRESULT Resampler::deliver_tail() {
    if (!m_conversion_ready || !high_level() || m_pOutput == nullptr || !m_pOutput->IsConnected()) return S_OK;
    try {
        const int64_t frame = m_format_converter.output_format().Format.nBlockAlign;
        const HRESULT hr = grow_working_buffer(m_format_converter.max_output_frames(0) * frame);
        if (FAILED(hr)) return hr;
        const int32_t tail = m_format_converter.flush(m_working_buffer);
        if (tail > 0) {
            const HRESULT delivered = deliver_clocked(nullptr, m_working_buffer, tail, m_clock.anchored);
            if (FAILED(delivered)) return delivered;
        }
        restart_clock();
    } catch (...) {
        return VFW_E_RUNTIME_ERROR;
    }
    return S_OK;
}

HRESULT Resampler::EndOfStream() {
    TRACE_SCOPE("Resampler::EndOfStream");
    // Called with the streaming lock held, after the last Receive.
    const HRESULT hr = deliver_tail();
    if (FAILED(hr)) return hr;
    return CTransformFilter::EndOfStream();
}

uint8_t* Resampler::allocate_working_buffer(int32_t bytes) {
    return new uint8_t[static_cast<std::size_t>(bytes)];
}

int64_t Resampler::working_buffer_need(int32_t input_bytes) const {
    // The byte-rate estimate, in single precision as the buffer has always been sized...
    const float estimate =
        std::ceil(static_cast<float>(input_bytes) * m_convert_data_ratio * kWorkingBufferMargin);
    // ...but never below what one conversion may write: ceil(F x out rate / in rate) frames,
    // plus one frame for a trailing partial input frame copied at equal rates.
    const WAVEFORMATEXTENSIBLE& in = m_format_converter.input_format();
    const WAVEFORMATEXTENSIBLE& out = m_format_converter.output_format();
    int64_t bound = 0;
    if (in.Format.nBlockAlign > 0 && in.Format.nSamplesPerSec > 0) {
        const int64_t frames = input_bytes / in.Format.nBlockAlign;
        bound = (m_format_converter.max_output_frames(frames) + 1) * out.Format.nBlockAlign;
    }
    if (!(estimate < static_cast<float>(std::numeric_limits<int64_t>::max() / 2))) {
        return std::numeric_limits<int64_t>::max();
    }
    return std::max(static_cast<int64_t>(estimate), bound);
}

HRESULT Resampler::grow_working_buffer(int64_t need) {
    TRACE_SCOPE("Resampler::Receive");
    if (need <= m_working_buffer_size) return S_OK;
    if (need > std::numeric_limits<int32_t>::max()) {
        TRACE("Allocate working buffer failed\n");
        return E_OUTOFMEMORY;
    }
    const int32_t bytes = static_cast<int32_t>(need);
    TRACE("new working buffer size = %d\n", bytes);
    uint8_t* buffer = nullptr;
    try {
        buffer = allocate_working_buffer(bytes);
    } catch (...) {
        // The old buffer and its size stay as they were, so a later sample that fits still
        // converts and a larger one tries the allocation again.
        TRACE("Allocate working buffer failed\n");
        return E_OUTOFMEMORY;
    }
    delete[] m_working_buffer;
    m_working_buffer = buffer;
    m_working_buffer_size = bytes;
    return S_OK;
}

HRESULT Resampler::apply_sample_media_type(IMediaSample* sample) {
    TRACE_SCOPE("Resampler::Receive");
    AM_MEDIA_TYPE* carried = nullptr;
    if (sample->GetMediaType(&carried) != S_OK || carried == nullptr) return S_OK;
    const WAVEFORMATEX* format = wave_format_of(carried);
    HRESULT hr = S_OK;
    if (format != nullptr) {
        TRACE("(): p_new_format->wFormatTag = %d, p_new_format->nChannels = %d, p_new_format->nSamplesPerSec = %d\n",
              format->wFormatTag, format->nChannels, static_cast<int>(format->nSamplesPerSec));
    }
    if (input_format_changed(format)) {
        // The old stream's last audio goes out in the old format, before the new one is set.
        hr = deliver_tail();
        if (FAILED(hr)) {
            DeleteMediaType(carried);
            return hr;
        }
        CMediaType new_type;
        if (FAILED(new_type.Set(*carried))) {
            hr = E_OUTOFMEMORY;
        } else {
            m_pInput->SetMediaType(&new_type);
            if (!initializeResample()) hr = VFW_E_RUNTIME_ERROR;
        }
    }
    DeleteMediaType(carried);
    return hr;
}

HRESULT Resampler::Receive(IMediaSample* sample) {
    TRACE_SCOPE("Resampler::Receive");
    if (sample == nullptr) return E_POINTER;
    try {
        if (m_pInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(sample);

        HRESULT hr = apply_sample_media_type(sample);
        if (FAILED(hr)) return hr;

        const long length = sample->GetActualDataLength();
        if (length <= 0) return S_OK;
        // A conversion that could not be built is never run.
        if (!m_conversion_ready) return VFW_E_RUNTIME_ERROR;

        BYTE* input_data = nullptr;
        hr = prepare_conversion(sample, length, &input_data);
        if (FAILED(hr)) return hr;

        SampleTimes times;
        times.known = sample->GetTime(&times.start, &times.stop) == S_OK;
        if (!times.known || times.start / kUnitsPerMillisecond == 0) m_regulator_enabled = FALSE;

        int32_t converted = 0;
        hr = convert_into_working_buffer(input_data, length, &converted);
        if (FAILED(hr)) return hr;
        if (!high_level()) return deliver_converted(sample, times, converted);
        if (times.known) follow_input_start(times.start);
        m_clock.frames_in += length / m_format_converter.input_format().Format.nBlockAlign;
        return deliver_clocked(sample, m_working_buffer, converted, m_clock.anchored);
    } catch (...) {
        return VFW_E_RUNTIME_ERROR;
    }
}

HRESULT Resampler::prepare_conversion(IMediaSample* sample, long length, BYTE** input_data) {
    const HRESULT hr = grow_working_buffer(working_buffer_need(static_cast<int32_t>(length)));
    if (FAILED(hr)) return hr;
    if (m_working_buffer == nullptr) return E_POINTER;
    return sample->GetPointer(input_data);
}

HRESULT Resampler::convert_into_working_buffer(const BYTE* input_data, long length, int32_t* converted) {
    TRACE_SCOPE("Resampler::Receive");
    try {
        *converted = m_format_converter.convert(input_data, static_cast<int32_t>(length), m_working_buffer);
    } catch (...) {
        TRACE("->VFW_E_RUNTIME_ERROR: exception thrown during format conversion");
        return VFW_E_RUNTIME_ERROR;
    }
    return S_OK;
}

HRESULT Resampler::deliver_converted(IMediaSample* input_sample, const SampleTimes& times, int32_t converted) {
    const WAVEFORMATEX* out_format = wave_format_of(&m_pOutput->CurrentMediaType());
    const int32_t frame = out_format != nullptr ? out_format->nBlockAlign : 0;
    if (frame <= 0) return VFW_E_RUNTIME_ERROR;

    const REFERENCE_TIME duration = times.stop - times.start;
    REFERENCE_TIME block_start = times.start;
    int32_t remaining = converted;
    const uint8_t* read = m_working_buffer;
    while (remaining > 0) {
        int32_t block = std::min(m_output_buffer_size, remaining);
        if (block < frame) break;  // less than one output frame is dropped
        block = block / frame * frame;
        remaining -= block;
        // Signed 64-bit product and division truncating toward zero: the last block
        // (remaining 0) ends exactly at the input's stop.
        const REFERENCE_TIME block_end = times.stop - (duration * remaining) / converted;
        const HRESULT hr = deliver_block(input_sample, read, block, block_start, block_end, times.known);
        if (FAILED(hr)) return hr;
        read += block;
        block_start = block_end;
    }
    return S_OK;
}

HRESULT Resampler::deliver_block(IMediaSample* input_sample, const uint8_t* data, int32_t bytes,
                                 REFERENCE_TIME start, REFERENCE_TIME stop, bool times_known) {
    TRACE_SCOPE("Resampler::Receive");
    IMediaSample* output = nullptr;
    BYTE* output_data = nullptr;
    HRESULT hr = new_output_sample(input_sample, &output, &output_data);
    if (FAILED(hr)) return hr;

    int32_t delivered = bytes;
    REFERENCE_TIME delivered_start = start;
    REFERENCE_TIME delivered_stop = stop;
    bool owed = false;
    const bool regulate = m_pts_regulation != FALSE && m_regulator_enabled != FALSE;
    if (regulate) {
        TRACE("run PTS regulator");
        owed = m_regulator.Run(data, bytes, output_data, &delivered, &delivered_start, &delivered_stop);
        TRACE("final_output_data_size = %d, bContinue = %d", delivered, owed ? 1 : 0);
    } else {
        std::memcpy(output_data, data, static_cast<std::size_t>(bytes));
    }
    if (delivered == 0) {
        // The regulator removed the whole block: skip it and go on with the rest of this
        // sample. The type announcement waits for a sample that is sent.
        TRACE("->S_OK: final_output_data_size == 0");
        output->Release();
        return S_OK;
    }
    if (m_media_type_changed) {
        output->SetMediaType(const_cast<CMediaType*>(&m_pOutput->CurrentMediaType()));
        m_media_type_changed = false;
    }
    if (times_known) {
        output->SetTime(&delivered_start, &delivered_stop);
    } else {
        output->SetTime(nullptr, nullptr);
    }
    output->SetActualDataLength(delivered);
    TRACE("m_pOutput->Deliver({%i bytes})", delivered);
    hr = m_pOutput->Deliver(output);
    output->Release();
    if (FAILED(hr)) return hr;
    return owed ? deliver_pending(input_sample) : S_OK;
}

HRESULT Resampler::deliver_clocked(IMediaSample* input_sample, const uint8_t* data, int32_t bytes, bool times_known) {
    const int32_t frame = m_format_converter.output_format().Format.nBlockAlign;
    if (frame <= 0) return VFW_E_RUNTIME_ERROR;
    int32_t remaining = bytes / frame * frame;
    while (remaining > 0) {
        const int32_t block = std::min(m_output_buffer_size / frame * frame, remaining);
        const REFERENCE_TIME start = clock_time(m_clock.frames_out);
        m_clock.frames_out += block / frame;
        const REFERENCE_TIME stop = clock_time(m_clock.frames_out);
        const HRESULT hr = deliver_block(input_sample, data, block, start, stop, times_known);
        if (FAILED(hr)) return hr;
        data += block;
        remaining -= block;
    }
    return S_OK;
}

HRESULT Resampler::new_output_sample(IMediaSample* input_sample, IMediaSample** output, BYTE** data) {
    // The high levels' tail has no input sample of its own: a plain buffer, a sync point.
    HRESULT hr = input_sample != nullptr ? InitializeOutputSample(input_sample, output)
                                         : m_pOutput->GetDeliveryBuffer(output, nullptr, nullptr, 0);
    if (SUCCEEDED(hr) && input_sample == nullptr) (*output)->SetSyncPoint(TRUE);
    if (FAILED(hr)) return hr;
    hr = (*output)->GetPointer(data);
    if (FAILED(hr)) {
        (*output)->Release();
        *output = nullptr;
    }
    return hr;
}

HRESULT Resampler::deliver_pending(IMediaSample* input_sample) {
    bool owed = true;
    while (owed) {
        IMediaSample* output = nullptr;
        BYTE* output_data = nullptr;
        HRESULT hr = new_output_sample(input_sample, &output, &output_data);
        if (FAILED(hr)) return hr;
        int32_t size = static_cast<int32_t>(output->GetSize());
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        owed = m_regulator.RunPending(output_data, &size, &start, &stop);
        if (size == 0) {
            // Nothing was written: an empty sample would only carry meaningless times, and
            // a regulator that cannot fill this buffer will not fill the next one either.
            output->Release();
            break;
        }
        output->SetActualDataLength(size);
        output->SetTime(&start, &stop);
        hr = m_pOutput->Deliver(output);
        output->Release();
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}
