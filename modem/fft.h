// FFTW single-precision transforms with owned buffers and plans, planned once per object.
//
// Plans are estimated unless use_fft_wisdom() named a file: measuring plans makes the receiver's
// transforms about a fifth faster but costs seconds per process, so measured plans are only worth
// it when the measurements are kept from one run to the next. FFTW's planner is not thread-safe, so
// every plan made or destroyed in this program goes through these classes, which serialise the
// planner with one process-wide lock; a plan dropped while another thread holds it is destroyed
// by the next thread that takes it, so dropping one never waits. Executing a plan needs no lock:
// each object owns its plan and buffers. One object per thread; an object is not safe to use from
// two threads at once.
#pragma once

#include <complex>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>

namespace modem {

// From now on, plans made in this process are measured, and the measurements are kept in `file`:
// read now (a missing or unreadable file just starts empty) and written back, by atomic replace,
// whenever a plan had to be measured anew. Plans made before the call stay as they are.
void use_fft_wisdom(const std::filesystem::path& file);

// Real-input DFT of a fixed length n >= 1, forward (n real samples -> n/2 + 1 bins) and inverse
// (n/2 + 1 bins -> n real samples). Neither direction normalises: inverse(forward(x)) = n * x.
class RealFft {
public:
    explicit RealFft(std::size_t n);
    // Made only if no other thread is making or destroying a plan at this moment (it never
    // waits for the planner); nullptr otherwise.
    static std::unique_ptr<RealFft> make_if_free(std::size_t n);
    ~RealFft();
    RealFft(RealFft&& other) noexcept;
    RealFft& operator=(RealFft&& other) noexcept;
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    std::size_t size() const { return _n; }
    std::size_t bins() const { return _n / 2 + 1; }

    // The transform's own buffers: fill real() and call forward(), or fill spectrum() and call
    // inverse(). inverse() overwrites spectrum() as scratch.
    std::span<float> real() { return {_real, _n}; }
    std::span<std::complex<float>> spectrum() { return {_spectrum, bins()}; }
    void forward();
    void inverse();

    // Copies input into real() (zero-padded or cut to size()) and transforms it.
    std::span<const std::complex<float>> forward(std::span<const float> input);

private:
    RealFft(std::size_t n, bool wait);  // wait: for the planner; else no plans when it is busy
    void _release();

    std::size_t _n = 0;
    float* _real = nullptr;
    std::complex<float>* _spectrum = nullptr;
    void* _forward_plan = nullptr;
    void* _inverse_plan = nullptr;
};

// Complex DFT of a fixed length n >= 1, in place on data(); unnormalised like RealFft.
class ComplexFft {
public:
    explicit ComplexFft(std::size_t n);
    ~ComplexFft();
    ComplexFft(ComplexFft&& other) noexcept;
    ComplexFft& operator=(ComplexFft&& other) noexcept;
    ComplexFft(const ComplexFft&) = delete;
    ComplexFft& operator=(const ComplexFft&) = delete;

    std::size_t size() const { return _n; }
    std::span<std::complex<float>> data() { return {_data, _n}; }
    void forward();   // exp(-2 pi i k n / N)
    void backward();  // exp(+2 pi i k n / N)

private:
    void _release();

    std::size_t _n = 0;
    std::complex<float>* _data = nullptr;
    void* _forward_plan = nullptr;
    void* _backward_plan = nullptr;
};

// A RealFft of length n kept for the calling thread, for free functions that transform on every
// call (level meter, bandwidth check): the plan is made on a thread's first use of a length and
// then reused. A few lengths are kept per thread; the least recently used one is dropped.
RealFft& thread_real_fft(std::size_t n);

// The same for a thread that must never wait, such as an audio stream: measuring a new plan can
// take the planner seconds (a minute on a loaded machine), so this gives nullptr while another
// thread is planning and a transform of length n has yet to be made for this thread. Plans this
// thread drops meanwhile are destroyed later, by whichever thread plans next.
RealFft* thread_real_fft_if_free(std::size_t n);

// Whether a thread is making or destroying a plan at this moment.
bool fft_planner_busy();

}  // namespace modem
