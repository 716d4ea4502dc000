/*
 * Holds every user-facing text in a compile-time table of rows, each with a key, an English text
 * and a Japanese text, and hands the texts out by key. tr and tr_utf8 both go through lookup,
 * which scans the table for the key and picks the English text for "en" and the Japanese one for
 * any other language code. An unknown key comes back as itself, so a missing row shows its key on
 * screen instead of failing. A compile-time check rejects a table with a repeated key. After
 * translation, with_path and with_width_hz fill the {path} and {width:.0f} placeholders that some
 * texts carry.
 */
#include "shell/translations.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace shell {

namespace {

// One row of the table: all three members are views into string literals, so they live for the
// whole run and lookup can hand them out without copying.
struct Entry {
    // The key the rest of the program passes to tr; it is compared byte for byte, so case and
    // spelling must match exactly.
    std::string_view key;
    // Returned only when the language code is exactly "en"; it may carry a placeholder such as
    // {path} that one of the with_ helpers fills afterwards.
    std::string_view en;
    // Returned for every language code other than "en"; tr decodes it as UTF-8, so the bytes must
    // be UTF-8.
    std::string_view ja;
};

// clang-format off
constexpr Entry STRINGS[] = {
    // Menus and window titles
    {"file", "File", "ファイル"},
    {"settings", "Settings", "設定"},
    {"language", "Language", "言語"},
    {"help", "Help", "ヘルプ"},
    {"open_log", "Open log", "ログを開く"},
    {"open_log_folder", "Open log folder", "ログフォルダーを開く"},
    {"log_view", "Log viewer", "ログ一覧"},
    {"record_qso", "Record QSO…", "QSOを記録…"},
    {"capture_rx", "Record RX input for 10 seconds…", "RX入力を10秒録音…"},
    {"exit", "Exit", "終了"},
    {"settings_open", "Open settings", "設定を開く"},
    {"operating_note", "Operating note", "運用上の注意"},
    {"reset_windows", "Reset window size and position", "ウィンドウサイズ・位置をリセット"},
    {"update_menu", "Upgrade MORIVANE", "MORIVANEのバージョンアップ"},
    {"about", "About MORIVANE", "MORIVANEについて"},
    {"settings_title", "MORIVANE Settings", "MORIVANE 設定"},
    {"first_title", "MORIVANE First-run setup", "MORIVANE 初回設定"},
    {"log_window", "MORIVANE Log viewer", "MORIVANE ログ一覧"},
    {"warning_title", "Operating note", "運用上の注意"},
    {"qso_log_title", "Confirm QSO log", "QSO記録の確認"},
    // Main window: radio bar and status line
    {"connect", "Connect", "接続"},
    {"disconnect", "Disconnect", "切断"},
    {"connected", "Connected", "接続中"},
    {"disconnected", "Disconnected", "未接続"},
    {"connecting", "Connecting…", "接続中…"},
    {"control", "Control", "コントロール"},
    {"no_frequency", "Frequency ---", "周波数 ---"},
    {"tone_native", "TBSK narrow TX 62.5bps", "TBSK 狭帯域 TX 62.5bps"},
    {"mock_notice", "Ver0.12: Offline decode verified with a Web recording. Verify live Windows RX.", "Ver0.12: Web版の実音声を使った復調試験を実施。Windowsのライブ受信を確認してください。"},
    // Receive display and decode list
    {"waterfall", "RX Spectrum / Waterfall", "RX Spectrum / Waterfall"},
    {"tx_waterfall", "TX Spectrum / Waterfall", "TX Spectrum / Waterfall"},
    {"squelch", "SQ", "SQ"},
    {"squelch_help", "SQ opens when the RX level reaches this threshold. The spectrum remains visible.", "RX音量がこの値以上のときSQを開きます。スペクトラムは常時表示します。"},
    {"rx_level", "RX level", "RX音量"},
    {"sensitivity", "Sensitivity", "感度"},
    {"sensitivity_help", "Spectrum/waterfall display sensitivity; move right to reveal weaker audio.", "スペクトラム・ウォーターフォールの表示感度。右へ動かすと弱い信号が見えやすくなります。"},
    {"sq_open", "SQ open", "SQ 開"},
    {"sq_closed", "SQ closed", "SQ 閉"},
    {"reset_rx", "Reset", "リセット"},
    {"decode", "Decode", "デコード"},
    {"decode_hint", "Double-click a received CQ/message row to enter the QSO sequence.", "受信したCQ等の行をダブルクリックするとQSOシーケンスへ入ります。"},
    {"select_audio_in", "Select Audio IN in Settings", "Audio INを設定してください"},
    {"rx_audio_error", "Audio IN capture failed", "Audio INの受信に失敗しました"},
    {"rx_diag_idle", "TBSK RX: Audio IN not set", "TBSK RX: Audio IN未設定"},
    {"rx_diag_listening", "TBSK RX: listening", "TBSK RX: 受信待機中"},
    {"rx_diag_searching", "TBSK RX: searching", "TBSK RX: 候補を探索中"},
    {"rx_diag_candidate", "TBSK RX: signal candidate", "TBSK RX: 信号候補を検出"},
    {"rx_diag_rejected", "TBSK RX: demod/validation failed", "TBSK RX: 復調・内容検証に失敗"},
    {"rx_diag_decoded", "TBSK RX: decoded", "TBSK RX: デコード成功"},
    {"rx_diag_error", "TBSK RX: receive error", "TBSK RX: 受信エラー"},
    {"capture_no_input", "Select Audio IN first.", "Audio INを設定してください。"},
    {"capture_started", "Recording RX input. Transmit from the Web app now.", "RX入力を録音中です。Web版から送信してください。"},
    {"capture_saved", "RX input saved: {path}", "RX入力を保存しました: {path}"},
    {"capture_failed", "Could not save RX input.", "RX入力の保存に失敗しました。"},
    {"selected", "QSO target", "交信対象"},
    {"unknown_sender", "The frame has no identifiable sender callsign.", "送信元CALLを識別できないフレームです。"},
    // Contact panel and AutoCQ
    {"sequence_group", "QSO Sequence / AutoCQ", "交信シーケンス / AutoCQ"},
    {"his_call", "His call", "相手CALL"},
    {"rx_af", "RX AF", "RX AF"},
    {"current_snr", "Current S/N", "現在 S/N"},
    {"sent_report", "Report sent", "送信Report"},
    {"rcvd_report", "Report rcvd", "受信Report"},
    {"seq_cq", "1  CQ", "1  CQ"},
    {"seq_report", "2  REPORT", "2  REPORT"},
    {"seq_qsl", "3  QSL", "3  QSL"},
    {"seq_final", "4  FINAL", "4  FINAL"},
    {"select_only", "Selects this step. Press the Send button below to transmit.", "この手順を選択します。送信は下の『送信』ボタンで行います。"},
    {"free_a", "[A] Free text", "[A] 自由文"},
    {"free_b", "[B] Free text", "[B] 自由文"},
    {"stop", "Stop", "ストップ"},
    {"free_send", "Send", "送信"},
    {"free_clear", "Clear", "クリア"},
    {"autocq", "AutoCQ", "AutoCQ"},
    {"autocq_interval", "Wait after TX", "送信終了後の待機"},
    {"autocq_repeats", "Repeat count", "繰り返し回数"},
    {"times", "times", "回"},
    {"seconds", "sec", "秒"},
    {"autocq_started", "AutoCQ started.", "AutoCQを開始しました。"},
    {"autocq_stopped", "AutoCQ stopped.", "AutoCQを停止しました。"},
    {"autocq_reply", "AutoCQ stopped after a valid reply addressed to your callsign was decoded.", "自局宛て応答を受信したためAutoCQを停止しました。"},
    {"allow_disconnected", "Allow TX while disconnected", "未接続でも送信可"},
    {"disconnected_tip", "Send audio to Audio OUT without keying a connected radio.", "無線機のPTTを使わず、Audio OUTへ送信音声を出します。"},
    // Free text and transmission
    {"free_group", "Free-text TX", "自由文送信"},
    {"free_text", "FREE TX", "FREE TX"},
    {"tx_preview", "TX Message", "送信内容"},
    {"no_target", "Select a QSO target first.", "交信対象を選択してください。"},
    {"tx_busy", "Operation in progress. Please wait.", "操作中です。終了を待ってください。"},
    {"tx_need_connection", "Connect the rig or enable 'Allow TX while disconnected'.", "無線機へ接続するか『未接続でも送信可』を有効にしてください。"},
    {"tx_too_long", "TX text must be at most 512 UTF-8 bytes.", "送信文はUTF-8で512バイト以内にしてください。"},
    {"tx_starting", "Transmitting TBSK audio…", "TBSK音声を送信中…"},
    {"tx_complete", "TBSK transmission to Audio OUT completed.", "Audio OUTへのTBSK送信が完了しました。"},
    {"tx_stopped", "Transmission stopped.", "送信を停止しました。"},
    {"tx_audio_bandwidth", "99% audio bandwidth {width:.0f} Hz (measure RF separately)", "送信音99%帯域幅 {width:.0f} Hz（RFは別途実測）"},
    {"tx_audio_bandwidth_error", "99% audio bandwidth {width:.0f} Hz exceeds the 1.5 kHz design target. TX cancelled.", "送信音99%帯域幅 {width:.0f} Hzが設計目標1.5 kHzを超えました。送信を中止しました。"},
    // Logging
    {"log_written", "QSO logged to morivane.adi.", "QSOを morivane.adi へ記録しました。"},
    {"qso_log_note", "Review the station, UTC time and reports, then press Record to append to ADIF. If the final frame was lost, open this from the File menu.", "相手局・時刻・レポートを確認し、『記録』を押すとADIFへ追記します。終局フレームを失った場合はファイルメニューから開けます。"},
    {"refresh", "Refresh", "再読込"},
    {"open_folder", "Open folder", "フォルダーを開く"},
    {"close", "Close", "閉じる"},
    // Settings window
    {"station_page", "Station", "自局"},
    {"rig_page", "Rig", "無線機"},
    {"audio_page", "Audio", "Audio"},
    {"tbsk_page", "TBSK", "TBSK"},
    {"display_page", "Display", "表示"},
    {"log_page", "Log", "ログ"},
    {"callsign", "Callsign", "コールサイン"},
    {"maker", "Maker", "メーカー"},
    {"model", "Model", "機種"},
    {"com", "COM port", "COMポート"},
    {"audio_in", "Audio IN", "Audio IN"},
    {"audio_out", "Audio OUT", "Audio OUT"},
    {"connection_test", "Connection test", "接続テスト"},
    {"ptt_test", "PTT test", "PTTテスト"},
    {"connecting_shared", "Connecting the rig. Settings and the main window share this connection.", "無線機に接続しています。接続状態はメイン画面と共通です。"},
    {"ptt_shared", "Testing PTT through the shared rig connection.", "メイン画面と共通の接続でPTTをテストしています。"},
    {"test_wait", "Wait for the rig test to finish.", "接続・PTTテストの終了を待ってください。"},
    {"callsign_required", "Enter your callsign.", "コールサインを入力してください。"},
    {"save", "Save", "保存"},
    {"saved", "Saved", "保存しました"},
    {"audio_note", "Audio IN drives the spectrum and level meter and is checked for valid TBSK bursts. Duplicate driver entries are grouped. Use Check Monitor to verify output.", "選択したAudio INからスペクトラムと音量を表示し、受信バーストのTBSKフレームを検証します。同名の候補は優先するドライバーでまとめます。Audio OUTはチェックモニターで確認してください。"},
    {"check_monitor", "Check Monitor (Audio OUT)", "チェックモニター（Audio OUT 音出し）"},
    {"monitor_playing", "Playing Audio OUT test tone…", "Audio OUT確認音を再生中…"},
    {"monitor_done", "Audio OUT test tone played.", "Audio OUTへ確認音を再生しました。"},
    {"monitor_stopped", "Test tone stopped.", "確認音を停止しました。"},
    {"audio_error", "Audio output error", "Audio送出エラー"},
    {"tone_format", "TX format", "送信形式"},
    {"tone_native_detail", "Narrow Sin tone · 48 kHz / 768 ticks / 62.5 bps · fixed TX center 1500 Hz", "狭帯域Sinトーン · 48 kHz / 768 ticks / 62.5 bps · TX中心 1500 Hz"},
    {"tone_note", "Only the narrow Sin tone can transmit. Web and former XPskSin formats are receive-only. Before each transmission the 99% occupied audio bandwidth is measured; transmission is stopped if it exceeds 1.5 kHz. Audio measurement does not certify RF occupied bandwidth. Measure your radio into a dummy load and verify RF remains below 3 kHz. Plain Web UTF-8 is displayed as [TBSK RAW] only.", "送信は狭帯域Sinトーンのみ。Web版および旧XPskSin形式は受信専用です。各送信の音声99%電力帯域幅を計算し、1.5 kHz超なら送信を中止します。これは送信音の検査であり、無線機のRF占有帯域幅を保証しません。実機のRF出力をダミーロードで測定し、3 kHz未満を確認してください。Web版の素のUTF-8は[TBSK RAW]として表示のみ行います。"},
    {"show_jst", "Show JST clock", "JST時計を表示する"},
    {"utc_always", "The UTC clock is always shown.", "UTC時計は常時表示されます。"},
    {"window_note", "Window positions and sizes are saved automatically.", "ウィンドウ位置とサイズは自動保存されます。"},
    {"backup_title", "Log backup", "ログバックアップ"},
    {"backup_desc", "morivane.adi is backed up on exit and the latest 10 generations are retained.", "終了時に morivane.adi をバックアップし、最新10世代を保持します。"},
    {"backup_exit", "Back up on exit", "終了時にバックアップ"},
    {"backup_every", "Back up every N logged QSOs", "QSO件数ごとにバックアップ"},
    {"backup_now", "Back up now", "いますぐバックアップ"},
    {"log_path", "Log file", "ログファイル"},
    // Control window
    {"set_frequency", "Set", "設定"},
    {"step", "STEP", "STEP"},
    {"control_wait", "Connect a radio to tune its frequency.", "無線機へ接続すると周波数を操作できます。"},
    {"preview_notice", "TBSK RX decoding runs when Audio IN is selected.", "Audio INを設定するとTBSK受信デコードが動作します。"},
    // First-run, operating-note and About windows
    {"language_select", "Language / 言語", "Language / 言語"},
    {"first_callsign", "Your callsign", "自局コールサイン"},
    {"continue", "Continue", "続ける"},
    {"confirm", "I understand", "確認しました"},
    {"warning", "MORIVANE is software for data communication using TBSK.\n\nOperate only on frequencies and with emission types permitted by your license and applicable amateur band plan, and use frequencies where data communication is allowed.", "MORIVANEは、TBSKによるデータ通信を行うソフトウェアです。\n\n運用の際は、免許された電波型式・周波数の使用区別および最新のアマチュアバンドプランを確認し、データ通信が可能な周波数でお楽しみください。"},
    {"about_tagline", "TBSK Digital Communication Software for Amateur Radio", "TBSK Digital Communication Software for Amateur Radio"},
    {"about_intro_heading", "About MORIVANE", "MORIVANEについて"},
    {"about_intro_body", "MORIVANE is software for enjoying TBSK data communication over amateur radio using TBSKmodem. It is designed to bring reception, guided QSO sequences, free-text communication and QSO logging together in one interface.", "TBSKmodemを使って、アマチュア無線でTBSKによるデータ通信を楽しむためのソフトウェアです。受信・交信シーケンス・自由文通信・QSOログを、ひとつの画面で扱えることを目指しています。"},
    {"about_project_heading", "Project / Author", "Project / Author"},
    {"about_third_heading", "TBSK modem engine", "TBSKモデムエンジン"},
    {"about_third_body", "TBSK modem engine: TBSKmodem by nyatla\nLicensed under the MIT License", "TBSK modem engine: TBSKmodem by nyatla\nLicensed under the MIT License"},
    {"github", "TBSKmodem GitHub", "TBSKmodem GitHub"},
    {"license", "License", "License"},
    // Settings window: the transmit waveform
    {"compatible_waveform", "Compatible waveform (unshaped)", "互換波形（整形なし）"},
    {"waveform_note", "By default the phase reversals are shaped: they pass smoothly through zero, so the signal occupies under 500 Hz instead of about 1.4 kHz, and every TBSK receiver still decodes it. Tick this only for a station that needs the format's exact samples.", "標準では位相反転を整形し、なめらかにゼロを通過させます。占有帯域は約1.4 kHzから500 Hz未満になり、どのTBSK受信機でも復調できます。形式どおりのサンプルが必要な局と運用するときだけチェックしてください。"},
};
// clang-format on

constexpr bool keys_unique() {
    // Compares each pair once with i < j, so n rows cost n(n-1)/2 comparisons; since this runs in
    // the compiler, a longer table costs build time only, never run time.
    for (std::size_t i = 0; i < std::size(STRINGS); ++i)
        for (std::size_t j = i + 1; j < std::size(STRINGS); ++j)
            if (STRINGS[i].key == STRINGS[j].key) return false;
    // Reached only when no two rows share a key; a table of a single row has no pair to compare
    // and passes.
    return true;
}
// Both STRINGS and keys_unique are constexpr, so the compiler evaluates the whole check and a
// repeated key stops the build instead of reaching a running program.
static_assert(keys_unique(), "a key given twice would hide its second text");

// The view stays valid as long as `key` does: an unknown key is handed back as it came.
std::string_view lookup(std::string_view lang, std::string_view key) {
    // Linear scan in table order, in which the first row with a matching key wins; its cost grows
    // with the table and is paid on every call to tr or tr_utf8.
    const auto* entry = std::find_if(std::begin(STRINGS), std::end(STRINGS),
                                     [key](const Entry& e) { return e.key == key; });
    // A missing key is returned unchanged: lookup("en", "no_such_key") gives "no_such_key". The
    // view then points into the caller's key, not into the table.
    if (entry == std::end(STRINGS)) return key;
    // Japanese is the program's home language, so it also serves every unknown code.
    return lang == "en" ? entry->en : entry->ja;
}

}  // namespace

// Turns the chosen text into a QString that owns its characters, so the caller's key may be
// destroyed right after the call even when lookup returned a view into it.
QString tr(std::string_view lang, std::string_view key) {
    const std::string_view text = lookup(lang, key);
    // The length is passed explicitly because a string_view into the caller's key need not end in
    // a terminating zero.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Gives the same text as tr, as UTF-8 bytes in a std::string for code that does not work with
// QString.
std::string tr_utf8(std::string_view lang, std::string_view key) {
    // Copies the view, so the result stays valid even when lookup handed back the caller's own key
    // for an unknown entry.
    return std::string(lookup(lang, key));
}

// Fills the {path} placeholder after translation: with_path(tr("en", "capture_saved"), "rx.wav")
// gives "RX input saved: rx.wav".
QString with_path(QString text, const QString& path) {
    // QString::replace changes every occurrence and works on the by-value copy, so the caller's
    // text is untouched; a text without {path} comes back as it was.
    return text.replace(QStringLiteral("{path}"), path);
}

QString with_width_hz(QString text, double width_hz) {
    // Nearest whole hertz; %.0f rounds the exact binary value, an exact half to even.
    char digits[64];
    // With no digits after the point, %.0f writes no decimal separator, so the locale the process
    // runs under cannot change the digits written here.
    std::snprintf(digits, sizeof digits, "%.0f", width_hz);
    // The placeholder must match the text exactly, braces and format spec included. Latin-1
    // decoding is enough because snprintf wrote only ASCII characters.
    return text.replace(QStringLiteral("{width:.0f}"), QString::fromLatin1(digits));
}

// Lists every key in table order. The views point into the static table, so they stay valid for
// the whole run.
std::vector<std::string_view> translation_keys() {
    std::vector<std::string_view> keys;
    // Reserving the table's size up front means the vector never reallocates while it is filled.
    keys.reserve(std::size(STRINGS));
    for (const auto& entry : STRINGS) keys.push_back(entry.key);
    return keys;
}

}  // namespace shell
