// The control window: a tuning panel for the connected radio (frequency readout and entry, band
// recall, a jog dial with a selectable step, four receiver features, the receive filter and
// NARROW, a PTT test). It owns no radio logic: every action asks the radio session, which runs
// the operation on a worker and refreshes this window with what the radio answered.
//
// Lifecycle: built hidden by the main window on its first request -> `refresh` before every
// show and whenever the radio session's state changes -> closing hides it -> destroyed with the
// program. It only reads the radio session's state and its configured model.
#pragma once

#include <QComboBox>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/managed_window.h"
#include "ui/radio_session.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

class MainWindow;

// One band recall button: its label and the frequency it tunes. Every band recalls the same
// kind of frequency, where narrow data signals usually meet on it, never a band edge: a recall
// that lands on an edge puts part of the passband outside the band.
struct Band {
    const char* label;
    std::int64_t hz;
};

inline constexpr std::array<Band, 13> BANDS{{
    {"1.8", 1'908'000},
    {"3.5", 3'520'000},
    {"7", 7'040'000},
    {"10", 10'130'000},
    {"14", 14'080'000},
    {"18", 18'100'000},
    {"21", 21'080'000},
    {"24", 24'920'000},
    {"28", 28'080'000},
    {"50", 50'200'000},
    {"144", 144'100'000},
    {"430", 430'100'000},
    {"1.2G", 1'296'100'000},
}};

// The frequencies the entry accepts, in Hz (0.1 MHz to 15 GHz).
inline constexpr std::int64_t ENTRY_MIN_HZ = 100'000;
inline constexpr std::int64_t ENTRY_MAX_HZ = 15'000'000'000;

// Whether the band at `position` in BANDS can be recalled on `model` (a rig model name): the
// VHF/UHF radios only 144 MHz and up, the all-band portables and the Yaesu models up to 430 MHz,
// every other model the HF bands and 50 MHz.
bool band_allowed(std::string_view model, std::size_t position);

// The entry's text (surrounding white space ignored) read as an exact decimal number of MHz:
// optional sign, digits with an optional decimal point, optional exponent ("14.08", "7.04e0").
// Gives the whole number of Hz it means, or nothing when the text is not such a number, is not
// a whole number of Hz, or lies outside ENTRY_MIN_HZ ... ENTRY_MAX_HZ.
std::optional<std::int64_t> parse_mhz_entry(std::string_view text);

// "14.080000 MHz": Hz shown in MHz with six decimals, exactly.
QString format_mhz(std::int64_t hz);

// The radio's operating mode from a filter reading ("USB-D", "LSB", "DATA-U"), or empty when
// the bytes name no mode known here. Icom: {mode byte, data flag}; Yaesu: {mode character}.
std::string mode_name(const std::string& kind, const std::vector<std::uint8_t>& mode);

// A drop-down list that says when its list closes, so that a refresh held back while the
// operator chose can be applied then.
class PopupCombo : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    bool popup_open() const { return _open; }
    void showPopup() override;
    void hidePopup() override;

signals:
    void popup_closed();

private:
    bool _open = false;
};

// A rotary knob turned by dragging around its centre or by the wheel: every 15 degrees of drag
// (clockwise positive) or wheel notch is one step; a notch away from the user is up, towards the
// user down, as on a radio's tuning knob.
class JogDial : public QWidget {
    Q_OBJECT
public:
    explicit JogDial(QWidget* parent = nullptr);  // 110 x 110 px, fixed

    // Angle of a point around the centre: 0 straight up, growing clockwise, -180 ... +180.
    double angle_of(QPointF point) const;
    // Turns the drawn knob by n steps and emits steps(n).
    void advance(int n);

    std::optional<double> last;  // pointer angle at the last event of a drag; absent otherwise
    double remainder = 0.0;      // degrees dragged and not yet counted as a step
    int rotation = 0;            // drawn knob angle, 0 ... 345 in 15-degree steps

signals:
    void steps(int n);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

class ControlWindow : public ManagedWindow {
    Q_OBJECT
public:
    // main: the owner of the window's place; radio_session: the radio it controls. Both outlive
    // the window.
    ControlWindow(MainWindow* main, RadioSession* radio_session);

    void set_language(const std::string& lang) override;  // then retranslate
    void retranslate();                                   // texts, then refresh
    // Shows the radio session's last known state and enables what that state allows. It
    // never takes the entry from the operator's hands (the entry stays enabled while a radio
    // is connected, so typing goes on during a poll) and leaves an open filter list alone
    // until it closes.
    void refresh();

    // The operator's actions; each hands over to the radio session's operations.
    void apply_frequency();         // the entry's MHz, or a note when it is not valid
    void nudge(int direction);      // frequency + direction x step, when it is known
    void change_filter(int index);  // the filter of that list entry
    void change_narrow();           // toggles NARROW

    RadioSession* const radio_session;

    // Widgets.
    QLabel* readout = nullptr;
    QLineEdit* entry = nullptr;
    QPushButton* set_btn = nullptr;
    std::vector<QPushButton*> band_buttons;  // in BANDS order
    QPushButton* minus = nullptr;
    JogDial* dial = nullptr;
    QPushButton* plus = nullptr;
    QLabel* step_lab = nullptr;
    QComboBox* step = nullptr;
    std::map<std::string, QPushButton*> feature_buttons;  // "NB", "NR", "AN", "MN"
    PopupCombo* filter = nullptr;
    QPushButton* narrow = nullptr;
    QLabel* note = nullptr;
    QPushButton* ptt_btn = nullptr;

    static constexpr std::array<const char*, 4> FEATURES{"NB", "NR", "AN", "MN"};

private:
    void _build();
    void _wire();
    void _refresh_filter(bool ready);
    void _toggle_feature(const std::string& name);

    // An entry confirmed while the radio was busy: tuned by the first refresh that finds it free.
    std::optional<std::int64_t> _pending_hz;
    bool _refused_shown = false;  // the note says why the entry was refused, until it is edited
    const MainWindow* _main;      // whether reception runs, for the note
};

}  // namespace ui
