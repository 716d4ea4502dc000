// The decode list as the operator meets it: rows whose text holds characters a text document
// breaks lines at, the double-click that must find the clicked row, and the reasons of receive
// failures in the status bar; and the spectrum notice after a transmission without Audio IN.
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>

#include "tests/support/qt_app.h"
#include "tests/support/window_fixture.h"
#include "ui/spectrum_widget.h"

namespace {

using testsupport::wait_until;
using Json = shell::ConfigTree;

class DecodeView : public testsupport::WindowFixture {
protected:
    void open_receiving() {
        ASSERT_TRUE(cable_ready()) << "the audio cable did not start";
        open({{"callsign", "JA1ZZZ"}, {"language", "en"}, {"rig", {{"audio_in", CABLE_IN}}}});
        ASSERT_TRUE(window->_rx_active);
    }
    void receive(const std::string& text, const std::string& call, int kind = 2) {
        modem::ReceivedFrame frame;
        frame.af_hz = 1500;
        frame.snr_db = 1.0;
        frame.call = call;
        frame.text = text;
        frame.kind = kind;
        frame.seq = ++_seq;
        frame.source = kind == 0 ? "raw" : "mrv1";
        emit window->rx_frame(frame, window->_rx_generation);
        QCoreApplication::processEvents();
    }
    // Double-clicks the text block that shows `shown` (its first block).
    void double_click(const QString& shown) {
        for (QTextBlock b =
                 testsupport::part<ui::DecodeView>(window, "decode")->document()->begin();
             b.isValid(); b = b.next())
            if (b.text().contains(shown)) {
                const QPoint at = testsupport::part<ui::DecodeView>(window, "decode")
                                      ->cursorRect(QTextCursor(b))
                                      .center() +
                                  QPoint(20, 0);
                QTest::mouseDClick(testsupport::part<ui::DecodeView>(window, "decode")->viewport(),
                                   Qt::LeftButton, {}, at);
                return;
            }
        ADD_FAILURE() << "no line shows " << shown.toStdString();
    }
    int _seq = 0;
};

// Every character that Qt's text document, an editor or the list would take as a line break
// stays on its row, and a double-click below such a row still selects the row clicked.
TEST_F(DecodeView, BreakingCharactersStayOnTheirRowAndTheClickFindsItsRow) {
    open_receiving();
    window->show();
    const char* breakers[] = {"\xEF\xB7\x90", "\xEF\xB7\x91", "\xE2\x80\xA8", "\xE2\x80\xA9", "\n",
                              "\r",           "\xC2\x85",     "\x0B",         "\x0C"};
    for (const char* breaker : breakers)
        receive(std::string("CQ CQ DE JA2AAA") + breaker + "X K", "JA2AAA");
    receive("CQ CQ DE JR3BBB JR3BBB K", "JR3BBB");
    ASSERT_EQ(window->_rows.size(), std::size(breakers) + 1);
    EXPECT_EQ(testsupport::part<ui::DecodeView>(window, "decode")->document()->blockCount(),
              static_cast<int>(window->_rows.size()));
    EXPECT_EQ(
        testsupport::part<ui::DecodeView>(window, "decode")->toPlainText().count(QLatin1Char('\n')),
        static_cast<qsizetype>(window->_rows.size()) - 1);

    double_click(QStringLiteral("CQ CQ DE JR3BBB"));
    EXPECT_EQ(window->session.his_call, "JR3BBB");
    EXPECT_EQ(status(), QStringLiteral("QSO target: JR3BBB"));
    double_click(QStringLiteral("JA2AAA"));
    EXPECT_EQ(window->session.his_call, "JA2AAA");
}

TEST_F(DecodeView, ADecoderFailureIsShownWithItsReasonOnce) {
    open_receiving();
    const int generation = window->_rx_generation;
    emit window->rx_decoder_error(QStringLiteral("tone has no energy"), generation);
    QCoreApplication::processEvents();
    EXPECT_EQ(status(), QStringLiteral("TBSK RX: receive error: tone has no energy"));
    window->show_status(QStringLiteral("something else"), 5000);
    emit window->rx_decoder_error(QStringLiteral("tone has no energy"), generation);  // again
    emit window->rx_decoder_error(QStringLiteral("late"), generation - 1);  // a replaced run
    QCoreApplication::processEvents();
    EXPECT_EQ(status(), QStringLiteral("something else"));
    emit window->rx_decoder_error(QStringLiteral("out of memory"), generation);  // another one
    QCoreApplication::processEvents();
    EXPECT_EQ(status(), QStringLiteral("TBSK RX: receive error: out of memory"));
}

// "UNSET" stored for Audio IN is the same as nothing stored: after a transmission the spectrum
// asks for a device instead of reporting a capture failure.
TEST_F(DecodeView, AfterATransmissionWithoutAudioInTheNoticeAsksForOne) {
    for (const char* stored : {"UNSET", ""}) {
        SCOPED_TRACE(std::string("audio_in \"") + stored + "\"");
        window.reset();
        open({{"language", "en"},
              {"rig", {{"audio_in", stored}}},
              {"tx", {{"allow_disconnected", true}}}});
        EXPECT_EQ(testsupport::part<QLabel>(window, "rx_diag_label")->text(),
                  QStringLiteral("TBSK RX: Audio IN not set"));
        ASSERT_TRUE(window->tx("TEST", tx::FrameKind::free, true));
        ASSERT_TRUE(wait_until([&] { return !window->transmitting(); }, 20000));
        EXPECT_EQ(testsupport::part<ui::SpectrumWidget>(window, "spectrum")->notice,
                  QStringLiteral("Select Audio IN in Settings"));
        EXPECT_FALSE(status().contains(QStringLiteral("capture failed"))) << status().toStdString();
    }
}

}  // namespace
