#include "convert/resample.h"

#include "convert/cubic_mode.h"
#include "convert/fir_design.h"
#include "convert/kernel_set.h"
#include "convert/low_pass_filter.h"
#include "convert/polyphase_mode.h"
#include "convert/rate_ratio.h"
#include "trace/trace.h"

#include <algorithm>
#include <cstring>

Resample::Resample() = default;

Resample::~Resample() = default;

HRESULT Resample::setInChannels(int32_t count) {
    // A count below 1 would make every frame empty: it falls back like one above 8.
    if (count >= 1 && count <= kMaxChannels) {
        m_in_channels = count;
        return S_OK;
    }
    m_in_channels = 2;
    return E_FAIL;
}

HRESULT Resample::setOutChannels(int32_t count) {
    if (count >= 1 && count <= kMaxChannels) {
        m_out_channels = count;
        return S_OK;
    }
    m_out_channels = 2;
    return E_FAIL;
}

void Resample::setInRate(int32_t hz) { m_in_rate = hz; }

void Resample::setOutRate(int32_t hz) { m_out_rate = hz; }

HRESULT Resample::setInFormat(int32_t widthBytes, bool isFloat) {
    if (widthBytes >= 1 && widthBytes <= 4) {
        m_in_width = widthBytes;
        // Input and output share this one flag, so the last successful format call decides it; a
        // rejected width leaves it as it was.
        m_float = isFloat;
        return S_OK;
    }
    m_in_width = 2;
    return E_FAIL;
}

HRESULT Resample::setOutFormat(int32_t widthBytes, bool isFloat) {
    if (widthBytes >= 1 && widthBytes <= 4) {
        m_out_width = widthBytes;
        m_float = isFloat;
        return S_OK;
    }
    m_out_width = 2;
    return E_FAIL;
}

void Resample::setSse3(bool enabled) { m_sse3 = enabled; }

int32_t Resample::designPrototype(int32_t K, float* prototype, int32_t* length) {
    if (prototype == nullptr || length == nullptr) {
        return -1;
    }
    if (K < 0) {
        // No rate pair gives max(L, M) < 1: there is nothing to design.
        *length = 0;
        return -1;
    }
    return design_polyphase_prototype(K, prototype, length);
}

void Resample::init() {
    TRACE_SCOPE("Resample::init");

    m_mode.reset();
    m_polyphase = nullptr;
    m_post_filter.reset();
    m_runnable = false;
    m_clipped = 0;
    m_up = 1;
    m_down = 1;
    m_constrained = true;
    if (m_in_rate <= 0 || m_out_rate <= 0) {
        // Nothing sensible converts from or to a rate of 0 Hz: process() writes nothing.
        return;
    }

    const RateRatio ratio = reduced_ratio(m_in_rate, m_out_rate);
    m_up = ratio.up;
    m_down = ratio.down;
    m_constrained = PolyphaseMode::fits(m_up, m_down);
    TRACE("%i Hz -> %i Hz, %sconstrained, %i-byte %s output", m_in_rate, m_out_rate, m_constrained ? "" : "un",
          m_out_width, (m_out_width == 4 && m_float) ? "float" : "");
    if (isEqualRate()) {
        m_runnable = true;
        return;
    }

    if (m_out_rate > m_in_rate) {
        const float cutoff = (static_cast<float>(m_in_rate) * 0.5f) / static_cast<float>(m_out_rate);
        const uint16_t bits = (m_out_width == 4 && m_float) ? 0 : static_cast<uint16_t>(m_out_width * 8);
        m_post_filter.reset(new LowPassFilter(cutoff, static_cast<uint16_t>(m_out_channels), bits, m_sse3));
        m_post_filter->count_clipped_into(&m_clipped);
    }
    const RateSetup setup{m_up,           m_down,  m_in_rate,           m_out_rate,         m_out_channels,
                          m_out_width,    m_float, &kernel_set(m_sse3), m_post_filter.get(), &m_clipped};
    if (m_constrained) {
        auto polyphase = std::make_unique<PolyphaseMode>(setup);
        m_polyphase = polyphase.get();
        m_mode = std::move(polyphase);
    } else {
        m_mode = std::make_unique<CubicMode>(setup);
    }
    m_runnable = true;
}

void Resample::reset() {
    if (m_post_filter) {
        m_post_filter->reset();
    }
    if (m_mode) {
        m_mode->reset();
    }
}

bool Resample::configurationRunnable() const {
    // Frames are counted with the input values and decoded with the output values: only
    // equal ones keep every read inside the caller's buffer.
    return m_runnable && m_in_channels == m_out_channels && m_in_width == m_out_width;
}

int32_t Resample::process(const uint8_t* in, int32_t bytes, uint8_t* out) {
    if (bytes <= 0 || in == nullptr || out == nullptr || !configurationRunnable()) {
        return 0;
    }
    // The byte count is returned unchanged, so a trailing partial frame is copied here too. The
    // buffers must not overlap.
    if (!m_mode) {
        // Equal rates: under the equal-format invariant the output size equals the input size.
        std::memcpy(out, in, static_cast<size_t>(bytes));
        return bytes;
    }
    // With 2 channels of 2 bytes, 1027 bytes hold 256 frames; the last 3 bytes are not kept for
    // the next call.
    const int64_t frames = bytes / (m_in_channels * m_in_width);
    if (frames == 0) {
        return 0;  // a trailing partial frame is ignored and changes nothing
    }
    return m_mode->process(in, frames, out) * m_out_width * m_out_channels;
}

int64_t Resample::largestOutputFrames(int64_t frames) const {
    return m_mode ? m_mode->largest_output(frames) : frames;
}

int32_t Resample::prototypeLength() const { return m_polyphase != nullptr ? m_polyphase->prototype_length() : 0; }

uint32_t Resample::stepCounter() const { return m_mode ? m_mode->position() : 0; }
