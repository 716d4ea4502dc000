#include "ui/main_window.h"
#include "net/network_feeds.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "modem/audio_io.h"
#include "shell/clock.h"
#include "shell/test_switches.h"
#include "shell/version.h"
#include "ui/eliding_label.h"
#include "ui/managed_window.h"
#include "ui/qt_paths.h"
#include "ui/spectrum_widget.h"
#include "ui/style.h"
#include "ui/translations.h"
#include "ui/window_placement.h"

namespace ui {
namespace {

shell::AppPaths ensured(const std::filesystem::path& base_dir,
                        const std::filesystem::path& licenses_dir) {
    shell::AppPaths paths(base_dir, licenses_dir);
    paths.ensure();
    return paths;
}

bool test_hook(const char* name) {
    return shell::test_switch_on(name);
}

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A monospaced font by the name the layout asks for; where that face is missing (it is a
// Windows font) the system's monospaced face stands in rather than a proportional one.
QFont mono_font(int points) {
    QFont font(QStringLiteral("Consolas"), points);
    font.setStyleHint(QFont::Monospace);
    return font;
}

// One registration of the signal argument types for queued delivery, before any connection.
void register_signal_types() {
    qRegisterMetaType<std::optional<QString>>();
    qRegisterMetaType<std::optional<double>>();
    qRegisterMetaType<ui::Spectrum>();
    qRegisterMetaType<modem::ReceivedFrame>();
}

const QString CAPTION_STYLE = QStringLiteral("color:#666;");
constexpr int NARROWEST_LEVEL_WIDGET = 40;  // px: the RX meter and the sensitivity slider

}  // namespace

// ---------------------------------------------------------------------------------------------
// DecodeView and QsoTextButton

DecodeView::DecodeView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    // A long message wraps inside its row (a row is one block, so a line still maps to its
    // row); sideways scrolling would hide the time and frequency of every other row.
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFont(mono_font(10));
    setStyleSheet(QStringLiteral("background:#fffdfd;border:1px solid #cdbcc0;"));
    _build_mark_column();
}

void DecodeView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (on_double_click) on_double_click(event);
    QPlainTextEdit::mouseDoubleClickEvent(event);
}

QsoTextButton::QsoTextButton(QWidget* parent) : QPushButton(parent) {
    _label = new QLabel(this);
    _label->setWordWrap(true);
    _label->setTextFormat(Qt::PlainText);  // a call from the air is shown, never rendered
    _label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(7, 3, 7, 3);
    layout->addWidget(_label);
    setMinimumHeight(38);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    set_template_pending(false);
}

void QsoTextButton::set_text(const QString& text) {
    _label->setText(text);
    setAccessibleName(text);
    updateGeometry();
}

QString QsoTextButton::text_shown() const {
    return _label->text();
}

void QsoTextButton::set_template_pending(bool pending) {
    _pending = pending;
    _label->setStyleSheet(
        QStringLiteral("background:transparent;border:none;font-family:Consolas,monospace;"
                       "color:%1;")
            .arg(pending ? QStringLiteral("#888") : QStringLiteral("#202020")));
}

// ---------------------------------------------------------------------------------------------
// Construction

MainWindow::MainWindow(const std::filesystem::path& base_dir_,
                       const std::filesystem::path& licenses_dir)
    : base_dir(base_dir_),
      paths(ensured(base_dir_, licenses_dir)),
      store(paths),
      first_launch(!std::filesystem::exists(paths.config_file)),
      config(store.load()),
      lang(shell::config_string(config, {"language"}, "ja")),
      session(_own_call()),
      monotonic(steady_seconds) {
    if (test_hook("MORIVANE_TEST_FAIL_MAIN_WINDOW"))
        throw std::runtime_error(
            "main window construction failed (MORIVANE_TEST_FAIL_MAIN_WINDOW)");
    register_signal_types();
    audio = std::make_shared<modem::AudioSystem>();
    _rx_journal = std::make_unique<RxJournal>(paths.log_dir / "morivane-rx.txt");
    _transmitter = std::make_unique<tx::Transmitter>(audio, [this] { return channel_state(); });
    connect(_transmitter.get(), &tx::Transmitter::burst_spectrum, this,
            &MainWindow::_transmitted_audio);
    connect(_transmitter.get(), &tx::Transmitter::cut_short, this, &MainWindow::_transmission_cut);
    connect(_transmitter.get(), &tx::Transmitter::finished, this,
            &MainWindow::_transmission_completed);
    confirm = [this](const QString& text) {
        if (shell::test_switch_on("MORIVANE_TEST_NO_DIALOGS")) {
            std::fprintf(stderr, "confirm: %s\n", text.toUtf8().constData());
            return true;
        }
        return QMessageBox::question(this, QString::fromUtf8(shell::APP_NAME), text,
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };

    autocq_timer = new QTimer(this);
    autocq_timer->setSingleShot(true);
    connect(autocq_timer, &QTimer::timeout, this, &MainWindow::_autocq_tick);
    qApp->installEventFilter(this);  // the operator's touches, for the transmit limit
    sequence_timer = new QTimer(this);
    sequence_timer->setSingleShot(true);
    connect(sequence_timer, &QTimer::timeout, this, &MainWindow::_sequence_timeout);
    connect(this, &MainWindow::rx_data, this, &MainWindow::_received_audio, Qt::QueuedConnection);
    connect(this, &MainWindow::rx_error, this, &MainWindow::_rx_failed, Qt::QueuedConnection);
    connect(this, &MainWindow::rx_frame, this, &MainWindow::_received_frame, Qt::QueuedConnection);
    connect(this, &MainWindow::rx_diagnostic, this, &MainWindow::_received_diagnostic,
            Qt::QueuedConnection);
    connect(this, &MainWindow::rx_capture_done, this, &MainWindow::_rx_capture_finished,
            Qt::QueuedConnection);
    connect(this, &MainWindow::rx_decoder_error, this, &MainWindow::_rx_decoder_failed,
            Qt::QueuedConnection);
    radio_session = std::make_unique<RadioSession>(config, [this] { return transmitting(); });
    radio_session->set_language(lang);
    connect(radio_session.get(), &RadioSession::changed, this, &MainWindow::_radio_changed);
    connect(radio_session.get(), &RadioSession::status, this, &MainWindow::show_status);
    connect(radio_session.get(), &RadioSession::key_off_unconfirmed, this, [this] {
        _warn(ui::tr(lang, "ptt_release_failed_title"), ui::tr(lang, "ptt_release_failed"));
    });
    clock_timer = new QTimer(this);
    clock_timer->setInterval(2000);
    connect(clock_timer, &QTimer::timeout, this, &MainWindow::_clock_tick);
    clock_timer->start();

    setWindowTitle(shell::window_title());
    const QString icon = shell::resource_file(QStringLiteral("morivane.png"));
    if (QFile::exists(icon)) setWindowIcon(QIcon(icon));
    setStyleSheet(common_stylesheet());
    restore_window_geometry(this, config, "main", QSize(1280, 800), QSize(320, 240));

    _build_layout();
    _build_menus();
    _name_parts();
    _wire();

    QStatusBar* status = statusBar();
    if (test_hook("MORIVANE_TEST_ECHO_STATUS")) {
        connect(status, &QStatusBar::messageChanged, this, [](const QString& text) {
            if (text.isEmpty()) return;  // a message timing out
            std::fprintf(stdout, "status: %s\n", text.toUtf8().constData());
            std::fflush(stdout);
        });
    }

    _build_feeds();

    retranslate();
    _check_grid();
    apply_settings();
    _render_decode();
    _load_worked_index();
    // Once the event loop runs and the window is shown.
    QTimer::singleShot(0, this, &MainWindow::first_run_if_needed);

    if (const QString text = shell::test_switch("MORIVANE_TEST_TRANSMIT"); !text.isEmpty()) {
        auto* once = new QObject(this);
        connect(
            radio_session.get(), &RadioSession::completed, once,
            [this, once, text](const QString& kind) {
                if (kind != QLatin1String("connect")) return;
                tx(text.toStdString(), tx::FrameKind::free, true);
                once->deleteLater();
            },
            Qt::QueuedConnection);
        QTimer::singleShot(0, radio_session.get(), &RadioSession::toggle_connection);
    } else if (shell::config_bool(config, {"rig", "connect_at_start"}, false)) {
        // The radio was connected when the program last closed: the operator who always
        // connects first finds it connected again.
        show_status(ui::tr(lang, "radio_connect_at_start"), 6000);
        QTimer::singleShot(0, radio_session.get(), &RadioSession::connect_if_idle);
    }
}

MainWindow::~MainWindow() {
    if (feeds) feeds->close();  // a window destroyed without being closed
    _stop_workers();
}

void MainWindow::_stop_workers() {
    (void)stop_workers_within(std::chrono::milliseconds(0));
    radio_session->join_all();
    _workers.join_all();
    _transmitter->join();
    _rx_decoder.reset();  // joins the decoder thread; no capture holds it any more
}

bool MainWindow::stop_workers_within(std::chrono::milliseconds limit) {
    radio_session->cancel();
    autocq_timer->stop();
    sequence_timer->stop();
    _rx_stop.request_stop();
    _transmitter->stop();
    if (_rx_decoder) _rx_decoder->close();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const bool radio_ended = radio_session->join_all_within(limit);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const bool workers_ended =
        _workers.join_all_within(std::max(left, std::chrono::milliseconds(0)));
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const bool transmitter_ended =
        _transmitter->join_within(std::max(rest, std::chrono::milliseconds(0)));
    return workers_ended && transmitter_ended && radio_ended;
}

std::vector<std::string> MainWindow::running_workers() const {
    std::vector<std::string> names = radio_session->running_workers();
    for (std::string& name : _workers.running()) names.push_back(std::move(name));
    for (std::string& name : _transmitter->running_workers()) names.push_back(std::move(name));
    return names;
}

std::string MainWindow::_own_call() const {
    const std::string call = shell::config_string(config, {"callsign"}, "");
    return call.empty() ? std::string("NOCALL") : call;
}

void MainWindow::show_status(const QString& text, int timeout_ms) {
    statusBar()->showMessage(text, timeout_ms);
}

void MainWindow::_save_config() {
    try {
        store.save();
    } catch (const std::exception& error) {
        show_status(QStringLiteral("config.json: ") + QString::fromUtf8(error.what()), 12000);
    }
}

// ---------------------------------------------------------------------------------------------
// Layout

void MainWindow::_name_parts() {
    // Each part named exactly as its member is spelt.
#define NAMED(member) std::pair<QObject*, const char*>(member, #member)
    const std::pair<QObject*, const char*> parts[] = {
        NAMED(autocq_timer),
        NAMED(sequence_timer),
        NAMED(clock_timer),
        NAMED(main_scroll),
        NAMED(connection_label),
        NAMED(connect_btn),
        NAMED(frequency_label),
        NAMED(control_btn),
        NAMED(tone_status),
        NAMED(clock_lbl),
        NAMED(call_lbl),
        NAMED(spec_group),
        NAMED(spectrum),
        NAMED(sq_lab),
        NAMED(sq_value),
        NAMED(sq_state),
        NAMED(level_lab),
        NAMED(rx_meter),
        NAMED(sensitivity_lab),
        NAMED(sensitivity),
        NAMED(sensitivity_value),
        NAMED(rx_reset),
        NAMED(decode_group),
        NAMED(decode),
        NAMED(hint),
        NAMED(decode_legend),
        NAMED(decode_clear),
        NAMED(right_scroll),
        NAMED(qso_group),
        NAMED(his),
        NAMED(af),
        NAMED(snr),
        NAMED(sent),
        NAMED(rcvd),
        NAMED(sequence_select),
        NAMED(cq_radio),
        NAMED(cq_label),
        NAMED(cq_btn),
        NAMED(autocq_count_lab),
        NAMED(autocq_count),
        NAMED(autocq_times),
        NAMED(autocq_interval_lab),
        NAMED(autocq_interval),
        NAMED(autocq_seconds),
        NAMED(auto_sequence),
        NAMED(report_radio),
        NAMED(report_label),
        NAMED(report_btn),
        NAMED(a_lab),
        NAMED(free_a),
        NAMED(qsl_radio),
        NAMED(qsl_label),
        NAMED(qsl_btn),
        NAMED(b_lab),
        NAMED(free_b),
        NAMED(final_radio),
        NAMED(final_label),
        NAMED(final_btn),
        NAMED(sequence_clear),
        NAMED(sequence_stop),
        NAMED(sequence_send),
        NAMED(free_group),
        NAMED(free_lab),
        NAMED(free),
        NAMED(clear_btn),
        NAMED(free_btn),
        NAMED(free_de),
        NAMED(free_size),
        NAMED(preview_lab),
        NAMED(preview),
        NAMED(allow_disconnected),
        NAMED(rx_diag_label),
        NAMED(m_file),
        NAMED(m_settings),
        NAMED(m_lang),
        NAMED(m_help),
        NAMED(a_open),
        NAMED(a_folder),
        NAMED(a_logview),
        NAMED(a_qso_log),
        NAMED(a_capture_rx),
        NAMED(a_exit),
        NAMED(a_settings),
        NAMED(a_ja),
        NAMED(a_en),
        NAMED(a_note),
        NAMED(a_reset),
        NAMED(a_update),
        NAMED(a_about),
    };
#undef NAMED
    for (const auto& [part, name] : parts) part->setObjectName(QLatin1String(name));
}

void MainWindow::_build_layout() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("pageRoot"));
    auto* page_layout = new QVBoxLayout(page);
    page_layout->setContentsMargins(0, 0, 0, 0);
    main_scroll = new QScrollArea;
    main_scroll->setWidgetResizable(true);
    main_scroll->setFrameShape(QFrame::NoFrame);
    page_layout->addWidget(main_scroll);

    auto* content = new QWidget;
    content->setMinimumWidth(930);
    content->setObjectName(QStringLiteral("mainContent"));
    content->setStyleSheet(
        QStringLiteral("QWidget#mainContent{background:%1;}").arg(QLatin1String(BURGUNDY_PALE)));
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(12, 10, 12, 12);
    content_layout->setSpacing(9);
    _build_top_bar(content_layout);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(_build_left_pane());
    splitter->addWidget(_build_right_pane());
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    splitter->setSizes({690, 520});
    content_layout->addWidget(splitter, 1);
    main_scroll->setWidget(content);
    setCentralWidget(page);

    rx_diag_label = new QLabel;
    rx_diag_label->setStyleSheet(QStringLiteral("color:#53616c;"));
    statusBar()->addPermanentWidget(rx_diag_label);
}

void MainWindow::_build_top_bar(QVBoxLayout* content) {
    auto* bar = new QHBoxLayout;
    connection_label = new QLabel;
    connect_btn = new QPushButton;
    frequency_label = new QLabel;
    frequency_label->setStyleSheet(
        QStringLiteral("color:%1;font-weight:800;").arg(QLatin1String(BURGUNDY)));
    control_btn = new QPushButton;
    tone_status = new ElidingLabel;
    tone_status->setStyleSheet(QStringLiteral("color:#555;font-size:11px;"));
    clock_lbl = new QLabel;
    clock_lbl->setFont(mono_font(10));
    clock_lbl->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);  // never cut short
    clock_lbl->setStyleSheet(QStringLiteral("color:#555;font-weight:700;"));
    call_lbl = new QLabel;
    call_lbl->setTextFormat(Qt::PlainText);
    call_lbl->setStyleSheet(
        QStringLiteral("color:%1;font-weight:800;font-size:14px;").arg(QLatin1String(BURGUNDY)));
    bar->addWidget(connection_label);
    bar->addWidget(connect_btn);
    bar->addWidget(frequency_label);
    bar->addWidget(control_btn);
    bar->addWidget(tone_status);
    bar->addStretch();
    bar->addWidget(clock_lbl);
    bar->addSpacing(10);
    bar->addWidget(call_lbl);
    content->addLayout(bar);
}

QWidget* MainWindow::_build_left_pane() {
    auto* pane = new QWidget;
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 3, 0);
    layout->setSpacing(8);

    spec_group = new QGroupBox;
    auto* spec_layout = new QVBoxLayout(spec_group);
    spectrum = new SpectrumWidget;
    spec_layout->addWidget(spectrum);
    layout->addWidget(spec_group);

    auto* level = new QHBoxLayout;
    level->setContentsMargins(5, 0, 5, 0);
    level->setSpacing(5);
    sq_lab = new QLabel;
    sq_value = new QSpinBox;
    sq_value->setRange(0, 100);
    sq_value->setSuffix(QStringLiteral(" %"));
    sq_value->setFixedWidth(70);
    sq_state = new QLabel(QStringLiteral("●"));
    sq_state->setFixedWidth(15);
    sq_state->setStyleSheet(QStringLiteral("color:#777;"));
    level_lab = new QLabel;
    rx_meter = new QProgressBar;
    rx_meter->setRange(0, 100);
    rx_meter->setTextVisible(false);
    // 70 px would be the meter's and the slider's narrowest, but then the two panes no longer
    // fit side by side in the narrowest window; they shrink a little further instead.
    rx_meter->setMinimumWidth(NARROWEST_LEVEL_WIDGET);
    rx_meter->setMaximumWidth(155);
    rx_meter->setValue(0);
    sensitivity_lab = new QLabel;
    sensitivity = new QSlider(Qt::Horizontal);
    sensitivity->setRange(0, 100);
    sensitivity->setMinimumWidth(NARROWEST_LEVEL_WIDGET);
    sensitivity->setMaximumWidth(155);
    sensitivity_value = new QLabel;
    sensitivity_value->setFixedWidth(29);
    rx_reset = new QPushButton;
    rx_reset->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    level->addWidget(sq_lab);
    level->addWidget(sq_value);
    level->addWidget(sq_state);
    level->addWidget(level_lab);
    level->addWidget(rx_meter, 1);
    level->addWidget(sensitivity_lab);
    level->addWidget(sensitivity, 1);
    level->addWidget(sensitivity_value);
    level->addStretch();
    level->addWidget(rx_reset);
    layout->addLayout(level);

    decode_group = new QGroupBox;
    auto* decode_layout = new QVBoxLayout(decode_group);
    decode = new DecodeView;
    hint = new QLabel;
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color:#666;"));
    decode_clear = new QPushButton;
    auto* hint_row = new QHBoxLayout;
    hint_row->addWidget(hint, 1);
    hint_row->addWidget(decode_clear, 0, Qt::AlignTop);
    decode_legend = new QLabel;
    decode_legend->setTextFormat(Qt::RichText);  // our own texts, escaped; never text from the air
    decode_legend->setWordWrap(true);
    decode_layout->addWidget(decode, 1);
    decode_layout->addWidget(decode_legend);
    decode_layout->addLayout(hint_row);
    layout->addWidget(decode_group, 1);
    return pane;
}

QWidget* MainWindow::_build_right_pane() {
    right_scroll = new QScrollArea;
    right_scroll->setWidgetResizable(true);
    right_scroll->setFrameShape(QFrame::NoFrame);
    right_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("rightPane"));
    pane->setStyleSheet(
        QStringLiteral("QWidget#rightPane{background:%1;}").arg(QLatin1String(BURGUNDY_PALE)));
    pane->setMinimumWidth(445);
    // The splitter never squeezes the pane into sideways scrolling, which would hide the Send
    // buttons at the right edge.
    right_scroll->setMinimumWidth(445 +
                                  right_scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);

    layout->addWidget(_build_sequence_group());

    free_group = new QGroupBox;
    free_group->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* free_column = new QVBoxLayout(free_group);
    free_column->setContentsMargins(9, 15, 9, 7);
    free_column->setSpacing(4);
    auto* free_layout = new QHBoxLayout;
    free_layout->setSpacing(4);
    free_lab = new QLabel;
    free = new QLineEdit;
    clear_btn = new QPushButton;
    free_btn = new QPushButton;
    free_layout->addWidget(free_lab);
    free_layout->addWidget(free, 1);
    free_layout->addWidget(clear_btn);
    free_layout->addWidget(free_btn);
    free_column->addLayout(free_layout);
    auto* free_info = new QHBoxLayout;
    free_de = new QCheckBox;
    free_de->setChecked(true);
    free_size = new QLabel;
    free_size->setStyleSheet(CAPTION_STYLE);
    free_info->addWidget(free_de);
    free_info->addStretch(1);
    free_info->addWidget(free_size);
    free_column->addLayout(free_info);
    layout->addWidget(free_group);

    auto* preview_row = new QHBoxLayout;
    preview_lab = new QLabel;
    preview = new QPlainTextEdit;
    preview->setReadOnly(true);
    preview->setMaximumHeight(44);
    preview->setStyleSheet(QStringLiteral("background:#fffdfd;"));
    preview_row->addWidget(preview_lab);
    preview_row->addWidget(preview, 1);
    layout->addLayout(preview_row);

    layout->addStretch();
    allow_disconnected = new QCheckBox;
    layout->addWidget(allow_disconnected);
    right_scroll->setWidget(pane);
    return right_scroll;
}

QWidget* MainWindow::_build_sequence_group() {
    qso_group = new QGroupBox;
    qso_group->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* layout = new QVBoxLayout(qso_group);
    layout->setContentsMargins(9, 15, 9, 7);
    layout->setSpacing(3);

    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(10, 8, 10, 8);
    const struct {
        const char* key;
        QLabel** value;
        const char* initial;
    } fields[] = {
        {"his_call", &his, "--"},     {"rx_af", &af, "-- Hz"},      {"current_snr", &snr, "-- dB"},
        {"sent_report", &sent, "--"}, {"rcvd_report", &rcvd, "--"},
    };
    int n = 0;
    for (const auto& field : fields) {
        auto* caption = new QLabel;
        caption->setStyleSheet(CAPTION_STYLE);
        auto* value = new QLabel(QString::fromLatin1(field.initial));
        value->setTextFormat(Qt::PlainText);
        value->setStyleSheet(QStringLiteral("font-weight:700;"));
        grid->addWidget(caption, 2 * (n / 3), n % 3);
        grid->addWidget(value, 2 * (n / 3) + 1, n % 3);
        field_labels[field.key] = caption;
        caption->setObjectName(QStringLiteral("caption_") + QLatin1String(field.key));
        *field.value = value;
        ++n;
    }
    layout->addWidget(card);

    sequence_select = new QButtonGroup(this);
    sequence_select->setExclusive(true);
    QWidget* cq_heading = _seq_heading(cq_radio, cq_label, "cq");
    // Beside AutoCQ, on the heading's free right end: the panel grows no taller for it.
    auto_sequence = new QCheckBox;
    cq_heading->layout()->addWidget(auto_sequence);
    layout->addWidget(cq_heading);
    cq_btn = _sequence_button(layout);
    cq_radio->setChecked(true);

    auto* autocq = new QHBoxLayout;
    autocq_btn = new QPushButton;
    autocq_btn->setCheckable(true);
    autocq_btn->setObjectName(QStringLiteral("autoCQ"));
    autocq_count_lab = new QLabel;
    autocq_count = new QSpinBox;
    autocq_count->setRange(1, 999);
    autocq_times = new QLabel;
    autocq_interval_lab = new QLabel;
    autocq_interval = new QSpinBox;
    autocq_interval->setRange(5, 120);
    autocq_seconds = new QLabel;
    autocq->addWidget(autocq_btn);
    autocq->addWidget(autocq_count_lab);
    autocq->addWidget(autocq_count);
    autocq->addWidget(autocq_times);
    autocq->addWidget(autocq_interval_lab);
    autocq->addWidget(autocq_interval);
    autocq->addWidget(autocq_seconds);
    autocq->addStretch();
    layout->addLayout(autocq);

    const auto free_row = [&](QLabel*& label, QLineEdit*& edit) {
        auto* row = new QHBoxLayout;
        label = new QLabel;
        edit = new QLineEdit;
        row->addWidget(label);
        row->addWidget(edit, 1);
        layout->addLayout(row);
    };
    layout->addWidget(_seq_heading(report_radio, report_label, "report"));
    report_btn = _sequence_button(layout);
    free_row(a_lab, free_a);
    layout->addWidget(_seq_heading(qsl_radio, qsl_label, "qsl"));
    qsl_btn = _sequence_button(layout);
    free_row(b_lab, free_b);
    layout->addWidget(_seq_heading(final_radio, final_label, "final"));
    final_btn = _sequence_button(layout);

    auto* actions = new QHBoxLayout;
    sequence_clear = new QPushButton;
    sequence_stop = new QPushButton;
    sequence_send = new QPushButton;
    actions->addStretch();
    actions->addWidget(sequence_clear);
    actions->addWidget(sequence_stop);
    actions->addWidget(sequence_send);
    layout->addLayout(actions);
    return qso_group;
}

// ---------------------------------------------------------------------------------------------
// Menus and wiring

void MainWindow::_build_menus() {
    QMenuBar* bar = menuBar();
    m_file = bar->addMenu(QString());
    a_open = m_file->addAction(QString());
    a_folder = m_file->addAction(QString());
    a_logview = m_file->addAction(QString());
    a_qso_log = m_file->addAction(QString());
    m_file->addSeparator();
    a_capture_rx = m_file->addAction(QString());
    m_file->addSeparator();
    a_exit = m_file->addAction(QString());
    m_settings = bar->addMenu(QString());
    a_settings = m_settings->addAction(QString());
    m_lang = bar->addMenu(QString());
    a_ja = m_lang->addAction(QStringLiteral("日本語"));
    a_en = m_lang->addAction(QStringLiteral("English"));
    auto* languages = new QActionGroup(this);  // the current language carries the tick
    for (QAction* action : {a_ja, a_en}) {
        action->setCheckable(true);
        languages->addAction(action);
    }
    m_help = bar->addMenu(QString());
    a_note = m_help->addAction(QString());
    m_help->addSeparator();
    a_reset = m_help->addAction(QString());
    a_update = m_help->addAction(QString());
    m_help->addSeparator();
    a_about = m_help->addAction(QString());

    connect(a_open, &QAction::triggered, this,
            [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(path_text(paths.log_file))); });
    connect(a_folder, &QAction::triggered, this, [this] { open_folder(paths.log_dir); });
    connect(a_logview, &QAction::triggered, this, &MainWindow::show_log_window);
    connect(a_capture_rx, &QAction::triggered, this, &MainWindow::_capture_rx_input);
    connect(a_exit, &QAction::triggered, this, &QWidget::close);
    connect(a_settings, &QAction::triggered, this, &MainWindow::show_settings);
    connect(a_ja, &QAction::triggered, this, [this] { set_language("ja"); });
    connect(a_en, &QAction::triggered, this, [this] { set_language("en"); });
    connect(a_note, &QAction::triggered, this, [this] { show_warning(true); });
    connect(a_reset, &QAction::triggered, this, &MainWindow::reset_windows);
    connect(a_update, &QAction::triggered, this, &MainWindow::show_update);
    connect(a_about, &QAction::triggered, this, &MainWindow::show_about);
    connect(a_qso_log, &QAction::triggered, this, &MainWindow::offer_qso_log);
}

void MainWindow::_wire() {
    connect(connect_btn, &QPushButton::clicked, radio_session.get(),
            &RadioSession::toggle_connection);
    connect(control_btn, &QPushButton::clicked, this, &MainWindow::show_control);
    const std::pair<QsoTextButton*, const char*> steps[] = {
        {cq_btn, "cq"}, {report_btn, "report"}, {qsl_btn, "qsl"}, {final_btn, "final"}};
    for (const auto& [button, kind] : steps)
        connect(button, &QPushButton::clicked, this,
                [this, kind = std::string(kind)] { _select_sequence(kind); });
    const std::pair<QRadioButton*, const char*> radios[] = {
        {cq_radio, "cq"}, {report_radio, "report"}, {qsl_radio, "qsl"}, {final_radio, "final"}};
    for (const auto& [radio_button, kind] : radios)
        connect(radio_button, &QRadioButton::toggled, this,
                [this, kind = std::string(kind)](bool checked) {
                    if (checked) _sequence_changed(kind);
                });
    connect(sequence_send, &QPushButton::clicked, this, &MainWindow::_send_selected_sequence);
    connect(sequence_stop, &QPushButton::clicked, this, &MainWindow::stop_transmission);
    connect(sequence_clear, &QPushButton::clicked, this, [this] { clear_session(false); });
    connect(free_btn, &QPushButton::clicked, this, &MainWindow::_send_free_text);
    connect(free_de, &QCheckBox::toggled, this, &MainWindow::_free_de_changed);
    connect(clear_btn, &QPushButton::clicked, free, &QLineEdit::clear);
    connect(free_a, &QLineEdit::textChanged, this, [this] { _refresh_sequence_buttons(); });
    connect(free_b, &QLineEdit::textChanged, this, [this] { _refresh_sequence_buttons(); });
    connect(free, &QLineEdit::textChanged, this, &MainWindow::_preview_free_text);
    connect(autocq_btn, &QPushButton::toggled, this, &MainWindow::_toggle_autocq);
    connect(auto_sequence, &QCheckBox::toggled, this, &MainWindow::_auto_sequence_changed);
    connect(autocq_interval, &QSpinBox::valueChanged, this, &MainWindow::_autocq_interval_changed);
    connect(autocq_count, &QSpinBox::valueChanged, this, &MainWindow::_autocq_count_changed);
    connect(allow_disconnected, &QCheckBox::toggled, this,
            &MainWindow::_allow_disconnected_changed);
    connect(sq_value, &QSpinBox::valueChanged, this,
            [this](int value) { _rx_control_changed(value); });
    connect(sensitivity, &QSlider::valueChanged, this,
            [this](int value) { _rx_control_changed(value); });
    connect(rx_reset, &QPushButton::clicked, this, &MainWindow::_reset_rx_controls);
    decode->on_double_click = [this](QMouseEvent* event) { _decode_double_click(event); };
    connect(decode_clear, &QPushButton::clicked, this, &MainWindow::clear_decodes);
}

// ---------------------------------------------------------------------------------------------
// Texts

void MainWindow::retranslate() {
    const auto t = [this](std::string_view key) { return ui::tr(lang, key); };
    m_file->setTitle(t("file"));
    a_open->setText(t("open_log"));
    a_folder->setText(t("open_log_folder"));
    a_logview->setText(t("log_view"));
    a_qso_log->setText(t("record_qso"));
    a_capture_rx->setText(t("capture_rx"));
    a_exit->setText(t("exit"));
    m_settings->setTitle(t("settings"));
    a_settings->setText(t("settings_open"));
    m_lang->setTitle(t("language"));
    a_ja->setChecked(lang != "en");
    a_en->setChecked(lang == "en");
    m_help->setTitle(t("help"));
    a_note->setText(t("operating_note"));
    a_reset->setText(t("reset_windows"));
    a_update->setText(t("update_menu"));
    a_about->setText(t("about"));

    radio_session->set_language(lang);
    connect_btn->setText(t(radio_session->radio() ? "disconnect" : "connect"));
    control_btn->setText(t("control"));
    decode_group->setTitle(t("decode"));
    qso_group->setTitle(t("sequence_group"));
    hint->setText(t("decode_hint"));
    decode_legend->setText(mark_legend(lang));
    decode->setToolTip(mark_legend_lines(lang));
    decode_clear->setText(t("free_clear"));
    rx_diag_label->setText(t("rx_diag_" + _rx_diag_stage));
    sq_lab->setText(t("squelch"));
    level_lab->setText(t("rx_level"));
    sensitivity_lab->setText(t("sensitivity"));
    rx_reset->setText(t("reset_rx"));
    preview_lab->setText(t("tx_preview"));
    sq_value->setToolTip(t("squelch_help"));
    sensitivity->setToolTip(t("sensitivity_help"));
    for (const auto& [key, caption] : field_labels) caption->setText(t(key));
    cq_label->setText(t("seq_cq"));
    report_label->setText(t("seq_report"));
    qsl_label->setText(t("seq_qsl"));
    final_label->setText(t("seq_final"));
    free_group->setTitle(t("free_group"));
    a_lab->setText(t("free_a"));
    b_lab->setText(t("free_b"));
    free_lab->setText(t("free_text"));
    free_btn->setText(t("free_send"));
    free_btn->setToolTip(transmitting() ? t("tx_busy") : QString());
    free_de->setToolTip(t("free_de_tip"));
    clear_btn->setText(t("free_clear"));
    autocq_btn->setText(t("autocq"));
    autocq_interval_lab->setText(t("autocq_interval"));
    autocq_count_lab->setText(t("autocq_repeats"));
    autocq_times->setText(t("times"));
    autocq_seconds->setText(t("seconds"));
    auto_sequence->setText(t("auto_sequence"));
    auto_sequence->setToolTip(t("auto_sequence_tip"));
    allow_disconnected->setText(t("allow_disconnected"));
    allow_disconnected->setToolTip(t("disconnected_tip"));
    for (QsoTextButton* button : {cq_btn, report_btn, qsl_btn, final_btn})
        button->setToolTip(t("select_only"));
    sequence_clear->setText(t("free_clear"));
    sequence_stop->setText(t("stop"));
    sequence_send->setText(t("free_send"));

    tone_status->setText(t("tone_native"));

    _show_frequency();
    _update_connection_label();
    _spectrum_title();
    if (!spectrum->notice.isEmpty() && !_spectrum_notice_key.empty())
        _spectrum_notice(_spectrum_notice_key);
    // The first-run window has a language choice of its own.
    for (ManagedWindow* window : _secondary_windows())
        if (window->geometry_key != "first_run") window->set_language(lang);
    _refresh_sequence_buttons();
    _clock_update();
}

void MainWindow::_radio_changed() {
    // A try to connect a silent radio again may take seconds; Disconnect ends it at once.
    connect_btn->setEnabled((!radio_session->busy() || radio_session->retry_running()) &&
                            !transmitting());
    connect_btn->setText(ui::tr(lang, radio_session->radio() ? "disconnect" : "connect"));
    _show_frequency();
    _update_connection_label();
    // The log marks judge each row against the band in use: when that changes, or becomes known
    // or unknown, every row is judged again.
    const std::string band = qso::_band_for_frequency(radio_session->frequency_hz());
    if (band != _marks_band) {
        _marks_band = band;
        _render_decode();
    }
}

void MainWindow::_show_frequency() {
    const std::optional<std::int64_t>& hz = radio_session->frequency_hz();
    if (hz)
        frequency_label->setText(QString::number(static_cast<double>(*hz) / 1e6, 'f', 6) +
                                 QStringLiteral(" MHz"));
    else
        frequency_label->setText(ui::tr(lang, "no_frequency"));
}

void MainWindow::_update_connection_label() {
    const RadioSession& radio = *radio_session;
    // A stand-alone PTT test of the Settings window connects for itself alone.
    const char* key = radio.busy() && !radio.radio() && !radio.testing() ? "connecting"
                      : !radio.radio()                                   ? "disconnected"
                      : radio.not_answering()                            ? "not_answering"
                                                                         : "connected";
    connection_label->setText(ui::tr(lang, key));
    const std::string_view shown(key);
    connection_label->setStyleSheet(
        shown == "connected"       ? QStringLiteral("color:#168038;font-weight:800;")
        : shown == "not_answering" ? QStringLiteral("color:#b34700;font-weight:800;")
                                   : QStringLiteral("color:#666;font-weight:700;"));
}

void MainWindow::_spectrum_notice(const std::string& key) {
    _spectrum_notice_key = key;
    spectrum->set_notice(ui::tr(lang, key));
}

void MainWindow::_spectrum_title() {
    spec_group->setTitle(ui::tr(lang, transmitting() ? "tx_waterfall" : "waterfall"));
}

// ---------------------------------------------------------------------------------------------
// Clock

void MainWindow::_clock_tick() {
    _clock_colon = !_clock_colon;
    _clock_update();
}

void MainWindow::_clock_update() {
    const bool show_jst = shell::config_bool(config, {"display", "show_jst"}, true);
    clock_lbl->setText(
        QString::fromStdString(shell::format_clock(shell::ensure_utc(), show_jst, _clock_colon)));
}

}  // namespace ui
