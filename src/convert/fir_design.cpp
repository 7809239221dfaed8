/*
 * Computes low-pass FIR taps as a sinc shaped by a Kaiser window, with besselI0 giving the window.
 * Both designs derive a tap count from attenuation and transition width, make it even, then
 * evaluate each tap from its distance to the centre. One sizes the caller's vector; the other
 * fixes 60 dB and writes into a caller's array.
 */
#include "convert/fir_design.h"

#include <cmath>

double besselI0(double x) {
    const double ax = std::fabs(x);
    if (ax < 3.75) {
        double y = x / 3.75;
        y = y * y;
        return 1.0 + y * (3.5156229 + y * (3.0899424 + y * (1.2067492 +
                     y * (0.2659732 + y * (0.0360768 + y * 0.0045813)))));
    }
    // ax is at least 3.75 here, so y stays within 0 to 1 and the division is defined.
    const double y = 3.75 / ax;
    return (std::exp(ax) / std::sqrt(ax)) *
           (0.39894228 + y * (0.01328592 + y * (0.00225319 + y * (-0.00157565 +
            y * (0.00916281 + y * (-0.02057706 + y * (0.02635537 + y * (-0.01647633 +
            y * 0.00392377))))))));
}

bool KaiserDesigner::designLowPass(std::vector<float>* taps, int32_t* length, double attenuation,
                                   double transitionWidth, double cutoff) const {
    if (taps == nullptr || length == nullptr) {
        return false;
    }
    int32_t n_taps = static_cast<int32_t>(std::ceil((attenuation - 7.95) / (2.285 * transitionWidth)));
    // An even count puts the centre between two taps, so offset is never 0 in the sinc's division.
    // 40 dB and width 0.31415926 give 44.65, then 45, then 46 taps, centre 22.5.
    if (n_taps % 2 != 0) {
        ++n_taps;
    }
    const double centre = (n_taps - 1) / 2.0;
    const double beta = (attenuation - 8.7) * 0.1102;
    const double window_norm = besselI0(beta);
    taps->assign(static_cast<size_t>(n_taps), 0.0f);
    for (int32_t n = 0; n < n_taps; ++n) {
        const double offset = n - centre;
        const double sinc = std::sin(offset * cutoff) / (offset * m_pi);
        // Runs from -1 to 1, so the root's argument falls to 0 at both end taps.
        const double ratio = offset / centre;
        const double window = besselI0(beta * std::sqrt(1.0 - ratio * ratio)) / window_norm;
        const double tap = sinc * window;
        // Decided on the double tap, before rounding to float.
        (*taps)[static_cast<size_t>(n)] = std::fabs(tap) < 1e-6 ? 0.0f : static_cast<float>(tap);
    }
    *length = n_taps;
    return true;
}

int32_t design_polyphase_prototype(int32_t K, float* h, int32_t* length) {
    if (K > 320) {
        *length = 0;
        return -1;
    }
    // The single-precision value of 0.1102 * (60 - 8.7).
    const double beta = 5.653260231018066;
    // Also serves as the transition width: K = 1 gives 14.5, then 15, then 16 taps.
    const double cutoff = kDesignPi / (K + 1);
    // 52.05 is 60 dB - 7.95.
    int32_t n_taps = static_cast<int32_t>(std::ceil(52.05 / (2.285 * cutoff)));
    if (n_taps % 2 != 0) {
        ++n_taps;
    }
    *length = n_taps;
    const double centre = static_cast<double>(static_cast<float>(n_taps - 1) / 2.0f);
    const double window_norm = besselI0(beta);
    for (int32_t n = 0; n < n_taps; ++n) {
        const double offset = n - centre;
        const double ratio = offset / centre;
        // Unlike designLowPass, tiny taps are kept, and the division by window_norm comes last.
        h[n] = static_cast<float>(std::sin(offset * cutoff) / (offset * kDesignPi) *
                                  besselI0(beta * std::sqrt(1.0 - ratio * ratio)) / window_norm);
    }
    return 0;
}
