// Real FFT of even size n into n/2 + 1 bins (separate real and imaginary arrays). Neither direction scales.
// Plans are cached per thread and direction. Odd, zero or negative sizes throw std::invalid_argument.
#pragma once

namespace mastering {

void realForwardFft(const double* in, int n, double* re, double* im);

// Writes n samples to out; a forward then inverse transform returns n times the input.
void realInverseFft(const double* re, const double* im, int n, double* out);

}  // namespace mastering
