/*
 * Implements the control window's widgets together with the helpers it relies on: reading typed
 * MHz into whole hertz, showing hertz as MHz, naming a mode from filter bytes, and deciding which
 * band recalls a model allows. The window builds its widgets once and wires each one to a radio
 * session operation. From then on it only mirrors the session: refresh reads the frequency, the
 * busy state, the features and the filter, and sets texts, checks and enabled states from them.
 * Every operator action calls the session and then refreshes, so the controls go back to what the
 * radio last reported rather than showing the click.
 */
#include "ui/control_window.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtMath>
#include <cmath>
#include <map>

#include "shell/config_store.h"
#include "ui/main_window.h"
#include "ui/radio_session.h"
#include "ui/style.h"
#include "ui/translations.h"

namespace ui {
namespace {

// Degrees of drag per tuning step. It matches the 15-degree turn that advance gives the drawn
// knob, so the marker moves exactly as far as the drag was counted.
constexpr double STEP_DEGREES = 15.0;

// A filter choice as listed: the radio's default width has no label of its own.
QString filter_label(const std::string& lang, const rig::FilterOption& option) {
    // Because _refresh_filter compares item texts with these labels, a language change makes the
    // default entry's label differ and the list is rebuilt in the new language.
    return option.label.empty() ? ui::tr(lang, "radio_filter_default")
                                : QString::fromStdString(option.label);
}

// Where the exponent stops counting: far beyond anything that could still give a frequency in
// range, and small enough that the arithmetic below cannot overflow.
constexpr std::int64_t EXPONENT_LIMIT = 1'000'000'000'000'000;
// ENTRY_MAX_HZ has 11 digits: a whole number of Hz with more digits is out of range.
constexpr std::size_t MAX_HZ_DIGITS = 11;

// Put into the note by apply_frequency. Refresh leaves it there while _refused_shown is set, which
// lasts until the operator edits the entry.
const char* const REFUSED_ENTRY = "MHzを数値で入力してください / Enter a valid MHz value";
const char* const BAND_TOOLTIP =
    "周波数呼び出し（送信可否の判定ではありません） / Frequency recall only";

// A tuning step as offered in the step list; hz becomes the item data that nudge multiplies by the
// direction.
struct StepChoice {
    const char* label;
    int hz;
};
constexpr std::array<StepChoice, 5> STEPS{{
    {"1 Hz", 1},
    {"10 Hz", 10},
    {"100 Hz", 100},
    {"1 kHz", 1000},
    {"10 kHz", 10000},
}};

// Plain ASCII test used by parse_mhz_entry, so the accepted text does not depend on the locale.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The six characters that count as white space in the C locale.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// No reading gives a dash, so an unknown state is never shown as OFF.
QString state_text(const std::optional<bool>& state) {
    return !state ? QStringLiteral("—") : *state ? QStringLiteral("ON") : QStringLiteral("OFF");
}

}  // namespace

// Example: kind "ICOM" with bytes {0x01, 0x01} gives "USB-D", and with {0x01} alone gives "USB".
// Empty bytes give an empty name for every kind.
std::string mode_name(const std::string& kind, const std::vector<std::uint8_t>& mode) {
    if (mode.empty()) return {};
    // Hamlib readings carry the mode's name itself, so the bytes are copied as characters.
    if (kind == "HAMLIB") return std::string(mode.begin(), mode.end());  // Hamlib's own name
    if (kind == "ICOM") {
        static const std::map<std::uint8_t, const char*> icom{
            {0x00, "LSB"}, {0x01, "USB"}, {0x02, "AM"},   {0x03, "CW"},     {0x04, "RTTY"},
            {0x05, "FM"},  {0x06, "WFM"}, {0x07, "CW-R"}, {0x08, "RTTY-R"}, {0x17, "DV"},
        };
        const auto found = icom.find(mode[0]);
        if (found == icom.end()) return {};
        std::string name = found->second;
        // The second byte is the data flag; only the value 0x01 adds "-D", and any other value
        // leaves the name plain.
        if (mode.size() > 1 && mode[1] == 0x01) name += "-D";
        return name;
    }
    // Every kind other than HAMLIB and ICOM, an empty kind included, is looked up as a Yaesu mode
    // character.
    static const std::map<char, const char*> yaesu{
        {'1', "LSB"},    {'2', "USB"},    {'3', "CW-U"},   {'4', "FM"},     {'5', "AM"},
        {'6', "RTTY-L"}, {'7', "CW-L"},   {'8', "DATA-L"}, {'9', "RTTY-U"}, {'A', "DATA-FM"},
        {'B', "FM-N"},   {'C', "DATA-U"}, {'D', "AM-N"},   {'E', "PSK"},    {'F', "DATA-FM-N"},
    };
    // Only the first byte is read; for example '2' gives "USB", and a character not in the table
    // gives an empty name.
    const auto found = yaesu.find(static_cast<char>(mode[0]));
    return found == yaesu.end() ? std::string() : std::string(found->second);
}

void PopupCombo::showPopup() {
    // Marked open before the list appears, so any refresh while the operator chooses finds
    // popup_open true and leaves the entries untouched.
    _open = true;
    QComboBox::showPopup();
}

void PopupCombo::hidePopup() {
    QComboBox::hidePopup();
    // _open is cleared before the signal so that refresh, which is connected to popup_closed,
    // passes the popup_open check and applies the held-back reading. Hiding a list that was never
    // opened emits nothing.
    const bool was_open = _open;
    _open = false;
    if (was_open) emit popup_closed();
}

// Positions in BANDS: 0 to 9 run from 1.8 to 50 MHz, 10 is 144, 11 is 430 and 12 is 1.2G. A
// position past the table is never allowed.
bool band_allowed(std::string_view model, std::size_t position) {
    if (position >= BANDS.size()) return false;
    if (model == "IC-9700" || model == "IC-905") return position >= 10;
    if (model == "IC-705" || model == "IC-7100" || model == "FT-991 / FT-991A" || model == "FTX-1")
        return position <= 11;
    return position <= 9;
}

// Trace of "14.08": digits "1408", two fraction digits, exponent 0. The scale is 0 - 2 + 6 = 4 and
// 1408 x 10^4 gives 14,080,000 Hz.
std::optional<std::int64_t> parse_mhz_entry(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);

    std::size_t at = 0;
    bool negative = false;
    // A sign is accepted while parsing, but a negative non-zero value is refused once the digits
    // are known.
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    // The mantissa's digits, the integer and fractional parts run together.
    std::string digits;
    std::int64_t fraction_digits = 0;
    while (at < text.size() && is_digit(text[at])) digits.push_back(text[at++]);
    // "14." still reads as 14 MHz. A lone "." or a bare sign leaves digits empty and is refused.
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && is_digit(text[at])) {
            digits.push_back(text[at++]);
            ++fraction_digits;
        }
    }
    if (digits.empty()) return std::nullopt;
    std::int64_t exponent = 0;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        bool exponent_negative = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            exponent_negative = text[at++] == '-';
        const std::size_t first = at;
        // Checked before multiplying: past the limit the exponent stays there, however many
        // digits follow.
        for (; at < text.size() && is_digit(text[at]); ++at) {
            const int digit = text[at] - '0';
            exponent =
                exponent <= (EXPONENT_LIMIT - digit) / 10 ? exponent * 10 + digit : EXPONENT_LIMIT;
        }
        // An exponent marker with no digits after it, as in "14e" or "14e+", is refused.
        if (at == first) return std::nullopt;
        if (exponent_negative) exponent = -exponent;
    }
    // Any character left over, such as a unit or a second point, refuses the whole text.
    if (at != text.size()) return std::nullopt;

    // value in Hz = significant digits x 10^scale; trailing zeros move into the scale so that a
    // whole number of Hz is exactly a scale of zero or more.
    const std::size_t lead = digits.find_first_not_of('0');
    // Text whose digits are all zeros, in any form such as "0.000" or "-0", is refused here.
    if (lead == std::string::npos) return std::nullopt;  // zero
    if (negative) return std::nullopt;
    const std::size_t end = digits.find_last_not_of('0') + 1;
    const std::string significant = digits.substr(lead, end - lead);
    // Trace of "14.080000": digits "14080000", six fraction digits, four trailing zeros,
    // significant "1408". The scale is 0 - 6 + 6 + 4 = 4, the same as for "14.08".
    const std::int64_t scale =
        exponent - fraction_digits + 6 + static_cast<std::int64_t>(digits.size() - end);
    // Example: "0.0000001" gives scale 0 - 7 + 6 = -1, a tenth of a hertz, and is refused.
    if (scale < 0) return std::nullopt;  // a fraction of a hertz
    // The cap keeps a pinned exponent from overflowing the sum while still going past 11 digits.
    // Passing this check keeps hz below 10^11, so the two loops below cannot overflow.
    if (significant.size() + static_cast<std::size_t>(std::min<std::int64_t>(scale, 100)) >
        MAX_HZ_DIGITS)
        return std::nullopt;
    std::int64_t hz = 0;
    for (const char c : significant) hz = hz * 10 + (c - '0');
    for (std::int64_t i = 0; i < scale; ++i) hz *= 10;
    // The range check comes last; for example "0.05" parses to 50,000 Hz and is then refused as
    // below ENTRY_MIN_HZ.
    if (hz < ENTRY_MIN_HZ || hz > ENTRY_MAX_HZ) return std::nullopt;
    return hz;
}

QString format_mhz(std::int64_t hz) {
    const bool negative = hz < 0;
    // The magnitude is taken in unsigned arithmetic, so even the most negative int64 has no
    // overflow. Example: 1,908,000 gives "1.908000 MHz", and -500 gives "-0.000500 MHz".
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(hz) : static_cast<std::uint64_t>(hz);
    return QStringLiteral("%1%2.%3 MHz")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(static_cast<qulonglong>(magnitude / 1'000'000))
        .arg(static_cast<qulonglong>(magnitude % 1'000'000), 6, 10, QLatin1Char('0'));
}

// ---------------------------------------------------------------------------------------------
// JogDial

JogDial::JogDial(QWidget* parent) : QWidget(parent) {
    // paintEvent draws circles of fixed radius (45 px at most) around the centre, so the size is
    // fixed to fit them.
    setFixedSize(110, 110);
    setCursor(Qt::OpenHandCursor);
}

double JogDial::angle_of(QPointF point) const {
    // Screen y grows downwards, so "up" is negated. atan2(right, up) gives 0 straight up and 90 to
    // the right; for example the point (110, 55) gives 90.
    const double right = point.x() - width() / 2.0;
    const double up = height() / 2.0 - point.y();
    return qRadiansToDegrees(std::atan2(right, up));
}

void JogDial::advance(int n) {
    // The double modulo keeps a negative turn in range: rotation 0 with n = -1 gives -15 % 360 =
    // -15, then +360 and % 360 give 345.
    rotation = ((rotation + 15 * n) % 360 + 360) % 360;
    update();
    emit steps(n);
}

void JogDial::mousePressEvent(QMouseEvent* event) {
    // Only a left press on an enabled dial starts a drag. The remainder is reset so that leftover
    // degrees from an earlier drag do not add to this one.
    if (event->button() == Qt::LeftButton && isEnabled()) {
        last = angle_of(event->position());
        remainder = 0.0;
    }
    event->accept();
}

void JogDial::mouseMoveEvent(QMouseEvent* event) {
    if (!last || !isEnabled()) return;
    const double angle = angle_of(event->position());
    // Wrapped so that crossing the bottom, where the angle jumps from +180 to -180, counts as
    // the small movement it is rather than nearly a full turn back.
    double change = std::fmod(angle - *last + 180.0, 360.0);
    if (change < 0) change += 360.0;
    change -= 180.0;
    last = angle;
    remainder += change;
    // trunc rounds towards zero, so the two directions behave alike: a remainder of 20 gives one
    // step and keeps 5, and -20 gives -1 and keeps -5.
    const int n = static_cast<int>(std::trunc(remainder / STEP_DEGREES));
    remainder -= STEP_DEGREES * n;
    if (n != 0) advance(n);
}

void JogDial::mouseReleaseEvent(QMouseEvent* event) {
    // Ending the drag makes mouseMoveEvent ignore later moves until the next left press.
    last.reset();
    event->accept();
}

void JogDial::wheelEvent(QWheelEvent* event) {
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    // Each wheel event is a single step; the size of its delta is not used.
    advance(event->angleDelta().y() > 0 ? 1 : -1);
    event->accept();
}

void JogDial::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawing is centred, and the marker is drawn at (0, -29) under the knob's rotation, so
    // rotation 0 puts it straight up.
    painter.translate(width() / 2.0, height() / 2.0);

    painter.setPen(QPen(QColor(0x1b, 0x1c, 0x1e), 2));
    painter.setBrush(QColor(0x34, 0x36, 0x3a));
    painter.drawEllipse(QPointF(0, 0), 45, 45);
    painter.setPen(QPen(QColor(0x57, 0x5a, 0x60), 2));
    painter.setBrush(QColor(0x29, 0x2b, 0x2e));
    painter.drawEllipse(QPointF(0, 0), 38, 38);

    painter.save();
    painter.rotate(rotation);
    painter.setPen(QPen(QColor(0x17, 0x19, 0x1c), 1));
    painter.setBrush(QColor(0xae, 0xb3, 0xba));
    painter.drawEllipse(QPointF(0, -29), 6, 6);
    painter.setPen(QPen(QColor(0xe0, 0xe0, 0xe0), 2));
    painter.drawPoint(QPointF(-1, -30));
    painter.restore();

    painter.setPen(QColor(0xf2, 0xf2, 0xf2));
    painter.drawText(QRectF(-25, -10, 50, 20), Qt::AlignCenter, QStringLiteral("TUNE"));
}

// ---------------------------------------------------------------------------------------------
// ControlWindow

ControlWindow::ControlWindow(MainWindow* main_, RadioSession* radio_session_)
    : ManagedWindow(main_->store, main_->lang, main_->windowIcon(), "control", QSize(560, 490),
                    QSize(400, 300)),
      radio_session(radio_session_),
      _main(main_) {
    // Connected before the first refresh, so any later change of the session's state is shown at
    // once.
    radio_session->show_readings_in(this);
    connect(radio_session, &RadioSession::changed, this, &ControlWindow::refresh);
    // Widgets must exist before _wire connects them and before retranslate sets their texts and
    // runs the first refresh.
    _build();
    _wire();
    retranslate();
}

void ControlWindow::_build() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("pageRoot"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(18, 18, 18, 18);

    readout = new QLabel;
    readout->setStyleSheet(
        QStringLiteral("color:%1;font-size:22px;font-weight:800;").arg(QLatin1String(BURGUNDY)));
    layout->addWidget(readout);

    auto* entry_row = new QHBoxLayout;
    entry = new QLineEdit;
    entry->setPlaceholderText(QStringLiteral("MHz: 14.080000"));
    set_btn = new QPushButton;
    entry_row->addWidget(entry, 1);
    entry_row->addWidget(new QLabel(QStringLiteral("MHz")));
    entry_row->addWidget(set_btn);
    layout->addLayout(entry_row);

    auto* band_grid = new QGridLayout;
    for (std::size_t position = 0; position < BANDS.size(); ++position) {
        auto* button = new QPushButton(QString::fromLatin1(BANDS[position].label));
        button->setToolTip(QString::fromUtf8(BAND_TOOLTIP));
        // Seven buttons per row: the 13 bands fill row 0 with 1.8 to 24 and row 1 with 28 to 1.2G.
        band_grid->addWidget(button, static_cast<int>(position / 7),
                             static_cast<int>(position % 7));
        band_buttons.push_back(button);
    }
    layout->addLayout(band_grid);

    auto* tuning_row = new QHBoxLayout;
    minus = new QPushButton(QStringLiteral("−"));
    plus = new QPushButton(QStringLiteral("+"));
    for (QPushButton* button : {minus, plus}) {
        button->setMinimumWidth(48);
        button->setStyleSheet(QStringLiteral("font-size:18px;font-weight:800;"));
    }
    dial = new JogDial;
    step_lab = new QLabel;
    step = new QComboBox;
    for (const StepChoice& choice : STEPS)
        step->addItem(QString::fromLatin1(choice.label), choice.hz);
    // Index 1 in STEPS, 10 Hz, is the starting step.
    step->setCurrentIndex(1);
    tuning_row->addWidget(minus);
    tuning_row->addWidget(dial);
    tuning_row->addWidget(plus);
    tuning_row->addSpacing(12);
    tuning_row->addWidget(step_lab);
    tuning_row->addWidget(step);
    tuning_row->addStretch();
    layout->addLayout(tuning_row);

    auto* feature_row = new QHBoxLayout;
    for (const char* name : FEATURES) {
        // Each feature shows a dash until refresh has a reading for it.
        auto* button = new QPushButton(QString::fromLatin1(name) + QStringLiteral(" —"));
        button->setCheckable(true);
        feature_row->addWidget(button);
        // The map is keyed by feature name, so refresh can find each feature's state in the
        // session by the same key.
        feature_buttons[name] = button;
    }
    layout->addLayout(feature_row);

    auto* filter_row = new QHBoxLayout;
    filter = new PopupCombo;
    narrow = new QPushButton(QStringLiteral("NARROW —"));
    narrow->setCheckable(true);
    filter_row->addWidget(new QLabel(QStringLiteral("FILTER")));
    filter_row->addWidget(filter, 1);
    filter_row->addWidget(narrow);
    layout->addLayout(filter_row);

    note = new QLabel;
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    note->setStyleSheet(QStringLiteral("color:#555;"));
    layout->addWidget(note);
    layout->addStretch();
    ptt_btn = new QPushButton;
    layout->addWidget(ptt_btn);

    // At the smallest window size the panel scrolls instead of squeezing its controls together.
    auto* scroll = new QScrollArea;
    // Lets the page grow with the window above its minimum size instead of keeping its natural
    // size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(page);
    setCentralWidget(scroll);
}

void ControlWindow::_wire() {
    for (std::size_t position = 0; position < BANDS.size(); ++position)
        connect(band_buttons[position], &QPushButton::clicked, this,
                [this, hz = BANDS[position].hz] { radio_session->tune_radio(hz); });
    connect(set_btn, &QPushButton::clicked, this, &ControlWindow::apply_frequency);
    connect(entry, &QLineEdit::returnPressed, this, &ControlWindow::apply_frequency);
    // textEdited fires only for the operator's own typing, so the refusal note stays until the
    // entry is actually changed.
    connect(entry, &QLineEdit::textEdited, this, [this] { _refused_shown = false; });
    connect(minus, &QPushButton::clicked, this, [this] { nudge(-1); });
    connect(plus, &QPushButton::clicked, this, [this] { nudge(+1); });
    connect(dial, &JogDial::steps, this, &ControlWindow::nudge);
    for (const auto& [name, button] : feature_buttons)
        connect(button, &QPushButton::clicked, this,
                [this, name = name] { _toggle_feature(name); });
    // Fires only for the operator's picks, because _refresh_filter blocks the combo's signals
    // while it rebuilds or reselects.
    connect(filter, &QComboBox::currentIndexChanged, this, &ControlWindow::change_filter);
    // The refresh skipped while the list was open is run now.
    connect(filter, &PopupCombo::popup_closed, this, &ControlWindow::refresh);
    connect(narrow, &QPushButton::clicked, this, &ControlWindow::change_narrow);
    connect(ptt_btn, &QPushButton::clicked, this, [this] { radio_session->ptt_test(); });
}

void ControlWindow::set_language(const std::string& lang_) {
    ManagedWindow::set_language(lang_);
    retranslate();
}

// Ends in refresh because the readout, the note, the tooltips and the filter's default label are
// also built from lang.
void ControlWindow::retranslate() {
    setWindowTitle(QStringLiteral("MORIVANE ") + ui::tr(lang, "control"));
    set_btn->setText(ui::tr(lang, "set_frequency"));
    step_lab->setText(ui::tr(lang, "step"));
    ptt_btn->setText(ui::tr(lang, "ptt_test"));
    refresh();
}

void ControlWindow::refresh() {
    const RadioSession& radio = *radio_session;
    const bool connected = radio.radio() != nullptr;
    // Ready means connected and not busy; only the frequency entry follows "connected" alone.
    const bool ready = connected && !radio.busy();

    QString shown =
        radio.frequency_hz() ? format_mhz(*radio.frequency_hz()) : ui::tr(lang, "no_frequency");
    if (radio.filter()) {
        const std::string mode = mode_name(radio.filter()->kind, radio.filter()->mode);
        if (!mode.empty()) shown += QStringLiteral("  ") + QString::fromStdString(mode);
    }
    readout->setText(shown);
    // The reception hint holds only while nothing is received; once decoding runs it would be
    // an old note read as a present one.
    if (!_refused_shown)
        note->setText(!connected          ? ui::tr(lang, "control_wait")
                      : _main->_rx_active ? QString()
                                          : ui::tr(lang, "preview_notice"));
    // Disabling the entry would take the keyboard focus away in the middle of a number.
    entry->setEnabled(connected);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{set_btn, minus, plus, dial, step, ptt_btn})
        widget->setEnabled(ready);
    // A pending entry dies with the connection, so a later connection does not tune to it.
    if (!connected) _pending_hz.reset();
    if (ready && _pending_hz) {
        const std::int64_t hz = *_pending_hz;
        _pending_hz.reset();
        // Returns at once because the nested refresh has already drawn the busy state; finishing
        // here would draw stale enabled states over it.
        radio_session->tune_radio(hz);  // refreshes this window again, now busy
        return;
    }

    // A radio that reports its own receive ranges (through Hamlib) is taken at its word; the
    // model table covers the radios this program knows by name.
    const std::string model = radio.model();
    for (std::size_t position = 0; position < band_buttons.size(); ++position) {
        const std::optional<bool> reported =
            connected ? radio.radio()->tunes_to(BANDS[position].hz) : std::nullopt;
        // The radio's own answer comes first; when it has none, the model table decides. Either
        // way the button works only while ready.
        band_buttons[position]->setEnabled(ready &&
                                           reported.value_or(band_allowed(model, position)));
    }

    for (const auto& [name, button] : feature_buttons) {
        const auto known = radio.features().find(name);
        const std::optional<bool> state =
            known == radio.features().end() ? std::nullopt : known->second;
        button->setText(QString::fromStdString(name) + QLatin1Char(' ') + state_text(state));
        button->setChecked(state.value_or(false));
        // A feature with no reading stays disabled even when ready, so its ON or OFF is never
        // guessed.
        button->setEnabled(ready && state.has_value());
        // A radio without the feature at all is told apart from one that did not answer.
        const bool lacking = radio.radio() && !radio.radio()->has_feature(name);
        button->setToolTip(lacking ? ui::tr(lang, "feature_unavailable") : QString());
    }

    _refresh_filter(ready);
    filter->setToolTip(radio.radio() && !radio.radio()->has_filter()
                           ? ui::tr(lang, "feature_unavailable")
                           : QString());

    const std::optional<bool> narrow_state = radio.filter() ? radio.filter()->narrow : std::nullopt;
    narrow->setText(QStringLiteral("NARROW ") + state_text(narrow_state));
    narrow->setChecked(narrow_state.value_or(false));
    narrow->setEnabled(ready && narrow_state.has_value());
}

void ControlWindow::_refresh_filter(bool ready) {
    const std::optional<rig::FilterState>& reading = radio_session->filter();
    // The operator is choosing: the list keeps its entries and stays open; the refresh that
    // follows its closing shows what the radio has.
    if (filter->popup_open()) return;
    // With no reading the list is emptied, which also disables it below.
    const std::vector<rig::FilterOption> options =
        reading ? reading->options : std::vector<rig::FilterOption>{};
    // Entries are compared by value and label, so an unchanged list is kept as it is rather than
    // cleared and filled again on every refresh.
    bool same = filter->count() == static_cast<int>(options.size());
    for (int i = 0; same && i < filter->count(); ++i) {
        const auto& option = options[static_cast<std::size_t>(i)];
        same = filter->itemData(i).toInt() == option.value &&
               filter->itemText(i) == filter_label(lang, option);
    }
    // What refresh itself changes is no request of the operator's.
    const bool blocked = filter->blockSignals(true);
    if (!same) {
        filter->clear();
        for (const auto& option : options)
            filter->addItem(filter_label(lang, option), option.value);
    }
    // When the radio's value is not in the list, or is unknown, the index stays -1 and the combo
    // shows no choice.
    int selected = -1;
    if (reading && reading->value) {
        for (int i = 0; i < filter->count() && selected < 0; ++i)
            if (filter->itemData(i).toInt() == *reading->value) selected = i;
    }
    filter->setCurrentIndex(selected);
    // Restores the previous blocking state rather than forcing it off.
    filter->blockSignals(blocked);
    // Example: a reading with options but no current value leaves the list visible yet disabled.
    filter->setEnabled(ready && !options.empty() && reading && reading->value.has_value());
}

void ControlWindow::change_filter(int index) {
    // The enabled check drops selections made while the list is not meant to be in use; a negative
    // index comes from a cleared list.
    if (index < 0 || !filter->isEnabled()) return;
    radio_session->set_filter(filter->itemData(index).toInt());
    // Until the radio answers, this refresh shows its previous filter again.
    refresh();  // the list shows the radio's filter until the radio has answered
}

void ControlWindow::change_narrow() {
    radio_session->set_narrow();
    refresh();  // a checkable button shows the radio's state, not the click
}

void ControlWindow::_toggle_feature(const std::string& name) {
    radio_session->toggle_feature(name);
    refresh();
}

void ControlWindow::apply_frequency() {
    // Whitespace is trimmed twice on purpose-free grounds of input; parse_mhz_entry would also
    // accept the untrimmed text. A refused entry leaves the radio untouched.
    const auto hz = parse_mhz_entry(entry->text().trimmed().toStdString());
    if (!hz) {
        note->setText(QString::fromUtf8(REFUSED_ENTRY));
        _refused_shown = true;
        return;
    }
    _refused_shown = false;
    // While busy only the latest confirmed entry is kept; a second confirmation replaces the
    // first.
    if (radio_session->busy()) {
        _pending_hz = hz;  // the poll is answering; tuned as soon as it has
        return;
    }
    radio_session->tune_radio(*hz);
}

void ControlWindow::nudge(int direction) {
    // With no known frequency there is nothing to step from, so the nudge is dropped.
    if (!radio_session->frequency_hz()) return;
    // Example: 14,080,000 Hz, a 10 Hz step and direction -1 give 14,079,990. A drag of two dial
    // steps arrives as direction 2 and moves 20 Hz.
    radio_session->tune_radio(*radio_session->frequency_hz() +
                              static_cast<std::int64_t>(direction) *
                                  step->currentData().toLongLong());
}

}  // namespace ui
