#include "qso/qso.h"

#include "modem/rx_text.h"
#include "shell/number_text.h"

#include <QChar>
#include <QRegularExpression>
#include <QString>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace qso {

namespace {

// Invalid UTF-8 becomes U+FFFD here, which is neither a call character nor white space, so a
// damaged byte can only ever break a match, never make one. An explicit length keeps NULs.
QString to_qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string to_std(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// Without the Unicode-properties option \d, \w and \b would only know ASCII, and a full-width
// digit would not count. \s is spelled out as the decoder's white space
// (modem::is_white_space), so that every rule splits a text where the decoder does.
QRegularExpression compile(std::string_view pattern) {
    QString text = to_qstring(pattern);
    text.replace(QStringLiteral("\\s"),
                 QStringLiteral("[\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}"
                                "\\x{2029}\\x{202F}\\x{205F}\\x{3000}]"));
    return QRegularExpression(text, QRegularExpression::UseUnicodePropertiesOption);
}

// One compiled copy per thread: the burst decoder matches on its own thread while the GUI
// thread matches replies, and this way no matcher state is ever shared between them.
const QRegularExpression& call_re() {
    thread_local const QRegularExpression re = compile("\\A(?:" + std::string(CALL) + ")\\z");
    return re;
}
const QRegularExpression& report_re() {
    thread_local const QRegularExpression re = compile(REPORT_RE);
    return re;
}
const QRegularExpression& final_re() {
    thread_local const QRegularExpression re = compile(FINAL_RE);
    return re;
}

std::string upper(std::string_view text) {
    return to_std(to_qstring(text).toUpper());
}

bool same_call(std::string_view a, std::string_view b) {
    return upper(a) == upper(b);
}

// White space as the decoder takes it; all of it lies in the Basic Multilingual Plane.
bool is_space(QChar c) {
    return modem::is_white_space(c.unicode());
}

bool is_r(QChar c) {
    return c == u'R' || c == u'r';
}

// The own call as a pattern: ASCII letters in either case, everything else literally.
QString literal_call_pattern(const QString& call) {
    QString pattern;
    for (const QChar c : call) {
        const char16_t u = c.unicode();
        if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z')) {
            const QChar up = c.toUpper();
            const QChar low = c.toLower();
            pattern += QStringLiteral("[") + up + low + QStringLiteral("]");
        } else {
            pattern += QRegularExpression::escape(QString(c));
        }
    }
    return pattern;
}

// Whether what stands before `pos` may precede an addressed call: the start of the text or
// one white-space character, then optionally "R", "RR" or "RRR", then any white space.
// Read backwards instead of with a leading pattern, so that a long run of blanks costs one
// pass rather than one pass per blank.
bool addressed_prefix_before(const QString& text, qsizetype pos) {
    qsizetype j = pos;
    while (j > 0 && is_space(text[j - 1])) --j;
    if (j == 0 || j < pos) return true;  // start, or at least one blank right before
    qsizetype k = j;
    while (k > 0 && is_r(text[k - 1]) && j - k < 4) --k;
    const qsizetype run = j - k;
    if (run < 1 || run > 3) return false;
    return k == 0 || is_space(text[k - 1]);
}

std::string join(const std::vector<std::string_view>& tokens) {
    std::string out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i > 0) out += ' ';
        out += tokens[i];
    }
    return out;
}

}  // namespace

bool is_call(std::string_view text) {
    return call_re().match(to_qstring(text)).hasMatch();
}

bool is_station_call(std::string_view text) {
    if (text.size() < 3 || text.size() > 12) return false;
    int slashes = 0;
    bool part_has_letter = false, part_has_digit = false, some_part_has_both = false;
    char before = '/';  // so that a leading "/" counts as an empty first part
    for (const char c : text) {
        if (c == '/') {
            if (before == '/' || ++slashes > 2) return false;
            part_has_letter = part_has_digit = false;
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            part_has_letter = true;
        } else if (c >= '0' && c <= '9') {
            part_has_digit = true;
        } else {
            return false;
        }
        some_part_has_both = some_part_has_both || (part_has_letter && part_has_digit);
        before = c;
    }
    return before != '/' && some_part_has_both;
}

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The decoder finds the sender of every burst by these same rules; they are written once, there.
std::optional<std::string> cq_caller(std::string_view text) {
    return modem::cq_caller_of(text);
}

std::optional<std::string> call_after_de(std::string_view text) {
    return modem::call_after_de_of(text);
}

std::optional<int> find_report(std::string_view text) {
    const auto m = report_re().match(to_qstring(text));
    if (!m.hasMatch()) return std::nullopt;
    // The digits may be of any script (full-width ones among them); each counts with its value.
    int sign = 1;
    int value = 0;
    for (const char32_t c : m.captured(1).toUcs4()) {
        if (c == U'-') {
            sign = -1;
        } else if (c != U'+') {
            value = value * 10 + QChar::digitValue(c);
        }
    }
    return sign * value;
}

std::optional<std::pair<std::string, std::string>> match_final(std::string_view text) {
    const auto m = final_re().match(to_qstring(text));
    if (!m.hasMatch()) return std::nullopt;
    return std::pair{to_std(m.captured(1).toUpper()), to_std(m.captured(2).toUpper())};
}

QsoSession::QsoSession(std::string my_call)
    : QsoSession(std::move(my_call),
                 std::chrono::floor<shell::Micros>(std::chrono::system_clock::now())) {}

QsoSession::QsoSession(std::string my_call, shell::UtcTime started_utc)
    : my_call(std::move(my_call)), started_utc(started_utc) {}

std::string QsoSession::_snr_text(std::optional<double> snr_db) {
    // A value that is not a number carries no estimate, the same as no value.
    if (!snr_db || !std::isfinite(*snr_db)) return "+00";
    const double x = *snr_db;
    double rounded = std::round(x);  // halves away from zero ...
    if (std::fabs(x - std::trunc(x)) == 0.5) rounded = 2.0 * std::round(x / 2.0);  // ... to even
    const bool negative = rounded < 0.0;  // -0.5 rounds to zero, which is written "+00"
    const std::string digits = shell::fixed_text(std::fabs(rounded), 0);
    std::string text(negative ? "-" : "+");
    if (digits.size() == 1) text += '0';
    text += digits;
    return text;
}

std::string QsoSession::cq_text() const {
    return join({"CQ", "CQ", "DE", my_call, my_call, "K"});
}

std::string QsoSession::report_text(std::string_view free_a) const {
    return _report_tokens(_snr_text(current_rx_snr), his_call, free_text(free_a));
}

std::string QsoSession::qsl_text(std::string_view free_b) const {
    return _qsl_tokens(his_call, free_text(free_b));
}

std::string QsoSession::final_text() const {
    return _final_tokens(his_call);
}

std::string QsoSession::free_text(std::string_view text) {
    return to_std(to_qstring(text).trimmed());
}

std::string QsoSession::sequence_preview(std::string_view kind, std::string_view free_a,
                                         std::string_view free_b) const {
    const std::string his = his_call.empty() ? "{HISCALL}" : his_call;
    if (kind == "cq") return cq_text();
    if (kind == "report") {
        const std::string snr = current_rx_snr ? _snr_text(current_rx_snr) : "{S/N}";
        const std::string a = free_text(free_a);
        return _report_tokens(snr, his, a.empty() ? "[A]" : a);
    }
    if (kind == "qsl") {
        const std::string b = free_text(free_b);
        return _qsl_tokens(his, b.empty() ? "[B]" : b);
    }
    if (kind == "final") return _final_tokens(his);
    throw std::invalid_argument("Unknown QSO sequence: " + std::string(kind));
}

std::string QsoSession::_report_tokens(std::string_view snr, std::string_view his,
                                       std::string_view free_a) const {
    const std::string report = std::string(snr) + "dB";
    std::vector<std::string_view> tokens{"R", his, "DE", my_call, "UR", report, report};
    if (!free_a.empty()) tokens.push_back(free_a);
    tokens.push_back("BK");
    return join(tokens);
}

std::string QsoSession::_qsl_tokens(std::string_view his, std::string_view free_b) const {
    std::vector<std::string_view> tokens{"RR", his, "DE", my_call, "QSL"};
    if (!free_b.empty()) tokens.push_back(free_b);
    tokens.push_back("BK");
    return join(tokens);
}

std::string QsoSession::_final_tokens(std::string_view his) const {
    return join({"RRR", his, "DE", my_call, "TU", "QSO", "73"});
}

bool QsoSession::select_decode(const DecodeRow& row) {
    if (!is_call(row.call)) return false;  // "--": no sender to address
    // A logged contact is over, and a station calling CQ again has ended its last one: what
    // was exchanged before belongs to the old contact, not to the one the operator enters now.
    const auto caller = cq_caller(row.text);
    const bool anew = his_call.empty() || !same_call(row.call, his_call) || logged ||
                      (caller && same_call(*caller, row.call));
    if (anew) {
        started_utc = row.when;
        report_sent.clear();
        report_rcvd.clear();
        logged = false;
    }
    his_call = upper(row.call);
    af_hz = row.af_hz;
    current_rx_snr = row.snr_db;
    _capture_report(row.text);
    return anew;
}

void QsoSession::observe_decode(const DecodeRow& row) {
    if (his_call.empty() || !same_call(row.call, his_call)) return;
    af_hz = row.af_hz;
    current_rx_snr = row.snr_db;
    _capture_report(row.text);
}

void QsoSession::_capture_report(std::string_view text) {
    if (const auto report = find_report(text)) report_rcvd = _snr_text(*report);
}

bool QsoSession::is_final_from_peer(std::string_view text) const {
    if (his_call.empty()) return false;
    const auto final_msg = match_final(text);
    return final_msg && same_call(final_msg->first, my_call) &&
           same_call(final_msg->second, his_call);
}

std::optional<std::string> QsoSession::reply_call_to_me(std::string_view text) const {
    if (my_call.empty()) return std::nullopt;
    const QRegularExpression re(literal_call_pattern(to_qstring(my_call)) +
                                    QStringLiteral("\\s+[Dd][Ee]\\s+(") + to_qstring(CALL) +
                                    QStringLiteral(")\\b"),
                                QRegularExpression::UseUnicodePropertiesOption);
    const QString subject = to_qstring(text);
    qsizetype offset = 0;
    while (offset <= subject.size()) {
        const auto m = re.match(subject, offset);
        if (!m.hasMatch()) return std::nullopt;
        const qsizetype at = m.capturedStart(0);
        if (addressed_prefix_before(subject, at)) return to_std(m.captured(1).toUpper());
        // Try the next place the own call starts; never stop inside a surrogate pair.
        offset = at + (subject[at].isHighSurrogate() ? 2 : 1);
    }
    return std::nullopt;
}

}  // namespace qso
