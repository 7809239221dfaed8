// The stage a QualityResampler runs, one or two in cascade: its design, its kernels and the
// contract every stage keeps (quality_resampler.h), so a stage may live in a file of its own.
#pragma once

#include "convert/quality_design.h"
#include "convert/quality_kernels.h"
#include "convert/quality_resampler.h"

#include <algorithm>
#include <cstdint>
#include <utility>

class QualityResampler::Mode {
public:
    Mode(QualityDesign design, const QualityKernelSet& kernels) : m_design(std::move(design)), m_kernels(kernels) {}
    virtual ~Mode() = default;
    // Appends `frames` (at most the block the mode was built for) and writes what completes.
    virtual int32_t process(const float* const* planes, int32_t frames, double* const* out) = 0;
    virtual int32_t process(const double* const* planes, int32_t frames, double* const* out) = 0;
    // The tail up to `owed` outputs since the stream began (a cascade's last stage owes what
    // the whole pair owes; -1: round(N x L / M) of its own N), then a new stream.
    virtual int32_t flush(int64_t owed, double* const* out) = 0;
    virtual void reset() = 0;
    virtual int32_t max_flush_frames() const = 0;
    int64_t max_output_frames(int64_t input_frames) const {
        return (std::max<int64_t>(input_frames, 0) * m_design.up + m_design.down - 1) / m_design.down;
    }

    const QualityDesign& design() const { return m_design; }
    const QualityKernelSet& kernels() const { return m_kernels; }

protected:
    QualityDesign m_design;  // its rows released once the mode holds them in its own precision
    const QualityKernelSet& m_kernels;
};
