// Tone measurements of the high and very-high levels, as the quality goals define them: SNR
// is a tone's power against everything else in the steady middle of the output (a least
// squares fit of the tone's sine and cosine at its known frequency); rejection is the
// input's power over the output's; gain is the fitted amplitude over the input's.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace quality_measure {

constexpr double kPi = 3.14159265358979323846;

// amplitude x sin(2 pi f n / rate), n from 0, rounded to float.
inline std::vector<float> tone(double frequency, int32_t rate, int64_t frames, double amplitude) {
    std::vector<float> x(static_cast<size_t>(frames));
    for (int64_t n = 0; n < frames; ++n)
        x[static_cast<size_t>(n)] = static_cast<float>(amplitude * std::sin(2.0 * kPi * frequency * n / rate));
    return x;
}

struct ToneFit {
    double sine = 0.0;       // amplitude of sin(2 pi f k / rate)
    double cosine = 0.0;     // amplitude of cos(2 pi f k / rate)
    double tone_power = 0.0;
    double rest_power = 0.0;  // mean square of what the fitted tone leaves
    double snr_db() const { return 10.0 * std::log10(tone_power / rest_power); }
    double amplitude() const { return std::hypot(sine, cosine); }
};

// Fits the tone of `frequency` to y[k] for k in [first, last) (k counts from the input's time 0
// at `rate`); sums in long double so the fit itself stays below the float output's noise.
inline ToneFit fit_tone(const std::vector<double>& y, int32_t rate, double frequency, size_t first, size_t last) {
    long double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (size_t k = first; k < last; ++k) {
        const double w = 2.0 * kPi * frequency * static_cast<double>(k) / rate;
        const long double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y[k] * s;
        yc += y[k] * c;
    }
    const long double det = ss * cc - sc * sc;
    ToneFit fit;
    fit.sine = static_cast<double>((ys * cc - yc * sc) / det);
    fit.cosine = static_cast<double>((yc * ss - ys * sc) / det);
    long double tone = 0, rest = 0;
    for (size_t k = first; k < last; ++k) {
        const double w = 2.0 * kPi * frequency * static_cast<double>(k) / rate;
        const long double model = fit.sine * std::sin(w) + fit.cosine * std::cos(w);
        tone += model * model;
        rest += (y[k] - model) * (y[k] - model);
    }
    const long double count = static_cast<long double>(last - first);
    fit.tone_power = static_cast<double>(tone / count);
    fit.rest_power = static_cast<double>(rest / count);
    return fit;
}

inline double mean_square(const std::vector<double>& y, size_t first, size_t last) {
    long double sum = 0;
    for (size_t k = first; k < last; ++k) sum += static_cast<long double>(y[k]) * y[k];
    return static_cast<double>(sum / static_cast<long double>(last - first));
}

inline double db(double power_ratio) { return 10.0 * std::log10(power_ratio); }

}  // namespace quality_measure
