#include "modem/fft.h"

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace modem {
namespace {

// FFTW's planner keeps global state; plan creation and destruction must not overlap.
std::mutex& planner_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Set once use_fft_wisdom() has been called; read and changed only under the planner lock.
struct WisdomState {
    std::filesystem::path file;
    bool measure = false;
};

WisdomState& wisdom() {
    static WisdomState state;
    return state;
}

unsigned plan_flags() {
    return wisdom().measure ? FFTW_MEASURE : FFTW_ESTIMATE;
}

// A C stream on a path of any characters (FFTW's own file functions take a narrow name, which
// on Windows is the ANSI code page).
std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
    const std::wstring wide_mode(mode, mode + std::strlen(mode));
    return ::_wfopen(path.c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

// Writes the planner's wisdom back. Called under the planner lock, after a plan took long enough
// to have been measured rather than recalled (recalling takes microseconds, measuring
// milliseconds). A failure to write only costs the next run its measuring time, so it is not
// reported.
void keep_wisdom(std::chrono::steady_clock::time_point planning_began) {
    if (!wisdom().measure) return;
    if (std::chrono::steady_clock::now() - planning_began < std::chrono::milliseconds(2)) return;
    std::filesystem::path temp = wisdom().file;
    temp += ".tmp";
    bool written = false;
    if (std::FILE* out = open_file(temp, "wb")) {
        fftwf_export_wisdom_to_file(out);
        written = std::ferror(out) == 0;
        written = std::fclose(out) == 0 && written;
    }
    if (written) {
        std::error_code ignored;
        std::filesystem::rename(temp, wisdom().file, ignored);
    }
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
}

template <typename T>
T* allocate(std::size_t count) {
    void* memory = fftwf_malloc(sizeof(T) * std::max<std::size_t>(count, 1));
    if (!memory) throw std::bad_alloc();
    return static_cast<T*>(memory);
}

fftwf_complex* as_fftw(std::complex<float>* p) {
    return reinterpret_cast<fftwf_complex*>(p);
}

// Plans dropped while another thread was planning, destroyed by the next holder of the planner
// lock. Their buffers are freed at once: destroying a plan does not touch them.
std::mutex& dropped_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<fftwf_plan>& dropped_plans() {
    static std::vector<fftwf_plan> plans;
    return plans;
}

// Held while planning; destroys the plans that were dropped while it was held elsewhere.
class PlannerLock {
public:
    PlannerLock() : _lock(planner_mutex()) { _destroy_dropped(); }
    explicit PlannerLock(std::try_to_lock_t) : _lock(planner_mutex(), std::try_to_lock) {
        if (_lock) _destroy_dropped();
    }
    explicit operator bool() const { return _lock.owns_lock(); }

private:
    static void _destroy_dropped() {
        std::vector<fftwf_plan> dropped;
        {
            std::lock_guard lock(dropped_mutex());
            dropped.swap(dropped_plans());
        }
        for (fftwf_plan plan : dropped) fftwf_destroy_plan(plan);
    }
    std::unique_lock<std::mutex> _lock;
};

void destroy_plan(void*& plan) {
    if (!plan) return;
    const auto fftw_plan = static_cast<fftwf_plan>(std::exchange(plan, nullptr));
    if (PlannerLock lock{std::try_to_lock}) {
        fftwf_destroy_plan(fftw_plan);
        return;
    }
    // Another thread is planning, perhaps for seconds: this one does not wait for it.
    std::lock_guard lock(dropped_mutex());
    dropped_plans().push_back(fftw_plan);
}

}  // namespace

void use_fft_wisdom(const std::filesystem::path& file) {
    PlannerLock lock;
    wisdom().file = file;
    wisdom().measure = true;
    if (std::FILE* in = open_file(file, "rb")) {
        fftwf_import_wisdom_from_file(in);
        std::fclose(in);
    }
}

RealFft::RealFft(std::size_t n) : RealFft(n, true) {}

std::unique_ptr<RealFft> RealFft::make_if_free(std::size_t n) {
    std::unique_ptr<RealFft> fft(new RealFft(n, false));
    if (!fft->_forward_plan) return nullptr;
    return fft;
}

RealFft::RealFft(std::size_t n, bool wait) : _n(n) {
    if (n == 0) throw std::invalid_argument("FFT length must be positive");
    try {
        _real = allocate<float>(n);
        _spectrum = allocate<std::complex<float>>(bins());
        PlannerLock lock = wait ? PlannerLock() : PlannerLock(std::try_to_lock);
        if (!lock) return;  // no plans: make_if_free() gives nothing
        const auto planning_began = std::chrono::steady_clock::now();
        const int len = static_cast<int>(n);
        _forward_plan = fftwf_plan_dft_r2c_1d(len, _real, as_fftw(_spectrum), plan_flags());
        _inverse_plan = fftwf_plan_dft_c2r_1d(len, as_fftw(_spectrum), _real, plan_flags());
        keep_wisdom(planning_began);
    } catch (...) {
        _release();
        throw;
    }
    if (!_forward_plan || !_inverse_plan) {
        _release();
        throw std::runtime_error("FFT plan could not be made");
    }
    std::fill_n(_real, n, 0.0f);
}

RealFft::~RealFft() {
    _release();
}

RealFft::RealFft(RealFft&& other) noexcept
    : _n(std::exchange(other._n, 0)),
      _real(std::exchange(other._real, nullptr)),
      _spectrum(std::exchange(other._spectrum, nullptr)),
      _forward_plan(std::exchange(other._forward_plan, nullptr)),
      _inverse_plan(std::exchange(other._inverse_plan, nullptr)) {}

RealFft& RealFft::operator=(RealFft&& other) noexcept {
    if (this != &other) {
        _release();
        _n = std::exchange(other._n, 0);
        _real = std::exchange(other._real, nullptr);
        _spectrum = std::exchange(other._spectrum, nullptr);
        _forward_plan = std::exchange(other._forward_plan, nullptr);
        _inverse_plan = std::exchange(other._inverse_plan, nullptr);
    }
    return *this;
}

void RealFft::_release() {
    destroy_plan(_forward_plan);
    destroy_plan(_inverse_plan);
    if (_real) fftwf_free(_real);
    if (_spectrum) fftwf_free(_spectrum);
    _real = nullptr;
    _spectrum = nullptr;
}

void RealFft::forward() {
    fftwf_execute(static_cast<fftwf_plan>(_forward_plan));
}

void RealFft::inverse() {
    fftwf_execute(static_cast<fftwf_plan>(_inverse_plan));
}

std::span<const std::complex<float>> RealFft::forward(std::span<const float> input) {
    const std::size_t used = std::min(input.size(), _n);
    std::copy_n(input.begin(), used, _real);
    std::fill(_real + used, _real + _n, 0.0f);
    forward();
    return spectrum();
}

ComplexFft::ComplexFft(std::size_t n) : _n(n) {
    if (n == 0) throw std::invalid_argument("FFT length must be positive");
    try {
        _data = allocate<std::complex<float>>(n);
        PlannerLock lock;
        const auto planning_began = std::chrono::steady_clock::now();
        const int len = static_cast<int>(n);
        _forward_plan =
            fftwf_plan_dft_1d(len, as_fftw(_data), as_fftw(_data), FFTW_FORWARD, plan_flags());
        _backward_plan =
            fftwf_plan_dft_1d(len, as_fftw(_data), as_fftw(_data), FFTW_BACKWARD, plan_flags());
        keep_wisdom(planning_began);
    } catch (...) {
        _release();
        throw;
    }
    if (!_forward_plan || !_backward_plan) {
        _release();
        throw std::runtime_error("FFT plan could not be made");
    }
    std::fill_n(_data, n, std::complex<float>{});
}

ComplexFft::~ComplexFft() {
    _release();
}

ComplexFft::ComplexFft(ComplexFft&& other) noexcept
    : _n(std::exchange(other._n, 0)),
      _data(std::exchange(other._data, nullptr)),
      _forward_plan(std::exchange(other._forward_plan, nullptr)),
      _backward_plan(std::exchange(other._backward_plan, nullptr)) {}

ComplexFft& ComplexFft::operator=(ComplexFft&& other) noexcept {
    if (this != &other) {
        _release();
        _n = std::exchange(other._n, 0);
        _data = std::exchange(other._data, nullptr);
        _forward_plan = std::exchange(other._forward_plan, nullptr);
        _backward_plan = std::exchange(other._backward_plan, nullptr);
    }
    return *this;
}

void ComplexFft::_release() {
    destroy_plan(_forward_plan);
    destroy_plan(_backward_plan);
    if (_data) fftwf_free(_data);
    _data = nullptr;
}

void ComplexFft::forward() {
    fftwf_execute(static_cast<fftwf_plan>(_forward_plan));
}

void ComplexFft::backward() {
    fftwf_execute(static_cast<fftwf_plan>(_backward_plan));
}

namespace {

// Most recently used first; four lengths cover the meter's block sizes and the bandwidth check.
constexpr std::size_t KEPT_PER_THREAD = 4;
thread_local std::vector<std::unique_ptr<RealFft>> t_cache;

// The cached transform of length n, moved to the front; nullptr when there is none.
RealFft* cached_real_fft(std::size_t n) {
    auto it =
        std::find_if(t_cache.begin(), t_cache.end(), [n](const auto& f) { return f->size() == n; });
    if (it == t_cache.end()) return nullptr;
    if (it != t_cache.begin()) std::rotate(t_cache.begin(), it, it + 1);
    return t_cache.front().get();
}

RealFft& keep_real_fft(std::unique_ptr<RealFft> fft) {
    if (t_cache.size() >= KEPT_PER_THREAD) t_cache.pop_back();
    t_cache.insert(t_cache.begin(), std::move(fft));
    return *t_cache.front();
}

}  // namespace

RealFft& thread_real_fft(std::size_t n) {
    if (RealFft* cached = cached_real_fft(n)) return *cached;
    return keep_real_fft(std::make_unique<RealFft>(n));
}

RealFft* thread_real_fft_if_free(std::size_t n) {
    if (RealFft* cached = cached_real_fft(n)) return cached;
    std::unique_ptr<RealFft> fft = RealFft::make_if_free(n);
    if (!fft) return nullptr;
    return &keep_real_fft(std::move(fft));
}

bool fft_planner_busy() {
    std::unique_lock lock(planner_mutex(), std::try_to_lock);
    return !lock.owns_lock();
}

}  // namespace modem
