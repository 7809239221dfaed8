// Windowed-sinc low-pass design with a Kaiser window, and the folded symmetric FIR that runs
// the short designs over a history ring. Every design uses the program's own pi, 3.1415926,
// not a more precise value: the taps depend on it.
#pragma once

#include <cstdint>
#include <vector>

constexpr double kDesignPi = 3.1415926;
constexpr double kDesignTwoPi = 6.2831852;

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

private:
    double m_pi;
};

// The 60 dB polyphase prototype for K = max(L, M) - 1 into h (room for the design);
// returns 0 and stores the tap count, or -1 and length 0 when K > 320.
int32_t design_polyphase_prototype(int32_t K, float* h, int32_t* length);

// y = sum over i < N/2 of h[i] * (x[(q - i) mod R] + x[(q - N + 1 + i) mod R]), x[q] the
// newest sample, summed in single precision from +0.0f in increasing i. With sse3 and no
// index wrapping (q >= N - 1) the terms go in groups of four, each group adding
// (t3 + t2) + (t1 + t0), the N/2 mod 4 leftovers one at a time. N is even.
float symmetricFir(const float* x, int32_t R, const float* h, int32_t N, int32_t q, bool sse3);
