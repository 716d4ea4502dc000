/*
 * Builds the settings window: a navigation list drives a stack of scrolling pages (station, rig,
 * audio, TBSK, display, log, network), filled from the main window's configuration by load_values
 * and written back by save_values. Saving checks the callsign, locator, network page and radio
 * settings in turn, writes each section, saves the store, applies the settings and asks the shared
 * RadioSession to reconnect when a connection key changed. Rig connection and PTT tests run
 * through that session, whose changed and completed signals update the rig page's note until a
 * timer returns it to the connection state. A check tone plays on a worker thread and reports back
 * through a queued signal, and closing is refused while the tone or a stand-alone test still runs.
 */
#include "ui/settings_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include "modem/audio_io.h"
#include "modem/tone_profiles.h"
#include "qso/locator.h"
#include "rig/hamlib.h"
#include "rig/radio.h"
#include "rig/rig_settings.h"
#include "ui/callsign_entry.h"
#include "ui/main_window.h"
#include "ui/network_page.h"
#include "ui/radio_session.h"
#include "ui/radio_words.h"
#include "ui/style.h"
#include "ui/translations.h"
#include "ui/window_parts.h"

namespace ui {
namespace {

// The connection state the rig page's note names ("connected", "not_answering", ...), empty
// while a stand-alone test has the port.
std::string radio_state_key(const RadioSession& radio) {
    // A stand-alone test owns the port, so no state is named. Busy without a radio means a
    // connection attempt is under way.
    if (radio.testing()) return {};
    if (radio.busy() && !radio.radio()) return "connecting";
    if (!radio.radio()) return "disconnected";
    return radio.not_answering() ? "not_answering" : "connected";
}

}  // namespace

namespace {

// The order matches the pages added to the stack in the constructor, so a nav row is also a stack
// index; STATION_ROW and NETWORK_ROW index into this order.
const char* const PAGE_KEYS[] = {"station_page", "rig_page", "audio_page",  "tbsk_page",
                                 "display_page", "log_page", "network_page"};
constexpr int STATION_ROW = 0;
constexpr int NETWORK_ROW = 6;
const QString SAVED_STYLE = QStringLiteral("color:#12662c;font-weight:800;");
const QString REFUSED_STYLE = QStringLiteral("color:#a11b2b;font-weight:800;");
// AUTO comes first. A stored rate that is not listed is added by select_stored rather than
// dropped.
const char* const BAUDS[] = {"AUTO", "115200", "57600", "38400", "19200", "9600", "4800"};
// The members of the rig section that decide how the radio is reached.
const char* const CONNECTION_KEYS[] = {"model",    "civ_address", "com_port",    "cat_baud",
                                       "civ_baud", "ptt",         "cat_stopbits"};

const QString NOTE_STYLE = QStringLiteral("color:#666;");
// The model shown when the stored rig settings name none.
constexpr const char* SUGGESTED_MODEL = "IC-7300";

const shell::ConfigTree& empty_object() {
    // One shared empty object lets section return a reference that stays valid after the call.
    static const shell::ConfigTree empty = shell::ConfigTree::object();
    return empty;
}

// A section of the configuration, or an empty object when it is missing or not an object.
const shell::ConfigTree& section(const shell::ConfigTree& config, const char* key) {
    const auto it = config.find(key);
    return it != config.end() && it->is_object() ? *it : empty_object();
}

shell::ConfigTree& section_for_writing(shell::ConfigTree& config, const char* key) {
    // operator[] creates the member when it is missing. A member of another kind (a string, null)
    // is replaced by an empty object, and its value is lost.
    shell::ConfigTree& member = config[key];
    if (!member.is_object()) member = shell::ConfigTree::object();
    return member;
}

// A stored value as the text a combo holds: text as it is, a number by its digits; anything
// else, and a missing member, is empty.
QString value_text(const shell::ConfigTree& rig, const char* key) {
    const auto it = rig.find(key);
    if (it == rig.end()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    // A number is written by its digits through dump, so a stored 9600 shows as "9600".
    if (it->is_number()) return QString::fromStdString(it->dump());
    return {};
}

bool all_digits(const QString& text) {
    // Empty text is not a number, so an empty stored value never takes the device-index path in
    // _select_audio.
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

QString hex2(int value) {
    // Two upper-case hex digits, zero padded: 148 gives "94", 8 gives "08".
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

// A combo that does not widen its page for a long entry (device names can be long).
QComboBox* narrow_combo() {
    auto* combo = new QComboBox;
    // The combo is sized to a minimum of 16 characters instead of its longest entry.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(16);
    return combo;
}

QFormLayout* page_form(QWidget* page, int spacing = -1) {
    auto* form = new QFormLayout(page);
    form->setContentsMargins(20, 18, 20, 18);
    if (spacing >= 0) form->setSpacing(spacing);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return form;
}

QVBoxLayout* page_column(QWidget* page, int spacing) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 18, 20, 18);
    column->setSpacing(spacing);
    return column;
}

}  // namespace

// Selects the entry whose data equals `value`. An unlisted value is shown as edit text with no
// entry selected, so port_value later returns it as typed.
void select_port(QComboBox* combo, const QString& value) {
    const int found = combo->findData(value);
    if (found >= 0) {
        combo->setCurrentIndex(found);
    } else {
        combo->setCurrentIndex(-1);
        combo->setEditText(value);
    }
}

QString port_value(const QComboBox* combo) {
    const QString text = combo->currentText().trimmed();
    // Listed text maps back to its item data (a device behind its descriptive label); anything
    // else is returned trimmed, as typed. Example: the text "AUTO" finds the AUTO item and returns
    // its data, "AUTO".
    const int listed = combo->findText(text);
    return listed >= 0 ? combo->itemData(listed).toString() : text;
}

void select_stored(QComboBox* combo, const QString& value) {
    const int found = combo->findData(value);
    if (found >= 0) {
        combo->setCurrentIndex(found);
        return;
    }
    // A stored value the combo does not offer is kept rather than lost. It is added with a visible
    // "(unavailable)" suffix and the value itself as data, so saving writes it back unchanged.
    combo->addItem(value + QStringLiteral(" (unavailable)"), value);
    combo->setCurrentIndex(combo->count() - 1);
}

// ---------------------------------------------------------------------------------------------
// Construction

SettingsWindow::SettingsWindow(MainWindow* main_, RadioSession* radio_session_)
    : ManagedWindow(main_->store, main_->lang, main_->windowIcon(), "settings", QSize(820, 620),
                    QSize(420, 300)),
      main(main_),
      radio_session(radio_session_) {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("pageRoot"));
    setCentralWidget(root);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);

    // The navigation rows get room to be read and clicked.
    setStyleSheet(styleSheet() + QStringLiteral("\nQListWidget#nav::item { padding: 5px 4px; }"));
    auto* top = new QHBoxLayout;
    nav = new QListWidget;
    nav->setObjectName(QStringLiteral("nav"));
    nav->setFixedWidth(170);
    stack = new QStackedWidget;
    top->addWidget(nav);
    top->addWidget(stack, 1);
    layout->addLayout(top, 1);
    // Each page scrolls on its own when the window is made smaller than the page.
    network_page = new NetworkPage;
    // The page builders create every widget connected below and used by retranslate, so this loop
    // must run first. The order here sets each page's stack index and must match PAGE_KEYS.
    for (QWidget* page : {_station_page(), _rig_page(), _audio_page(), _tbsk_page(),
                          _display_page(), _log_page(), static_cast<QWidget*>(network_page)}) {
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(page);
        // The root's background shows through (setWidget turns the page's own fill on).
        page->setAutoFillBackground(false);
        scroll->viewport()->setAutoFillBackground(false);
        stack->addWidget(scroll);
    }

    auto* bottom = new QHBoxLayout;
    save_note = plain_label(SAVED_STYLE, true);
    save_btn = new QPushButton;
    save_btn->setObjectName(QStringLiteral("primary"));
    close_btn = new QPushButton;
    // The note takes the room beside the buttons: a refusal's reason reads on one or two lines.
    bottom->addWidget(save_note, 1);
    bottom->addWidget(save_btn);
    bottom->addWidget(close_btn);
    layout->addLayout(bottom);

    // Row -1 (no selection) is ignored, so the stack keeps its page.
    connect(nav, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0) stack->setCurrentIndex(row);
    });
    connect(maker, &QComboBox::currentTextChanged, this, [this] { _refill_models(); });
    connect(model, &QComboBox::currentTextChanged, this, [this] { _apply_model_defaults(); });
    connect(model_search, &QLineEdit::textChanged, this, [this] { _search_models(); });
    connect(conn_btn, &QPushButton::clicked, this, &SettingsWindow::_connection_test);
    connect(ptt_btn, &QPushButton::clicked, this, &SettingsWindow::_ptt_test);
    connect(backup_now, &QPushButton::clicked, this, [this] { main->backup_now(true); });
    // The count is editable only while periodic backup is on. load_values sets the starting state
    // itself, because toggled fires only on a change.
    connect(backup_every, &QCheckBox::toggled, backup_count, &QWidget::setEnabled);
    connect(save_btn, &QPushButton::clicked, this, [this] { save_values(); });
    connect(close_btn, &QPushButton::clicked, this, &QWidget::close);
    connect(monitor_btn, &QPushButton::clicked, this, &SettingsWindow::_toggle_monitor);
    connect(call_edit, &QLineEdit::textChanged, this, &SettingsWindow::_station_edited);
    connect(grid_edit, &QLineEdit::textChanged, this, &SettingsWindow::_station_edited);

    // retranslate fills the nav list, so the first row can be selected only after it. load_values
    // then fills every widget from the configuration.
    retranslate();
    nav->setCurrentRow(0);
    load_values();
    // Queued, so the worker thread's emit is handled on the window's thread, where the widgets may
    // be touched.
    connect(this, &SettingsWindow::monitor_finished, this, &SettingsWindow::_monitor_done,
            Qt::QueuedConnection);
    connect(radio_session, &RadioSession::completed, this, &SettingsWindow::_radio_completed);
    // The expiry timer must exist before `changed` is connected, since _show_radio_state stops it.
    _note_expiry = new QTimer(this);
    _note_expiry->setSingleShot(true);
    _note_expiry->setInterval(std::chrono::milliseconds(RESULT_SHOWN));
    // Once a test or PTT result has been shown for its lifetime, the remembered state is
    // forgotten. The current connection state then replaces the result even if that state has not
    // changed.
    connect(_note_expiry, &QTimer::timeout, this, [this] {
        _radio_state_shown.clear();
        _show_radio_state();
    });
    connect(radio_session, &RadioSession::changed, this, &SettingsWindow::_show_radio_state);
    // Remembers the state at opening, so only a later change writes the note.
    _radio_state_shown = radio_state_key(*radio_session);
}

void SettingsWindow::set_result_lifetime(std::chrono::milliseconds lifetime) {
    // Sets how long a test result stays before the connection state returns. The timer is
    // single-shot, so the new interval applies from its next start.
    _note_expiry->setInterval(lifetime);
}

void SettingsWindow::_show_radio_state() {
    const std::string key = radio_state_key(*radio_session);
    // Nothing is written during a stand-alone test or when the state is the one already shown. A
    // result note therefore stays until the state changes or the expiry clears the remembered key.
    if (key.empty() || key == _radio_state_shown) return;
    _radio_state_shown = key;
    // A new connection state cancels a pending result expiry.
    _note_expiry->stop();
    test_note->setText(ui::tr(lang, key));
}

SettingsWindow::~SettingsWindow() {
    // The stop is requested first, so the tone worker is asked to end before join_all waits for
    // it.
    _monitor_stop.request_stop();
    _workers.join_all();
}

QWidget* SettingsWindow::_station_page() {
    auto* page = new QWidget;
    QFormLayout* form = page_form(page);
    call_label = plain_label();
    call_edit = new QLineEdit;
    form->addRow(call_label, call_edit);
    grid_label = plain_label();
    grid_edit = new QLineEdit;
    // Locators are limited to at most eight characters.
    grid_edit->setMaxLength(8);
    grid_note = plain_label(NOTE_STYLE, true);
    form->addRow(grid_label, grid_edit);
    form->addRow(new QLabel, grid_note);
    return page;
}

QWidget* SettingsWindow::_rig_page() {
    auto* page = new QWidget;
    QFormLayout* form = page_form(page, 10);
    maker_label = plain_label();
    maker = new QComboBox;
    // This order sets the maker indices that load_values picks: 0 for ICOM, 1 for Yaesu, 2 for
    // Hamlib.
    maker->addItems({QString::fromUtf8(rig::MAKER_ICOM.data(), rig::MAKER_ICOM.size()),
                     QString::fromUtf8(rig::MAKER_YAESU.data(), rig::MAKER_YAESU.size()),
                     QString::fromUtf8(rig::MAKER_HAMLIB.data(), rig::MAKER_HAMLIB.size())});
    model_label = plain_label();
    model = new QComboBox;
    // Hamlib knows hundreds of models: a search narrows the list to the ones that match.
    model_search = new QLineEdit;
    model_search->setClearButtonEnabled(true);
    // Hidden until _apply_model_defaults shows it for the Hamlib maker.
    model_search->setVisible(false);
    auto* model_row = new QWidget;
    auto* model_line = new QHBoxLayout(model_row);
    model_line->setContentsMargins(0, 0, 0, 0);
    model_line->addWidget(model, 3);
    model_line->addWidget(model_search, 2);
    com_label = plain_label();
    com = narrow_combo();
    // A port the system does not list (a pseudo-terminal, a network serial bridge) is typed in
    // and kept exactly as typed: no completion from the list, no entry added on Enter.
    com->setEditable(true);
    com->setInsertPolicy(QComboBox::NoInsert);
    com->setCompleter(nullptr);
    // AUTO's data is the literal value stored in the configuration. Each port is shown by its
    // label and stored by its device name.
    com->addItem(QStringLiteral("AUTO"), QStringLiteral("AUTO"));
    // Listed once: a port plugged in later shows after the program is started again.
    for (const auto& [device, label] : rig::RadioController::port_choices())
        com->addItem(QString::fromStdString(label), QString::fromStdString(device));
    civ = new QComboBox;
    // Editable, so any CI-V address can be typed. A model's default address is filled in as edit
    // text of two hex digits.
    civ->setEditable(true);
    civ->setInsertPolicy(QComboBox::NoInsert);
    baud = new QComboBox;
    for (const char* rate : BAUDS)
        baud->addItem(QString::fromLatin1(rate), QString::fromLatin1(rate));
    ptt = new QComboBox;
    stopbits = new QComboBox;
    stopbits->addItems({QStringLiteral("1"), QStringLiteral("2")});
    conn_btn = new QPushButton;
    ptt_btn = new QPushButton;
    auto* buttons = new QWidget;
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(conn_btn);
    row->addWidget(ptt_btn);
    row->addStretch(1);
    test_note = plain_label(NOTE_STYLE, true);

    form->addRow(maker_label, maker);
    form->addRow(model_label, model_row);
    form->addRow(com_label, com);
    form->addRow(QStringLiteral("CI-V"), civ);
    form->addRow(QStringLiteral("CAT / CI-V baud"), baud);
    form->addRow(QStringLiteral("PTT"), ptt);
    form->addRow(QStringLiteral("CAT stop bits"), stopbits);
    form->addRow(buttons);
    form->addRow(new QLabel, test_note);
    return page;
}

QWidget* SettingsWindow::_audio_page() {
    auto* page = new QWidget;
    QFormLayout* form = page_form(page);
    ain_label = plain_label();
    ain = narrow_combo();
    // Only the input list has UNSET. load_values picks UNSET when no input was stored and AUTO
    // when no output was stored.
    ain->addItem(QStringLiteral("UNSET"), QStringLiteral("UNSET"));
    ain->addItem(QStringLiteral("AUTO"), QStringLiteral("AUTO"));
    _fill_audio(ain, true);
    aout_label = plain_label();
    aout = narrow_combo();
    aout->addItem(QStringLiteral("AUTO"), QStringLiteral("AUTO"));
    _fill_audio(aout, false);
    audio_note = plain_label(QString(), true);
    monitor_btn = new QPushButton;
    monitor_note = plain_label(QString(), true);
    form->addRow(ain_label, ain);
    form->addRow(aout_label, aout);
    form->addRow(audio_note);
    auto* button_row = new QHBoxLayout;
    button_row->addWidget(monitor_btn);
    button_row->addStretch(1);
    form->addRow(button_row);
    form->addRow(monitor_note);
    return page;
}

void SettingsWindow::_fill_audio(QComboBox* combo, bool input) {
    try {
        // If the device query throws, only the fixed entries remain and the error becomes the
        // combo's tooltip, so the page is still built.
        for (const modem::DeviceChoice& choice : main->audio->device_choices(
                 input ? modem::Direction::input : modem::Direction::output))
            combo->addItem(QString::fromStdString(choice.label),
                           QString::fromStdString(choice.key));
    } catch (const std::exception& error) {
        combo->setToolTip(QString::fromUtf8(error.what()));
    }
}

QWidget* SettingsWindow::_tbsk_page() {
    auto* page = new QWidget;
    QFormLayout* form = page_form(page, 12);
    tone_format_label = plain_label();
    tone_detail = plain_label(QString(), true);
    tone_note = plain_label(QString(), true);
    compatible_waveform = new QCheckBox;
    waveform_note = plain_label(NOTE_STYLE, true);
    form->addRow(tone_format_label, tone_detail);
    form->addRow(tone_note);
    form->addRow(compatible_waveform);
    form->addRow(waveform_note);
    sequence_repeats_label = plain_label();
    sequence_repeats = new QSpinBox;
    // These ranges match the clamps in load_values, so an out-of-range stored value shows as the
    // nearest bound.
    sequence_repeats->setRange(1, 9);
    untouched_limit_label = plain_label();
    untouched_limit = new QSpinBox;
    untouched_limit->setRange(1, 120);
    automatic_note = plain_label(NOTE_STYLE, true);
    form->addRow(sequence_repeats_label, sequence_repeats);
    form->addRow(untouched_limit_label, untouched_limit);
    form->addRow(automatic_note);
    return page;
}

QWidget* SettingsWindow::_display_page() {
    auto* page = new QWidget;
    QVBoxLayout* column = page_column(page, 12);
    show_jst = new QCheckBox;
    utc_note = plain_label(NOTE_STYLE, true);
    window_note = plain_label(NOTE_STYLE, true);
    alert_sound = new QCheckBox;
    alert_sound_note = plain_label(NOTE_STYLE, true);
    column->addWidget(show_jst);
    column->addWidget(utc_note);
    column->addWidget(window_note);
    column->addSpacing(8);
    column->addWidget(alert_sound);
    column->addWidget(alert_sound_note);
    column->addStretch(1);
    return page;
}

QWidget* SettingsWindow::_log_page() {
    auto* page = new QWidget;
    QVBoxLayout* column = page_column(page, 10);
    backup_title = plain_label(
        QStringLiteral("font-size:15px;font-weight:800;color:%1;").arg(QLatin1String(BURGUNDY)));
    backup_desc = plain_label(QString(), true);
    backup_exit = new QCheckBox;
    backup_every = new QCheckBox;
    backup_count = new QSpinBox;
    // This range matches the clamp applied to every_count in load_values.
    backup_count->setRange(1, 1000000);
    backup_now = new QPushButton;
    log_path_label = plain_label();
    log_path = new QLineEdit;
    // Read only: the log path is shown here, not changed.
    log_path->setReadOnly(true);
    column->addWidget(backup_title);
    column->addWidget(backup_desc);
    column->addWidget(backup_exit);
    column->addWidget(backup_every);
    column->addWidget(backup_count, 0, Qt::AlignLeft);
    column->addWidget(backup_now, 0, Qt::AlignLeft);
    column->addSpacing(8);
    column->addWidget(log_path_label);
    column->addWidget(log_path);
    column->addSpacing(8);
    adif_registered = new QCheckBox;
    adif_mode_note = plain_label(NOTE_STYLE, true);
    column->addWidget(adif_registered);
    column->addWidget(adif_mode_note);
    column->addSpacing(8);
    log_without_asking = new QCheckBox;
    column->addWidget(log_without_asking);
    column->addStretch(1);
    return page;
}

// ---------------------------------------------------------------------------------------------
// Texts

void SettingsWindow::set_language(const std::string& lang_) {
    // retranslate runs after the base call, so every text uses the new language.
    ManagedWindow::set_language(lang_);
    retranslate();
}

void SettingsWindow::retranslate() {
    const auto t = [this](std::string_view key) { return ui::tr(lang, key); };
    setWindowTitle(t("settings_title"));
    // The current page is kept across the rebuild. The blocker stops clear and addItem from
    // emitting row changes that would switch the stack, so the stack is set explicitly afterwards.
    const int row = std::max(nav->currentRow(), 0);
    {
        const QSignalBlocker quiet(nav);
        nav->clear();
        for (const char* key : PAGE_KEYS) nav->addItem(t(key));
        nav->setCurrentRow(row);
    }
    stack->setCurrentIndex(row);

    call_label->setText(t("callsign"));
    grid_label->setText(t("grid"));
    grid_note->setText(t("grid_note"));
    grid_edit->setPlaceholderText(t("grid_example"));
    adif_registered->setText(t("adif_registered"));
    adif_mode_note->setText(t("adif_registered_note"));
    network_page->retranslate(lang);
    maker_label->setText(t("maker"));
    model_label->setText(t("model"));
    // The port row is labelled as an address when Hamlib's network daemon is the chosen model.
    com_label->setText(t(_hamlib_choice() == rig::HAMLIB_NET_RIGCTL ? "hamlib_address" : "com"));
    model_search->setPlaceholderText(t("hamlib_search"));
    conn_btn->setText(t("connection_test"));
    ptt_btn->setText(t("ptt_test"));
    ain_label->setText(t("audio_in"));
    aout_label->setText(t("audio_out"));
    audio_note->setText(t("audio_note"));
    // The monitor button's text depends on whether a check tone is playing.
    monitor_btn->setText(t(_monitor_active ? "stop" : "check_monitor"));
    tone_format_label->setText(t("tone_format"));
    tone_detail->setText(t("tone_native_detail"));
    tone_note->setText(t("tone_note"));
    compatible_waveform->setText(t("compatible_waveform"));
    waveform_note->setText(t("waveform_note"));
    sequence_repeats_label->setText(t("sequence_repeats"));
    untouched_limit_label->setText(t("untouched_limit"));
    automatic_note->setText(t("automatic_note"));
    log_without_asking->setText(t("log_without_asking"));
    show_jst->setText(t("show_jst"));
    alert_sound->setText(t("alert_sound"));
    alert_sound_note->setText(t("alert_sound_note"));
    utc_note->setText(t("utc_always"));
    window_note->setText(t("window_note"));
    backup_title->setText(t("backup_title"));
    backup_desc->setText(t("backup_desc"));
    backup_exit->setText(t("backup_exit"));
    backup_every->setText(t("backup_every"));
    backup_now->setText(t("backup_now"));
    log_path_label->setText(t("log_path"));
    save_btn->setText(t("save"));
    close_btn->setText(t("close"));
}

// ---------------------------------------------------------------------------------------------
// Maker and model

bool SettingsWindow::testing() const {
    return radio_session->testing();
}

bool SettingsWindow::_hamlib() const {
    // The maker is recognised by its shown text, so the maker combo's entries must stay these
    // constants.
    return maker->currentText() == QLatin1String(rig::MAKER_HAMLIB.data(),
                                                 static_cast<qsizetype>(rig::MAKER_HAMLIB.size()));
}

int SettingsWindow::_hamlib_choice() const {
    // The Hamlib model id is the item's data. It is 0 when another maker is chosen or no model is
    // selected.
    return _hamlib() && model->currentIndex() >= 0 ? model->currentData().toInt() : 0;
}

void SettingsWindow::_refill_models() {
    // The choice before the refill is kept, both by text and by Hamlib id, so it can be restored
    // if the new list still holds it.
    const QString remembered = model->currentText();
    const QVariant remembered_id = model->currentData();
    {
        // With signals blocked, the clear and the adds do not run _apply_model_defaults once per
        // change; it runs once at the end.
        const QSignalBlocker quiet(model);
        model->clear();
        if (maker->currentText() == QLatin1String(rig::MAKER_ICOM.data(), rig::MAKER_ICOM.size()))
            for (const auto& [name, address] : rig::RIG_MODELS)
                model->addItem(QString::fromUtf8(name.data(), name.size()));
        else if (_hamlib())
            for (const auto& found : rig::find_hamlib_models(model_search->text().toStdString()))
                model->addItem(QString::fromStdString(found.label()), found.id);
        else
            for (const auto& name : rig::YAESU_MODELS)
                model->addItem(QString::fromUtf8(name.data(), name.size()));
        // Hamlib entries are matched by id when one was remembered, and other makers by name. A
        // model missing from the new list leaves the combo on its first entry.
        const int found = _hamlib() && remembered_id.isValid() ? model->findData(remembered_id)
                                                               : model->findText(remembered);
        if (found >= 0) model->setCurrentIndex(found);
    }
    _apply_model_defaults();
}

void SettingsWindow::_search_models() {
    if (!_hamlib()) return;
    // The Hamlib id chosen before the search. A search that keeps it in the list keeps it
    // selected; otherwise the first match is chosen, or nothing when none match.
    const int before = _hamlib_choice();
    {
        const QSignalBlocker quiet(model);
        model->clear();
        for (const auto& found : rig::find_hamlib_models(model_search->text().toStdString()))
            model->addItem(QString::fromStdString(found.label()), found.id);
        const int kept = model->findData(before);
        model->setCurrentIndex(kept >= 0 ? kept : model->count() > 0 ? 0 : -1);
    }
    // The same model still chosen keeps its PTT method and port as the operator set them.
    if (_hamlib_choice() != before) _apply_model_defaults();
}

void SettingsWindow::_apply_model_defaults() {
    const bool icom =
        maker->currentText() == QLatin1String(rig::MAKER_ICOM.data(), rig::MAKER_ICOM.size());
    const bool hamlib = _hamlib();
    // The daemon choice is reached by network address instead of a serial port. It takes no baud
    // rate and only CAT PTT.
    const bool daemon = _hamlib_choice() == rig::HAMLIB_NET_RIGCTL;
    if (icom) {
        // For an ICOM model, a known default CI-V address replaces the field. A model without one
        // leaves the field as it is.
        if (const auto address = rig::default_civ_address(model->currentText().toStdString()))
            civ->setEditText(hex2(*address));
    }
    civ->setEnabled(icom);
    // Stop bits can be set only for the maker that is neither ICOM nor Hamlib.
    stopbits->setEnabled(!icom && !hamlib);
    baud->setEnabled(!daemon);
    model_search->setVisible(hamlib);
    // The PTT list is rebuilt and reset to its first entry, so a model change forgets the previous
    // PTT choice. load_values reselects the stored choice afterwards.
    ptt->clear();
    if (icom)
        ptt->addItems({QStringLiteral("CI-V"), QStringLiteral("RTS"), QStringLiteral("DTR")});
    else if (hamlib && !daemon)
        ptt->addItems({QStringLiteral("CAT"), QStringLiteral("RTS"), QStringLiteral("DTR")});
    else
        ptt->addItem(QStringLiteral("CAT"));
    ptt->setCurrentIndex(0);
    // The daemon is reached by address; a serial radio by port. A value of the other kind is
    // of no use to the new choice.
    const QString port = port_value(com);
    // A value counts as an address when it has a colon and does not start with '/'. "host:4532" is
    // an address; "/dev/ttyUSB0" and "COM3" are ports.
    const bool address = port.contains(QLatin1Char(':')) && !port.startsWith(QLatin1Char('/'));
    // Only a value of the wrong kind is replaced, so an address typed for the daemon, or a port
    // chosen for a serial radio, survives a model change.
    if (daemon && !address)
        select_port(com,
                    QString::fromUtf8(rig::HAMLIB_DEFAULT_ADDRESS.data(),
                                      static_cast<qsizetype>(rig::HAMLIB_DEFAULT_ADDRESS.size())));
    else if (!daemon && address)
        select_port(com, QStringLiteral("AUTO"));
    com_label->setText(ui::tr(lang, daemon ? "hamlib_address" : "com"));
}

// ---------------------------------------------------------------------------------------------
// Loading and saving

void SettingsWindow::_select_audio(QComboBox* combo, const QString& value) {
    // A number is a device index stored by an older version: the device of that index now.
    if (all_digits(value)) {
        bool ok = false;
        const int index = value.toInt(&ok);
        std::optional<std::string> name;
        if (ok) {
            try {
                // device_name may throw. An unparsed index or an exception leaves `name` empty,
                // and the raw value goes to select_stored.
                name = main->audio->device_name(index);
            } catch (const std::exception&) {
                // No device list: the value is kept as it stands below.
            }
        }
        if (name) {
            const QString wanted = QString::fromStdString(*name);
            for (int i = 0; i < combo->count(); ++i) {
                // Each item's data is compared, by its second '|'-separated field, with the device
                // name found for the index.
                const QStringList fields = combo->itemData(i).toString().split(QLatin1Char('|'));
                if (fields.size() >= 2 && fields[1] == wanted) {
                    combo->setCurrentIndex(i);
                    return;
                }
            }
        }
    }
    // A value not resolved above is selected by its data, or added as unavailable.
    select_stored(combo, value);
}

void SettingsWindow::load_values() {
    const shell::ConfigTree& config = main->config;
    const shell::ConfigTree& rig = section(config, "rig");
    // The callsign and grid default to empty text when they are missing.
    call_edit->setText(QString::fromStdString(shell::config_string(config, {"callsign"}, "")));
    grid_edit->setText(QString::fromStdString(shell::config_string(config, {"grid"}, "")));
    network_page->load(config);
    // Run again once the network page holds its loaded values; the textChanged calls above ran
    // before network_page->load.
    _station_edited();
    adif_registered->setChecked(shell::config_bool(config, {"log", "adif_registered_mode"}, false));

    const rig::RigSettings stored = rig::read_rig_settings(rig);
    // A new installation has no radio yet; the list starts at the most common one.
    const std::string model_name = stored.model.empty() ? SUGGESTED_MODEL : stored.model;
    const bool yaesu = rig::is_yaesu_model(model_name);
    const std::optional<int> hamlib_id = stored.hamlib_model;
    {
        const QSignalBlocker quiet(maker);
        // With signals blocked, changing the maker does not refill the models yet. The search is
        // cleared the same way, then _refill_models runs once with an empty search.
        maker->setCurrentIndex(hamlib_id ? 2 : yaesu ? 1 : 0);
    }
    {
        const QSignalBlocker quiet(model_search);
        model_search->clear();
    }
    _refill_models();
    {
        const QSignalBlocker quiet(model);
        // The stored model is looked up by Hamlib id, or else by name. An unknown name leaves the
        // refill's choice.
        const int found = hamlib_id ? model->findData(*hamlib_id)
                                    : model->findText(QString::fromStdString(model_name));
        if (found >= 0) model->setCurrentIndex(found);
    }
    // Run explicitly because the model was selected silently. It resets the CI-V, PTT and port
    // fields, which the stored values below then override.
    _apply_model_defaults();

    // The stored CI-V address comes first, then the model's default address, then an empty field.
    if (!stored.civ_address.empty())
        civ->setEditText(QString::fromStdString(stored.civ_address));
    else if (const auto fallback = rig::default_civ_address(model_name))
        civ->setEditText(hex2(*fallback));
    else
        civ->setEditText(QString());

    select_port(com, QString::fromStdString(stored.port));
    select_stored(baud, QString::fromStdString(stored.baud));
    // A stored PTT or stop-bits value missing from the rebuilt lists is ignored, and the first
    // entry stays.
    if (const int found = ptt->findText(QString::fromStdString(stored.ptt)); found >= 0)
        ptt->setCurrentIndex(found);
    if (const int found = stopbits->findText(QString::number(stored.stopbits)); found >= 0)
        stopbits->setCurrentIndex(found);

    const QString audio_in = value_text(rig, "audio_in");
    // A missing audio input means UNSET; a missing output means AUTO.
    _select_audio(ain, audio_in.isEmpty() ? QStringLiteral("UNSET") : audio_in);
    const QString audio_out = value_text(rig, "audio_out");
    _select_audio(aout, audio_out.isEmpty() ? QStringLiteral("AUTO") : audio_out);

    compatible_waveform->setChecked(
        shell::config_bool(config, {"tbsk", "compatible_waveform"}, false));
    // Clamped to the spin boxes' ranges. The defaults are 3 repeats and 10 minutes.
    sequence_repeats->setValue(static_cast<int>(
        std::clamp<long long>(shell::config_int(config, {"autocq", "sequence_repeats"}, 3), 1, 9)));
    untouched_limit->setValue(static_cast<int>(std::clamp<long long>(
        shell::config_int(config, {"tx", "untouched_limit_min"}, 10), 1, 120)));
    log_without_asking->setChecked(
        shell::config_bool(config, {"log", "log_without_asking"}, false));
    show_jst->setChecked(shell::config_bool(config, {"display", "show_jst"}, true));
    alert_sound->setChecked(shell::config_bool(config, {"display", "alert_sound"}, false));
    backup_exit->setChecked(shell::config_bool(config, {"backup", "on_exit"}, true));
    backup_every->setChecked(shell::config_bool(config, {"backup", "every_enabled"}, false));
    const long long every = shell::config_int(config, {"backup", "every_count"}, 30);
    // Clamped to the spin box's range; the default is 30.
    backup_count->setValue(static_cast<int>(std::clamp<long long>(every, 1, 1000000)));
    // Set directly, because toggled is not emitted when the box already had this state.
    backup_count->setEnabled(backup_every->isChecked());
    log_path->setText(QString::fromStdU16String(main->paths.log_file.u16string()));
}

shell::ConfigTree SettingsWindow::rig_values() const {
    // The single chosen rate is stored as both the CAT and the CI-V baud.
    const std::string rate = baud->currentData().toString().toStdString();
    return {
        {"model", model->currentText().toStdString()},
        {"civ_address", civ->currentText().trimmed().toUpper().toStdString()},
        {"com_port", port_value(com).toStdString()},
        {"civ_baud", rate},
        {"cat_baud", rate},
        {"ptt", ptt->currentText().toStdString()},
        {"cat_stopbits", stopbits->currentText().toInt()},
        {"auto_data_mode", false},
        {"hamlib_model",
         _hamlib() ? shell::ConfigTree(_hamlib_choice()) : shell::ConfigTree(nullptr)},
    };
}

bool SettingsWindow::save_values() {
    const auto t = [this](std::string_view key) { return ui::tr(lang, key); };
    // Refusals come in this order: a running test, a rig operation, an empty callsign, a bad
    // locator, a network problem, invalid radio settings. Each one returns before the
    // configuration is touched.
    if (testing()) {
        test_note->setText(t("test_wait"));
        return false;
    }
    // A try to connect a silent radio again gives way to new settings at once.
    if (!radio_session->idle() && !radio_session->retry_running()) {
        test_note->setText(
            QStringLiteral("無線機操作の終了後に保存してください / Wait for the rig operation."));
        return false;
    }
    const QString call = clean_callsign(call_edit->text());
    if (call.isEmpty()) {
        test_note->setText(t("callsign_required"));
        return false;
    }
    const std::string typed_grid = grid_edit->text().trimmed().toStdString();
    const std::optional<std::string> grid = qso::normalize_locator(typed_grid);
    // An empty grid is accepted and stored as empty text; a typed grid must normalize.
    if (!typed_grid.empty() && !grid) return _refuse(STATION_ROW, "grid_invalid");
    if (const std::string problem = network_page->problem(); !problem.empty())
        return _refuse(NETWORK_ROW, problem);
    shell::ConfigTree values = rig_values();
    // Validation uses the values as they would be read back from the configuration.
    const rig::RigSettings settings = rig::read_rig_settings(values);
    try {
        rig::validate_radio(settings);
    } catch (const rig::ValidationError& invalid) {
        // Row 1 is the rig page, where the validation reason is shown.
        nav->setCurrentRow(1);
        test_note->setText(
            problem_text(lang, settings.family(), invalid.problem(), invalid.reason()));
        return false;
    }

    // From here on each section is written in memory, and the store is saved afterwards.
    shell::ConfigTree& config = main->config;
    config["callsign"] = call.toStdString();
    config["grid"] = grid.value_or("");
    // The field now shows the normalized locator, as it is stored.
    grid_edit->setText(QString::fromStdString(grid.value_or("")));
    network_page->store(config);
    section_for_writing(config, "log")["adif_registered_mode"] = adif_registered->isChecked();
    section_for_writing(config, "log")["log_without_asking"] = log_without_asking->isChecked();
    section_for_writing(config, "autocq")["sequence_repeats"] = sequence_repeats->value();
    section_for_writing(config, "tx")["untouched_limit_min"] = untouched_limit->value();
    // The maker and audio devices are added after validation. They are not connection keys, so
    // changing only these does not reconnect.
    values["maker"] = maker->currentText().toStdString();
    values["audio_in"] = ain->currentData().toString().toStdString();
    values["audio_out"] = aout->currentData().toString().toStdString();
    // `old` is read before config["rig"] is replaced below. A key in CONNECTION_KEYS that is
    // missing from it, or whose value differs, marks a change.
    const shell::ConfigTree& old = section(config, "rig");
    bool changed = false;
    for (const char* key : CONNECTION_KEYS)
        if (!old.contains(key) || old.at(key) != values.at(key)) changed = true;
    // No Hamlib model stored and none chosen are the same radio family.
    if (rig::read_rig_settings(old).hamlib_model != rig::read_rig_settings(values).hamlib_model)
        changed = true;
    // The null is dropped only after the comparison, so a non-Hamlib rig section stores no
    // hamlib_model member.
    if (values["hamlib_model"].is_null()) values.erase("hamlib_model");
    // The connection goes with the settings it was made with, and comes back with the new ones.
    const bool reconnect = changed && radio_session->reconnect();
    // `old` refers to this member and is not read after the move.
    config["rig"] = std::move(values);
    shell::ConfigTree& tbsk = section_for_writing(config, "tbsk");
    // The tone profile is always stored as the normalized profile, whatever was there before.
    tbsk["tone_profile"] = modem::normalize_profile();
    tbsk["compatible_waveform"] = compatible_waveform->isChecked();
    section_for_writing(config, "display")["show_jst"] = show_jst->isChecked();
    section_for_writing(config, "display")["alert_sound"] = alert_sound->isChecked();
    shell::ConfigTree& backup = section_for_writing(config, "backup");
    backup["on_exit"] = backup_exit->isChecked();
    backup["every_enabled"] = backup_every->isChecked();
    backup["every_count"] = backup_count->value();

    bool written = true;
    try {
        // A failed write still applies the in-memory settings. It shows the error and returns
        // false, so no "saved" note appears.
        main->store.save();
    } catch (const std::exception& error) {
        written = false;
        test_note->setText(QStringLiteral("config.json: ") + QString::fromUtf8(error.what()));
    }
    main->apply_settings();
    if (!written) return false;
    if (reconnect) {
        main->show_status(t("settings_reconnect"), 6000);
        test_note->setText(t("settings_reconnect"));
    } else {
        main->show_status(t("save"), 3000);
    }
    save_note->setStyleSheet(SAVED_STYLE);
    save_note->setText(t("saved"));
    // The saved note clears itself after 3.5 s. The label is the timer's context, so the clear is
    // dropped if the label is gone.
    QTimer::singleShot(3500, save_note, &QLabel::clear);
    return true;
}

bool SettingsWindow::_refuse(int page, std::string_view key) {
    // Switches to the page that holds the problem and shows the reason beside the buttons, in the
    // refusal style.
    nav->setCurrentRow(page);
    save_note->setStyleSheet(REFUSED_STYLE);
    save_note->setText(ui::tr(lang, key));
    return false;
}

void SettingsWindow::_station_edited() {
    // Tells the network page whether the station is complete: the cleaned callsign is not empty
    // and the grid normalizes to a locator.
    network_page->set_station_complete(
        !clean_callsign(call_edit->text()).isEmpty() &&
        qso::normalize_locator(grid_edit->text().toStdString()).has_value());
}

// ---------------------------------------------------------------------------------------------
// Rig tests

void SettingsWindow::_connection_test() {
    if (testing()) return;
    if (!radio_session->idle() && !radio_session->retry_running()) {
        test_note->setText(ui::tr(lang, "tx_busy"));
        return;
    }
    // The connection test saves first, so the session connects with the settings shown. A refused
    // save ends the test, and its note stays.
    if (!save_values()) return;
    // A save that changed the radio settings is disconnecting the old connection, and the new
    // one follows it; otherwise the radio is connected now unless it is already.
    radio_session->connect_if_idle();
    test_note->setText(ui::tr(lang, "connecting_shared"));
}

void SettingsWindow::_ptt_test() {
    if (testing()) return;
    // With a connected, idle radio, the PTT test goes through that connection.
    if (radio_session->radio() && !radio_session->busy()) {
        radio_session->ptt_test();
        test_note->setText(ui::tr(lang, "ptt_shared"));
        return;
    }
    // While the radio session connects or talks to the radio, its port is in use: a second
    // connection on the same port would mix both conversations and could leave the radio keyed.
    if (radio_session->busy()) {
        test_note->setText(ui::tr(lang, "tx_busy"));
        return;
    }
    // Without a connection, the unsaved values are validated and tested on their own.
    const rig::RigSettings settings = rig::read_rig_settings(rig_values());
    try {
        rig::validate_radio(settings);
    } catch (const rig::ValidationError& invalid) {
        test_note->setText(
            problem_text(lang, settings.family(), invalid.problem(), invalid.reason()));
        return;
    }
    // The session runs the test, so that it owns the port as for every other exchange.
    if (!radio_session->standalone_ptt_test(settings)) {
        test_note->setText(ui::tr(lang, "tx_busy"));
        return;
    }
    // Both test buttons stay disabled until _radio_completed receives the rig_test result.
    conn_btn->setEnabled(false);
    ptt_btn->setEnabled(false);
    test_note->setText(ui::tr(lang, "ptt_checking"));
}

void SettingsWindow::_radio_completed(const QString& kind, const std::optional<QString>& failure) {
    // The stand-alone test result is handled even while the window is hidden, so the buttons come
    // back. Other kinds update only a visible window.
    if (kind == QLatin1String("rig_test")) {
        conn_btn->setEnabled(true);
        ptt_btn->setEnabled(true);
        test_note->setText(failure.value_or(ui::tr(lang, "ptt_test_ok")));
        // Each result starts the expiry, after which the connection state is shown again.
        _note_expiry->start();
        return;
    }
    if (!isVisible()) return;
    if (kind == QLatin1String("ptt")) {
        test_note->setText(failure.value_or(ui::tr(lang, "radio_ptt_confirmed")));
        _note_expiry->start();
    } else if (kind == QLatin1String("connect") || kind == QLatin1String("disconnect")) {
        // After a connect or disconnect, a present radio reads as connected whatever failure text
        // came with it.
        test_note->setText(radio_session->radio() ? ui::tr(lang, "connected")
                                                  : failure.value_or(ui::tr(lang, "disconnected")));
        _note_expiry->start();
    }
}

// ---------------------------------------------------------------------------------------------
// Check tone

void SettingsWindow::_toggle_monitor() {
    if (_monitor_active) {
        // While a tone plays, the button asks the worker to stop. _monitor_done resets the state
        // when the worker reports back.
        _monitor_stop.request_stop();
        return;
    }
    // No check tone plays while the main window is transmitting.
    if (main->transmitting()) {
        monitor_note->setText(ui::tr(lang, "tx_busy"));
        return;
    }
    _monitor_active = true;
    // A fresh stop source for each run, because one whose stop was requested stays stopped.
    _monitor_stop = std::stop_source();
    monitor_btn->setText(ui::tr(lang, "stop"));
    monitor_note->setText(ui::tr(lang, "monitor_playing"));
    const std::string device = aout->currentData().toString().toStdString();
    // The worker captures the audio handle, device key, stop token and language by value, so it
    // reads no widget. It returns its text by emitting monitor_finished, which the queued
    // connection delivers on the window's thread.
    _workers.start("MORIVANE monitor", [this, audio = main->audio, device,
                                        stop = _monitor_stop.get_token(), language = lang] {
        QString result;
        try {
            // A true result selects the "done" text and false the "stopped" text. An exception
            // becomes the audio error text followed by its message.
            result = ui::tr(language,
                            audio->monitor_tone(device, stop) ? "monitor_done" : "monitor_stopped");
        } catch (const std::exception& failure) {
            result = ui::tr(language, "audio_error") + QStringLiteral(": ") +
                     QString::fromUtf8(failure.what());
        }
        emit monitor_finished(result);
    });
}

void SettingsWindow::_monitor_done(const QString& result) {
    // Called on the window's thread after the worker has emitted its last signal. The button is
    // then freed for another run.
    _workers.reap();
    _monitor_active = false;
    monitor_btn->setText(ui::tr(lang, "check_monitor"));
    monitor_note->setText(result);
}

// ---------------------------------------------------------------------------------------------
// Closing

void SettingsWindow::closeEvent(QCloseEvent* event) {
    // Closing waits for the tone: the stop is requested and this close is ignored, so the operator
    // closes again after _monitor_done.
    if (_monitor_active) {
        _monitor_stop.request_stop();
        event->ignore();
        return;
    }
    if (testing()) {
        // A running stand-alone test is cancelled, and the close is refused while it winds down.
        radio_session->cancel_test();
        test_note->setText(ui::tr(lang, "test_wait"));
        event->ignore();
        return;
    }
    ManagedWindow::closeEvent(event);
}

}  // namespace ui
