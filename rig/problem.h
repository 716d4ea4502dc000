// What went wrong with a radio or its settings, as a code. rig/ keeps no language: the code
// travels with the radio family that reported it and, where the family gave one, its own words
// for it (Hamlib's error text); ui/ turns them into the operator's text (ui/radio_words.h).
#pragma once

#include <stdexcept>
#include <string>

namespace rig {

// Which controller speaks to the radio.
enum class RadioFamily { icom, yaesu, hamlib };

enum class Problem {
    none,             // nothing went wrong: the radio answered
    not_connected,    // no connection made yet, or it was closed
    no_port,          // the system lists no serial port to try
    aborted,          // the search was cancelled or its time ran out
    no_reply,         // no radio answered at any port and speed tried
    no_model,         // the settings name no radio the family knows
    address_not_hex,  // the CI-V address is no hexadecimal number
    address_range,    // the CI-V address lies outside 01..DF
    ptt_method,       // the family cannot key by the chosen PTT method
    stopbits,         // CAT stop bits other than 1 or 2
    baud_not_number,  // the speed is neither AUTO nor a whole number; reason: the text given
};

// The code's name ("no_reply"), for logs and test messages.
const char* problem_name(Problem problem);

// A rig setting that fails a check, or a speed that is no number.
class ValidationError : public std::invalid_argument {
public:
    explicit ValidationError(Problem problem, std::string reason = {})
        : std::invalid_argument(std::string("rig settings: ") + problem_name(problem) +
                                (reason.empty() ? "" : ": " + reason)),
          _problem(problem),
          _reason(std::move(reason)) {}

    Problem problem() const { return _problem; }
    const std::string& reason() const { return _reason; }  // the text refused, if any

private:
    Problem _problem;
    std::string _reason;
};

}  // namespace rig
