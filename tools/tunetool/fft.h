// A plain radix-2 FFT in double precision, for tunetool measure's frequency figures.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace tunetool {

class Fft {
public:
    // size: a power of two, at least 2.
    explicit Fft(std::size_t size);
    std::size_t Size() const { return size_; }
    // In place, forward, unscaled: X[k] = sum over n of x[n] e^(-2 pi i k n / N).
    void Transform(std::complex<double> *data) const;

private:
    std::size_t size_;
    std::vector<std::size_t> reversed_;          // bit-reversed index of each n
    std::vector<std::complex<double>> twiddle_;  // e^(-2 pi i k / N), k < N/2
};

// The periodic Hann window of that length: 0.5 - 0.5 cos(2 pi n / N).
std::vector<double> HannWindow(std::size_t size);

}  // namespace tunetool
