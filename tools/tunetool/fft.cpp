/*
 * Computes a forward complex FFT in place by putting the input into bit-reversed order and then
 * combining ever longer blocks. The constructor builds the index and twiddle tables once, and
 * Transform only reads them.
 */
#include "tools/tunetool/fft.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace tunetool {

Fft::Fft(std::size_t size) : size_(size), reversed_(size), twiddle_(size / 2) {
    if (size < 2 || (size & (size - 1)) != 0) throw std::invalid_argument("FFT size must be a power of two");
    int bits = 0;
    while ((std::size_t(1) << bits) < size) ++bits;
    for (std::size_t n = 0; n < size; ++n) {
        std::size_t r = 0;
        // Mirrors the low bits of n: with size 8, index 1 (001) goes to 4 (100) and 3 (011) to 6
        // (110).
        for (int b = 0; b < bits; ++b)
            if (n & (std::size_t(1) << b)) r |= std::size_t(1) << (bits - 1 - b);
        reversed_[n] = r;
    }
    for (std::size_t k = 0; k < size / 2; ++k)
        twiddle_[k] = std::polar(1.0, -2.0 * std::numbers::pi * double(k) / double(size));
}

void Fft::Transform(std::complex<double> *data) const {
    // Swapping only from the smaller index handles a pair once; a second swap would undo the
    // first.
    for (std::size_t n = 0; n < size_; ++n)
        if (n < reversed_[n]) std::swap(data[n], data[reversed_[n]]);
    for (std::size_t half = 1; half < size_; half *= 2) {
        const std::size_t stride = size_ / (2 * half);  // twiddle step at this stage
        for (std::size_t start = 0; start < size_; start += 2 * half) {
            for (std::size_t j = 0; j < half; ++j) {
                const std::complex<double> t = twiddle_[j * stride] * data[start + j + half];
                // The difference is stored first because the next line overwrites the value it
                // needs.
                data[start + j + half] = data[start + j] - t;
                data[start + j] += t;
            }
        }
    }
}

std::vector<double> HannWindow(std::size_t size) {
    std::vector<double> w(size);
    for (std::size_t n = 0; n < size; ++n) w[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(n) / double(size));
    return w;
}

}  // namespace tunetool
