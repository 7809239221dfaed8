// Windowed-sinc low-pass design with a Kaiser window. Every design uses the program's own pi,
// 3.1415926, not a more precise value: the taps depend on it.
#pragma once

#include <cstdint>
#include <vector>

constexpr double kDesignPi = 3.1415926;
constexpr double kDesignTwoPi = 6.2831852;

// The short Kaiser designs of the engine: attenuation in dB and transition width in radians
// per sample; the cutoff comes from the rates.
struct KaiserParameters {
    double attenuation;
    double transition_width;
};
// The post filter of every up-conversion (46 taps): cutoff at the input's Nyquist frequency.
constexpr KaiserParameters kPostFilterDesign{40.0, 0.31415926};
// The cubic mode's anti-alias filter when converting down (24 taps): cutoff pi / ceil(in / out).
constexpr KaiserParameters kDecimationDesign{40.0, 0.62831852};

// Modified Bessel function of the first kind, order 0 (Abramowitz and Stegun 9.8.1/9.8.2).
double besselI0(double x);

class KaiserDesigner {
public:
    KaiserDesigner() : m_pi(kDesignPi) {}

    // Fills *taps with an even, symmetric low-pass of attenuation A dB, transition width and
    // cutoff in radians per sample; *length receives the tap count. Any earlier contents of
    // *taps are replaced. False only when taps or length is null.
    bool designLowPass(std::vector<float>* taps, int32_t* length, double attenuation,
                       double transitionWidth, double cutoff) const;
    bool designLowPass(std::vector<float>* taps, int32_t* length, const KaiserParameters& kaiser, double cutoff) const {
        return designLowPass(taps, length, kaiser.attenuation, kaiser.transition_width, cutoff);
    }

private:
    double m_pi;
};

// The 60 dB polyphase prototype for K = max(L, M) - 1 into h (room for the design);
// returns 0 and stores the tap count, or -1 and length 0 when K > 320.
int32_t design_polyphase_prototype(int32_t K, float* h, int32_t* length);
