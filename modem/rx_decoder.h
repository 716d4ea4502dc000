// The receiver: cuts the capture into bursts by level, finds TBSK preambles in each burst over a
// set of tone templates, demodulates the best matches and reports every valid message.
//
// Lifecycle: construct, start(), feed() every captured block from the capture thread, close()
// when reception stops; the destructor closes and joins the decoder thread. Without start(),
// process() runs the same gating on the caller's thread (recordings, tests, benchmarks), and
// decode_burst() decodes one stretch of audio directly.
#pragma once

#include "modem/rx_deep.h"
#include "modem/rx_search.h"
#include "modem/tbsk_demodulator.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

namespace modem {

class TbskPhy;

// One decoded message: one burst, reported once.
struct ReceivedFrame {
    std::chrono::sys_time<std::chrono::microseconds> when{};  // when it was decoded, UTC
    // The burst's audio frequency: the tone's own (sample rate / template points, 1500 for our
    // own tone), moved by as much as the sender's radio is tuned off, up to half the symbol rate.
    int af_hz = 0;
    // Measured S/N in 2500 Hz, -30 ... +40: the burst's power against the noise density in the
    // audio it came with.
    double snr_db = 0.0;
    std::string call = "--";      // sender, upper case; "--" when none was found
    std::string text;             // UTF-8
    int kind = 0;                 // frame type 1 ... 5; 0 for plain text without a frame
    int seq = -1;                 // frame sequence number; -1 for plain text
    std::string source = "mrv1";  // "mrv1" for a frame, "raw" for plain text
    // When the burst's preamble began, UTC: the wall clock at the report less the audio that
    // had arrived since, at the decoder's sample rate. For the list's time column.
    std::chrono::sys_time<std::chrono::microseconds> burst_time{};
    // The preamble's first sample, counted from the first sample the decoder was given (by
    // decode_burst(), from the first sample of that call): what makes a burst this burst.
    std::int64_t stream_sample = -1;
    bool operator==(const ReceivedFrame&) const = default;
};

// Stages reported through the diagnostic callback, one per decode.
inline constexpr std::string_view STAGE_SEARCHING = "searching";  // nothing worth trying
inline constexpr std::string_view STAGE_CANDIDATE = "candidate";  // tried, nothing came out
inline constexpr std::string_view STAGE_REJECTED = "rejected";    // bytes came out, none valid
inline constexpr std::string_view STAGE_DECODED = "decoded";      // at least one message
inline constexpr std::string_view STAGE_ERROR = "error";          // the decode threw

// What the decoder knows of the channel at this moment, for a station that must not transmit over
// another: seconds of audio, counted up to the newest sample captured.
struct ChannelState {
    std::optional<double> burst_s;       // a burst is going on (the level gate is open): its age
    std::optional<double> frame_left_s;  // a frame whose header was read is still arriving: until
                                         // its last symbol
    bool operator==(const ChannelState&) const = default;
};

inline constexpr std::size_t RX_QUEUE_BLOCKS = 1600;
inline constexpr double CHANNEL_BEHIND_LIMIT_SECONDS = 8.0;
inline constexpr double DEFAULT_THRESHOLD_DB = -53.0;
inline constexpr std::size_t MAX_FRAME_BYTES = 526;  // a 512-byte text in a frame

class BurstDecoder {
public:
    using FrameCallback = std::function<void(const ReceivedFrame&)>;
    using DiagnosticCallback = std::function<void(std::string_view stage)>;
    // Audio about to be decoded, and whether it is a probe of a burst still going on.
    using WindowCallback = std::function<void(std::span<const float> audio, bool probe)>;
    // Why a decode failed (the stage "error" says only that it did).
    using ErrorCallback = std::function<void(std::string_view reason)>;

    // Callbacks run on the decoder thread (or on the caller's, for process() and
    // decode_burst()). sample_rate_hz 8000 ... 192000.
    explicit BurstDecoder(FrameCallback on_frame, int sample_rate_hz = 48000,
                          double threshold_db = DEFAULT_THRESHOLD_DB,
                          DiagnosticCallback on_diagnostic = {});
    ~BurstDecoder();  // close() and join; never call from inside a callback
    BurstDecoder(const BurstDecoder&) = delete;
    BurstDecoder& operator=(const BurstDecoder&) = delete;

    // Starts the thread "MORIVANE TBSK RX" (shown truncated to 15 characters on Linux). Once.
    void start();
    // Queues a copy of one block without waiting; false when closed. A full queue (1600
    // blocks) closes the decoder and returns false: overload stops decoding, never capture.
    bool feed(std::span<const float> block);
    // Stops the thread at its next step; queued blocks are dropped. Any thread, any time.
    void close();
    bool closed() const { return _stop.load(); }

    // One gating step on the caller's thread: the block joins the quarter-second pre-roll or
    // the burst. From 6 s on, a burst is probed every 3 s on its last 9 s; a frame that a probe
    // saw begin is tried again once all of it has arrived. Every second the newest audio
    // is also watched for our own tone and the 16 kHz format, so that their frames come out as
    // soon as their last symbol has arrived. A burst ends a third of a second after its last
    // active block and is decoded whole, including what no probe searched; at 150 s it is cut,
    // and the next one begins with its last 9 s. Results go to on_frame, each burst once
    // (whichever look found it first); a message sent again is another burst.
    void process(std::span<const float> block);
    // End of input (a recording): decodes the burst in progress as if it had ended here.
    void flush();

    // Decodes one stretch of audio: preambles searched in its first 3 s, each candidate
    // demodulated to its end. Reports one stage (none under 3000 samples). Not thread-safe, and
    // apart from the stream that process() follows: stream_sample counts from samples[0], and
    // burst_time takes the end of samples as now.
    std::vector<ReceivedFrame> decode_burst(std::span<const float> samples);

    // The sender of a message of frame type kind, upper case, or "--".
    static std::string sender_call(std::string_view text, int kind);

    // The channel as the decoder has seen it so far, timed by the audio it has looked at: a
    // frame's end counts as near only once the decoder has caught up with it, so a decoder that
    // lags behind its input (a loaded machine) still has the frame out before the wait ends.
    // A decoder more than CHANNEL_BEHIND_LIMIT_SECONDS behind is not waited for. Any thread.
    ChannelState channel_state() const;

    int sample_rate() const { return _sample_rate; }
    // dBFS at or above which a block is active. Any thread; read once per block.
    std::atomic<double> threshold_db;
    // Optional, set before start(): sees the audio of every probe and final decode before it is
    // decoded (not that of the watch once a second).
    WindowCallback on_window;
    // Optional, set before start(): the reason of every failed decode, on the decoder thread,
    // after the stage "error" was reported.
    ErrorCallback on_error;

private:
    struct Tally {
        int candidates = 0;
        int rejections = 0;
        int known = 0;  // messages found again that were reported already
    };
    using PhyKey = std::tuple<double, int, int, bool>;  // rate, points, cycles, sine
    enum class Deep { no, own, web };                   // which second look, if any

    void _run(std::stop_token stop);
    // A frame whose header arrived but whose end lay past the audio decoded, or plain text cut
    // by its end: tried again once the burst holds more. Offsets count from the decoded audio's
    // start, and from the burst's start once stored.
    struct Pending {
        std::size_t start = 0;  // where to demodulate from
        std::size_t ready = 0;  // by when it will have arrived
        int points = 0;
        int cycles = 0;
        bool sine = false;
        Deep deep = Deep::no;  // found by the second look: repaired from soft bits
        int af_hz = 0;
        double shift_hz = 0.0;  // the second look found it this far above the tone's frequency
    };
    struct Outcome {
        std::vector<ReceivedFrame> results;
        Tally tally;
        std::vector<Pending> pending;
    };
    // Where a demodulation came from, and what may still follow it.
    struct Source {
        std::int64_t at = 0;     // stream sample of the demodulated audio's first sample
        std::size_t scale = 1;   // input samples per demodulated sample
        std::size_t symbol = 0;  // demodulated samples per symbol
        std::size_t length = 0;  // demodulated samples
        int af_hz = 0;
        bool stream = true;  // part of the stream process() follows: reports so far count
        bool last = false;   // nothing more of this audio will come: take what is there
    };
    using Measure = std::function<std::optional<double>(std::span<const std::uint8_t> payload)>;

    void _keep_pending(const std::vector<Pending>& found, std::size_t offset);
    // Tries the pending ones that are ready (all of them when everything is) on the burst.
    void _try_pending(bool everything, Outcome& outcome);
    void _watch();
    void _probe();
    void _final_decode();
    // Reports the results not reported before; the stage too, for a probe or final decode.
    void _deliver(const Outcome& outcome, bool stage);
    static std::string_view _stage_of(const Outcome& outcome);
    // The same burst: the same message from (about) the same stream sample.
    bool _same_burst(const ReceivedFrame& a, const ReceivedFrame& b) const;
    bool _known(const ReceivedFrame& frame, const Outcome& outcome, bool stream) const;
    // How a decode looks: in the stream or not, with more audio to come or not, and whether
    // the second look runs (a probe's stretch has been watched already).
    struct Look {
        bool stream = true;
        bool last = false;
        bool deep = true;
    };
    // One decode: preambles searched in the first search_samples, candidates demodulated to
    // the end of samples, whose first sample is stream sample at.
    Outcome _decode(std::span<const float> samples, std::size_t search_samples, std::int64_t at,
                    Look look);
    void _report(std::string_view stage);
    void _failed(const std::exception& error);  // the stage "error" and its reason
    TbskPhy& _phy(double rate, int points, int cycles, bool sine);
    // What a demodulation yields: a message for outcome, a rejection, or (returned) the offset
    // in the demodulated audio by which enough will have arrived to try again.
    std::optional<std::size_t> _examine(const std::optional<Demodulation>& demodulation,
                                        const Source& source, const Measure& measure,
                                        Outcome& outcome);
    void _add_deep(const DeepFrame& found, std::int64_t at, Outcome& outcome) const;
    DeepWanted _wanted(std::int64_t at, const Outcome& outcome, bool stream) const;
    void _fallback_16k(std::span<const float> samples, std::int64_t at, bool stream, bool last,
                       Outcome& outcome);
    std::chrono::sys_time<std::chrono::microseconds> _time_of(std::int64_t stream_sample,
                                                              std::int64_t arrived) const;

    FrameCallback _on_frame;
    DiagnosticCallback _on_diagnostic;
    const int _sample_rate;

    // Queue between feed() and the thread; an empty optional is the end marker.
    std::mutex _queue_mutex;
    std::condition_variable_any _queue_cv;
    std::deque<std::optional<std::vector<float>>> _queue;
    std::atomic<bool> _stop{false};

    // Gating state, used by whichever thread runs process().
    std::int64_t _processed = 0;        // samples given to process() so far
    std::atomic<std::int64_t> _fed{0};  // samples queued by feed() so far
    std::int64_t _burst_at = 0;         // stream sample of the burst's first sample
    std::vector<float> _burst;
    std::size_t _quiet = 0;
    std::size_t _last_probe = 0;
    std::size_t _searched_to = 0;  // end of the stretch the probes have searched
    std::vector<Pending> _pending;
    std::size_t _watched_to = 0;           // end of the stretch the watch has searched, our tone
    std::size_t _web_watched_to = 0;       // the same for the 16 kHz format
    std::size_t _next_watch = 0;           // burst length at which it looks again
    std::vector<ReceivedFrame> _reported;  // of the burst in progress
    std::deque<std::vector<float>> _preroll;
    std::size_t _preroll_samples = 0;

    // Published by whichever thread runs process() after every block, for channel_state().
    void _publish_channel();
    std::atomic<std::int64_t> _seen{0};            // _processed
    std::atomic<std::int64_t> _open_burst_at{-1};  // stream sample where the open burst began
    std::atomic<std::int64_t> _frame_end{-1};      // stream sample of a read header's frame end
    std::int64_t _decoded_end = -1;  // the end of the last frame decoded from a pending entry

    std::unique_ptr<TemplateSearch> _search;  // built on the first decode
    std::unique_ptr<DeepPass> _deep;          // likewise
    std::map<PhyKey, std::unique_ptr<TbskPhy>> _phys;
    std::deque<PhyKey> _phy_order;  // oldest first, for eviction

    std::jthread _thread;  // last: joined before the rest is destroyed
};

}  // namespace modem
