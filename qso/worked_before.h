// Who has been worked, read from the ADIF log, and what each decode-list row means to the
// operator: a CQ, a call to the own station, and whether the sender is already in the log on the
// band in use, on another band, or not at all.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/clock.h"

namespace qso {

// Calls and the bands they were worked on. Filled once on a worker thread, then handed to the
// GUI thread, which adds each contact it records; not thread-safe.
class WorkedIndex {
public:
    // Adds a contact; the call is matched without regard to letter case. An empty band still
    // counts the call as worked (on a band not known). when: its start, if known.
    void add(std::string_view call, std::string_view band,
             std::optional<shell::UtcTime> when = std::nullopt);
    // Adds every record of ADI text (header and records; tags in any letter case). The band is
    // BAND, else the band of FREQ; the start is QSO_DATE and TIME_ON. Records without CALL are
    // skipped; text is never rejected.
    void add_adi(std::string_view text);
    // Adds every call and band of another index.
    void merge(const WorkedIndex& other);

    bool worked(std::string_view call) const;
    bool worked_on(std::string_view call, std::string_view band) const;  // band compared as text
    std::size_t calls() const { return _bands.size(); }
    // The start of the latest contact with the call on the band, when one with a time is known.
    std::optional<shell::UtcTime> last_contact(std::string_view call, std::string_view band) const;

private:
    std::unordered_map<std::string, std::vector<std::string>> _bands;  // upper-case call -> bands
    std::unordered_map<std::string, shell::UtcTime> _last;  // "CALL BAND" -> latest start
};

// Reads the log at path into an index. An absent log gives an empty index; a log that cannot
// be read gives the system's reason in `error` and whatever was read.
struct WorkedLoad {
    WorkedIndex index;
    std::string error;
};
WorkedLoad load_worked_index(const std::filesystem::path& log);

// How the sender of a row stands in the log.
enum class Worked {
    unknown,       // the row names no sender
    never,         // not in the log
    other_band,    // in the log, but not on the band in use
    this_band,     // in the log on the band in use
    band_unknown,  // in the log; the band in use is not known, so no band can be judged
};

struct RowMarks {
    bool cq = false;     // a CQ call
    bool to_me = false;  // addressed to the own call (a CQ never is)
    Worked worked = Worked::unknown;
    bool operator==(const RowMarks&) const = default;
};

// The marks of a row: sender "--" names no one; band is the band in use, empty when not known.
RowMarks row_marks(const WorkedIndex& index, std::string_view sender, std::string_view text,
                   std::string_view my_call, std::string_view band);
// Its two halves. What the text says (cq, to_me) costs far more than the log's answer, as
// finding the own call takes a pattern built for that call; the list keeps it per text.
RowMarks message_marks(std::string_view text, std::string_view my_call);  // worked unknown
Worked worked_mark(const WorkedIndex& index, std::string_view sender, std::string_view band);

}  // namespace qso
