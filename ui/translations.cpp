/*
 * Keeps every interface text as an English and a Japanese version under one key, and hands out the
 * version for a language code. STRINGS is a compile-time table that lookup scans in order; tr,
 * tr_utf8 and tr_box all build on lookup, and a static_assert rejects any build in which a key
 * appears twice. with_path and with_width_hz fill the {path} and {width:.0f} placeholders of a
 * text that has already been translated, so a caller translates first and fills in second.
 * translation_keys lists the keys in table order.
 */
#include "ui/translations.h"

#include "shell/number_text.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace ui {

namespace {

// One row of the table. All three views point at string literals, which live for the whole run, so
// a view that lookup returns for a found key never dangles.
struct Entry {
    // The name callers pass to tr; it is matched byte for byte, so case and spelling must agree
    // exactly.
    std::string_view key;
    // English text; it may hold placeholders in braces such as {path}, {seconds} or {call}. The
    // functions in this file fill only {path} and {width:.0f}; every other placeholder is left
    // untouched here.
    std::string_view en;
    // Japanese text as UTF-8 bytes in a narrow literal; tr decodes it with fromUtf8, so the source
    // must be compiled with UTF-8 as the narrow execution character set or these texts come out
    // garbled. It needs the same placeholders as the English text, because the fill-in functions
    // replace by name, not by position: a Japanese text that lacked {path} would never receive the
    // path.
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
    {"connected", "Connected", "接続済み"},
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
    {"mark_to_me", "calls me", "自局宛て"},
    {"mark_cq", "CQ", "CQ"},
    {"mark_never", "not in the log", "未交信"},
    {"mark_other_band", "worked on another band", "他バンドで交信済み"},
    {"mark_this_band", "worked on this band", "このバンドで交信済み"},
    {"mark_band_unknown", "worked (band not known)", "交信済み（バンド不明）"},
    {"alert_on_radio", "The alert sound was not played: the computer's default output is Audio OUT to the radio.", "通知音を鳴らしませんでした: PCの既定の出力がリグへのAudio OUTです。"},
    {"alert_failed", "The alert sound could not be played", "通知音を鳴らせませんでした"},
    {"pskr_collector_invalid", "the collector address is not host:port", "送信先アドレスがホスト:ポートの形ではありません"},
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
    {"alert_sound", "Sound when a station calls me", "自局宛ての受信で音を鳴らす"},
    {"alert_sound_note", "A short chime on the computer's default output, never on Audio OUT to the radio.", "PCの既定の出力で短い音を鳴らします。リグへのAudio OUTには出しません。"},
    {"utc_always", "The UTC clock is always shown.", "UTC時計は常時表示されます。"},
    {"window_note", "Window positions and sizes are saved automatically.", "ウィンドウ位置とサイズは自動保存されます。"},
    {"backup_title", "Log backup", "ログバックアップ"},
    {"backup_desc", "morivane.adi is backed up on exit and the latest 10 generations are retained.", "終了時に morivane.adi をバックアップし、最新10世代を保持します。"},
    {"backup_exit", "Back up on exit", "終了時にバックアップ"},
    {"backup_every", "Back up every N logged QSOs", "QSO件数ごとにバックアップ"},
    {"backup_now", "Back up now", "いますぐバックアップ"},
    {"log_path", "Log file", "ログファイル"},
    {"adif_registered", "Write the registered ADIF mode PSK with submode TBSK", "ADIFの登録済みモード PSK（サブモード TBSK）で記録する"},
    {"adif_registered_note", "For log services that refuse modes outside the ADIF list. Off: MODE is TBSK, as in earlier logs.", "ADIFの一覧にないモードを受け付けないログサービス向けです。オフ: これまでどおり MODE を TBSK と記録します。"},
    // Settings window: station locator and network page
    {"network_page", "Network", "ネットワーク"},
    {"grid", "Grid locator", "グリッドロケーター"},
    {"grid_example", "e.g. PM95vq", "例: PM95vq"},
    {"grid_dropped", "The grid locator in config.json is not a locator and is not used", "config.jsonのグリッドロケーターが正しくないため使用しません"},
    {"grid_note", "4 or 6 characters, such as PM95 or PM95vq. Written to the log and sent to loggers and PSK Reporter.", "PM95 や PM95vq のような4文字または6文字。ログに記録し、ロガーとPSK Reporterへ送ります。"},
    {"grid_invalid", "The grid locator must be 4 or 6 characters, such as PM95 or PM95vq.", "グリッドロケーターは PM95 や PM95vq のような4文字または6文字で入力してください。"},
    {"udp_title", "Loggers and maps (UDP)", "ロガー・地図ソフト（UDP）"},
    {"udp_enabled", "Send UDP messages to loggers and maps", "ロガー・地図ソフトへUDPメッセージを送る"},
    {"udp_address", "UDP server (host:port)", "UDPサーバー（ホスト:ポート）"},
    {"udp_multicast", "The address is a multicast group (TTL 1)", "アドレスはマルチキャストグループ（TTL 1）"},
    {"udp_accept", "Accept control messages from listeners", "受信側からの制御メッセージを受け付ける"},
    {"udp_accept_note", "Only from the address above. A reply selects the station and never transmits; Halt Tx stops like Stop; highlights colour rows; Clear empties the decode list.", "上のアドレスからのみ受け付けます。応答は相手局を選ぶだけで送信はしません。送信停止は停止ボタンと同じ、ハイライトは行に色を付け、クリアはデコード一覧を空にします。"},
    {"mode_text", "Mode text", "モード名"},
    {"mode_text_note", "The mode name loggers receive; each logger maps it through its own table.", "ロガーへ伝えるモード名です。ロガーごとの対応表で変換されます。"},
    {"psk_title", "PSK Reporter", "PSK Reporter"},
    {"psk_enabled", "Report received stations to PSK Reporter", "受信した局をPSK Reporterへ報告する"},
    {"psk_needs", "Needs your callsign and grid locator on the Station page.", "自局ページのコールサインとグリッドロケーターが必要です。"},
    {"psk_collector", "Collector (host:port)", "収集サーバー（ホスト:ポート）"},
    {"udp_address_invalid", "The UDP server must be host:port, such as 127.0.0.1:2237.", "UDPサーバーは 127.0.0.1:2237 のように ホスト:ポート で入力してください。"},
    {"udp_multicast_invalid", "A multicast group address is needed, such as 239.255.0.1:2237.", "239.255.0.1:2237 のようなマルチキャストグループのアドレスを入力してください。"},
    {"mode_text_required", "Enter the mode text, such as TBSK.", "TBSK のようなモード名を入力してください。"},
    {"psk_collector_invalid", "The collector must be host:port, such as report.pskreporter.info:4739.", "収集サーバーは report.pskreporter.info:4739 のように ホスト:ポート で入力してください。"},
    {"udp_problem", "UDP messages", "UDPメッセージ"},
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
    {"about_third_body", "The modem is MORIVANE's own implementation of the TBSK on-air format\ndevised by nyatla's TBSKmodem (MIT License); no TBSKmodem code is included.", "nyatla氏のTBSKmodem（MITライセンス）のTBSK方式を独自に実装したモデムです。\nTBSKmodemのコードは含まれていません。"},
    {"github", "TBSKmodem GitHub", "TBSKmodem GitHub"},
    {"license", "License", "License"},
    // Refusals that name what is really in the way
    {"already_logged", "This QSO is already logged.", "この交信はログに記録済みです。"},
    {"radio_wait", "Wait for the radio operation to finish.", "無線機の操作が終わるまでお待ちください。"},
    // Texts once shown only in Japanese (radio layer, PTT tests, start-up), and the operator's new controls
    {"radio_not_connected", "Disconnected", "未接続"},
    {"radio_connected", "Connected", "接続"},
    {"radio_no_port", "No COM port found", "COMポートが見つかりません"},
    {"radio_civ_aborted", "Connection cancelled / timed out (try choosing the COM port and speed by hand)", "接続を中止しました／タイムアウト（COMと速度の手動指定もお試しください）"},
    {"radio_civ_no_reply", "No CI-V reply from the radio", "CI-V応答を確認できませんでした"},
    {"radio_yaesu_connected", "Connected (experimental)", "接続（試験用）"},
    {"radio_yaesu_aborted", "CAT connection cancelled / timed out. Choose the COM port and speed by hand.", "CAT接続を中止しました／タイムアウト。COMと速度を手動指定してください。"},
    {"radio_yaesu_no_reply", "No CAT reply from the selected model. Check the Enhanced COM port, CAT speed and stop bits.", "選択機種のCAT応答を確認できませんでした。Enhanced COM・CAT速度・ストップビットを確認してください。"},
    {"radio_select_radio", "Select a radio.", "無線機を選択してください。"},
    {"radio_address_not_hex", "Enter the CI-V address in hexadecimal.", "CI-Vアドレスは16進数で入力してください。"},
    {"radio_address_range", "The CI-V address must be 01 to DF.", "CI-Vアドレスは01〜DFで指定してください。"},
    {"radio_yaesu_ptt", "The Yaesu models (experimental) key PTT by CAT only.", "Yaesu試験対応はCATによるPTTを選んでください。"},
    {"radio_stopbits", "Stop bits are 1 or 2.", "ストップビットは1または2です。"},
    {"radio_baud_number", "Enter the speed as a number: ", "通信速度は数値で指定してください: "},
    {"radio_hamlib_no_reply", "Hamlib could not reach the radio: ", "Hamlib経由で無線機に接続できませんでした: "},
    {"radio_hamlib_aborted", "Hamlib connection cancelled / timed out (try choosing the port and speed by hand)", "Hamlib接続を中止しました／タイムアウト（ポートと速度の手動指定もお試しください）"},
    {"radio_hamlib_model", "Select a Hamlib model.", "Hamlibの機種を選択してください。"},
    {"radio_hamlib_ptt", "With Hamlib, key PTT by CAT, RTS or DTR (NET rigctl: CAT only).", "HamlibのPTTはCAT・RTS・DTRから選んでください（NET rigctlはCAT）。"},
    {"hamlib_search", "Search models", "機種を検索"},
    {"hamlib_address", "rigctld (host:port)", "rigctld（ホスト:ポート）"},
    {"feature_unavailable", "This radio does not offer it", "この無線機にはありません"},
    {"radio_filter_default", "Default", "初期値"},
    {"radio_change_failed", "Could not change {name}", "{name} の変更に失敗しました"},
    {"radio_frequency_failed", "Could not set the frequency", "周波数を設定できませんでした"},
    {"radio_ptt_on_failed", "PTT ON failed", "PTT ON に失敗しました"},
    {"radio_ptt_off_failed", "PTT OFF failed", "PTT OFF に失敗しました"},
    {"radio_ptt_confirmed", "PTT ON/OFF confirmed", "PTT ON/OFF 確認完了"},
    {"radio_test_failed", "Connection test failed: ", "接続テスト失敗: "},
    {"ptt_test_ok", "PTT test succeeded (0.5 s)", "PTTテスト成功（0.5秒）"},
    {"ptt_test_failed", "PTT on/off could not be confirmed", "PTTのON/OFF確認に失敗しました"},
    {"ptt_checking", "Checking PTT…", "PTT確認中…"},
    {"already_running", "MORIVANE is already running; its window has been brought to the front.", "MORIVANEはすでに起動しています。起動済みの画面を表示しました。"},
    {"already_running_box", "MORIVANE is already running from this folder.", "MORIVANEはすでに起動しています。"},
    {"lock_stale_box", "MORIVANE's lock file may be stale. When MORIVANE is not running, remove this file and start MORIVANE again.", "MORIVANEのロックファイルが残っている可能性があります。MORIVANEが起動していないときは、このファイルを削除してから起動してください。"},
    {"settings_reconnect", "The connection settings changed: reconnecting the rig with them…", "接続設定が変わったため、新しい設定で無線機に再接続しています…"},
    {"free_size", "{bytes} / 512 bytes · {seconds} s on air", "{bytes} / 512 バイト · 送信 {seconds} 秒"},
    {"free_empty", "Type the text to send first.", "送信する文を入力してください。"},
    {"free_de_tip", "Puts \"<his call> DE <own call>\" (or \"DE <own call>\" without a QSO target) in front of the text, so that the other station sees who sent it.", "文の先頭に「相手CALL DE 自局CALL」（交信対象がないときは「DE 自局CALL」）を付け、受信側で送信元がわかるようにします。"},
    {"folder_open_failed", "No file manager could be opened. The folder is: {path}", "ファイルマネージャーを開けませんでした。フォルダー: {path}"},
    {"log_date", "Date (UTC)", "日付 (UTC)"},
    {"log_time", "Time (UTC)", "時刻 (UTC)"},
    {"log_band", "Band", "バンド"},
    {"log_frequency", "MHz", "MHz"},
    {"log_mode", "Mode", "モード"},
    {"log_table", "Table", "一覧"},
    {"log_raw", "ADIF text", "ADIF原文"},
    // On-air safety: the transmit watchdog, key-off refusals, listen before talk, a silent radio.
    {"tx_cut_title", "Transmission cut", "送信を打ち切りました"},
    {"tx_cut", "The transmitter was released after {seconds} s: Audio OUT did not finish the burst in time (the sound device stopped taking audio or the transmission did not stop). PTT was switched off.", "Audio OUTがバーストを時間内に送り終えなかったため（音声デバイスが音声を受け取らなくなったか、送信が止まりませんでした）、{seconds}秒で送信を打ち切り、PTTをOFFにしました。"},
    {"tx_cut_status", "Transmission cut by the transmit watchdog; PTT released.", "送信監視により送信を打ち切り、PTTをOFFにしました。"},
    {"tx_cut_unconfirmed", "The transmission was cut after {seconds} s: Audio OUT did not finish the burst in time (the sound device stopped taking audio or the transmission did not stop). PTT OFF was sent, but the radio did not confirm it: switch the radio to receive on the radio itself now.", "Audio OUTがバーストを時間内に送り終えなかったため（音声デバイスが音声を受け取らなくなったか、送信が止まりませんでした）、{seconds}秒で送信を打ち切りました。PTT OFFを送りましたが、無線機が確認しませんでした。直ちに無線機本体で受信に切り替えてください。"},
    {"tx_cut_status_unconfirmed", "Transmission cut by the transmit watchdog; PTT OFF could not be confirmed: switch the radio to receive.", "送信監視により送信を打ち切りましたが、PTT OFFを確認できませんでした。無線機を受信に切り替えてください。"},
    {"ptt_release_failed_title", "PTT may still be on", "PTTがONのままの可能性があります"},
    {"ptt_release_failed", "The radio did not confirm PTT OFF, even after retrying. It may still be transmitting: switch it to receive on the radio itself now.", "再試行しても無線機がPTT OFFを確認しませんでした。送信が続いている可能性があります。直ちに無線機本体で受信に切り替えてください。"},
    {"tx_confirm_busy_channel", "A station is transmitting: send anyway?", "他局が送信中です。それでも送信しますか？"},
    {"autocq_waiting_rx", "AutoCQ: a station is transmitting. The next CQ waits until it ends.", "AutoCQ: 他局が送信中です。次のCQは送信終了まで待ちます。"},
    {"not_answering", "Not answering", "応答なし"},
    {"radio_not_answering", "The radio is not answering. Check its power and cable.", "無線機が応答しません。電源とケーブルを確認してください。"},
    {"tx_radio_not_answering", "Radio error: the radio is not answering, so it cannot be keyed.", "無線機エラー: 無線機が応答しないため送信できません。"},
    // Settings window: the transmit waveform
    {"compatible_waveform", "Compatible waveform (unshaped)", "互換波形（整形なし）"},
    {"sequence_repeats", "Repeats of an unanswered step", "応答がないステップの再送回数"},
    {"untouched_limit", "Automatic TX stops after (minutes untouched)", "無操作で自動送信を止めるまで（分）"},
    {"automatic_note", "Auto sequence sends the next step itself once a station answers, and repeats a step that gets no answer this many times before giving the contact up. AutoCQ and Auto sequence stop when the main window has not been touched for the given minutes.", "自動シーケンスは相手局の応答を受けると次のステップを自動で送り、応答がないステップはこの回数まで再送してから交信を打ち切ります。メインウィンドウを指定の分数操作しないと、AutoCQと自動シーケンスは止まります。"},
    {"log_without_asking", "Log the contact without asking", "確認せずに交信を記録する"},
    {"auto_sequence", "Auto sequence", "自動シーケンス"},
    {"auto_sequence_tip", "Once a station answers, each next step is sent automatically when the channel is clear. An unanswered step is repeated, then the contact is given up.", "相手局が応答すると、チャンネルが空いたときに次のステップを自動で送ります。応答がないステップは再送し、それでもなければ交信を打ち切ります。"},
    {"sequence_waiting_rx", "Auto sequence: a station is transmitting. The next step waits until it ends.", "自動シーケンス: 他局が送信中です。終わってから次のステップを送ります。"},
    {"sequence_given_up", "No answer from {call}: the contact was given up.", "{call} から応答がないため、交信を打ち切りました。"},
    {"sequence_given_up_autocq", "No answer from {call}: the contact was given up, and AutoCQ calls again.", "{call} から応答がないため交信を打ち切り、AutoCQを再開しました。"},
    {"auto_tx_untouched", "Automatic TX stopped: the window was not touched for {minutes} minutes.", "{minutes} 分間操作がなかったため、自動送信を止めました。"},
    {"record", "Record", "記録"},
    {"worked_before_today", "Worked before today on {band} at {time} UTC", "本日 {time} UTC に {band} で交信済みです"},
    {"waveform_note", "By default the phase reversals are shaped: they pass smoothly through zero, so the signal occupies under 500 Hz instead of about 1.4 kHz, and every TBSK receiver still decodes it. Tick this only for a station that needs the format's exact samples.", "標準では位相反転を整形し、なめらかにゼロを通過させます。占有帯域は約1.4 kHzから500 Hz未満になり、どのTBSK受信機でも復調できます。形式どおりのサンプルが必要な局と運用するときだけチェックしてください。"},
    // The radio that stops answering, and the tries to connect it again
    {"radio_silent_daemon", "rigctld at {address} does not answer.", "rigctld（{address}）が応答しません。"},
    {"radio_silent_port", "The radio on {port} does not answer. Check its power and cable.", "{port} の無線機が応答しません。電源とケーブルを確認してください。"},
    {"radio_retry_in", " Trying again in {seconds} s.", " {seconds} 秒後に再接続します。"},
    {"radio_filter_kept", "The radio did not take the {asked} filter: it is at {held}.", "無線機は {asked} のフィルターを受け付けませんでした。現在は {held} です。"},
    {"radio_connect_at_start", "Connecting the radio, as it was connected when MORIVANE closed.", "前回の終了時に接続していたため、無線機に接続します。"},
};
// clang-format on

constexpr bool keys_unique() {
    // Compares every pair exactly once, i against each later j: n entries take n(n-1)/2
    // comparisons, so 10 entries would take 45. The compiler does this work, because the function
    // is constexpr and is called inside a static_assert.
    for (std::size_t i = 0; i < std::size(STRINGS); ++i)
        for (std::size_t j = i + 1; j < std::size(STRINGS); ++j)
            if (STRINGS[i].key == STRINGS[j].key) return false;
    // Reached only when no two keys compared equal; an empty table returns true here at once.
    return true;
}
// A repeated key fails the build itself, before any text can be looked up. The message names no
// key, so the offending pair must be found by searching the table.
static_assert(keys_unique(), "a key given twice would hide its second text");

// The view stays valid as long as `key` does: an unknown key is handed back as it came.
std::string_view lookup(std::string_view lang, std::string_view key) {
    // A linear scan from the first entry; find_if stops at the first key that matches. Each call
    // costs up to one comparison per entry and nothing is cached, so a text asked for inside a
    // loop is searched for again on every pass.
    const auto* entry = std::find_if(std::begin(STRINGS), std::end(STRINGS),
                                     [key](const Entry& e) { return e.key == key; });
    // An unknown key comes back unchanged in either language, so a missing translation shows its
    // key on screen, as tr("en", "no_such") gives "no_such", rather than an empty string or a
    // failure.
    if (entry == std::end(STRINGS)) return key;
    // Japanese is the program's home language, so it also serves every unknown code.
    return lang == "en" ? entry->en : entry->ja;
}

}  // namespace

// The text for lang as a QString. It is built from the view at once, so it holds its own copy and
// outlives a temporary key, even when that key is what lookup handed back.
QString tr(std::string_view lang, std::string_view key) {
    const std::string_view text = lookup(lang, key);
    // The length is passed explicitly because a string_view need not end in a NUL: a key that is a
    // slice of a longer string is returned and converted as exactly its own bytes. qsizetype is
    // the length type that fromUtf8 takes.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The same text as UTF-8 bytes in a std::string, for code that works with std::string rather than
// QString.
std::string tr_utf8(std::string_view lang, std::string_view key) {
    // Copies the bytes, so the result stays valid after the key it was asked with is gone, which
    // matters when an unknown key is echoed back.
    return std::string(lookup(lang, key));
}

// Replaces every occurrence of {path} with path and returns the changed copy; text comes by value,
// so the caller's string is left as it is. A text without the placeholder comes back unchanged.
// For example, with_path(tr("en", "capture_saved"), p) gives "RX input saved: " followed by p.
QString with_path(QString text, const QString& path) {
    return text.replace(QStringLiteral("{path}"), path);
}

// Fills {width:.0f}, the placeholder that both bandwidth texts carry in both languages, with the
// width rounded to whole hertz. The placeholder is matched as a literal string, format suffix and
// all: a text that wrote only {width} would keep its placeholder.
QString with_width_hz(QString text, double width_hz) {
    // Nearest whole hertz, an exact half to even.
    return text.replace(QStringLiteral("{width:.0f}"),
                        QString::fromStdString(shell::fixed_text(width_hz, 0)));
}

// A text for a message box: English alone when lang is "en", otherwise the Japanese text with the
// English one on the next line, so any code other than "en" shows both. For "radio_wait" in
// Japanese, that is the Japanese sentence, a newline, then "Wait for the radio operation to
// finish."
QString tr_box(std::string_view lang, std::string_view key) {
    if (lang == "en") return tr("en", key);
    // An unknown key shows up twice, once on each line, since both lookups hand it back. The
    // Japanese half is always asked for as "ja" and the English half as "en", whatever code was
    // given.
    return tr("ja", key) + QLatin1Char('\n') + tr("en", key);
}

// Every key in table order, the first entry first. The views point into the table's literals, so
// the vector may be kept for the whole run.
std::vector<std::string_view> translation_keys() {
    std::vector<std::string_view> keys;
    // Reserving the table's size first means the pushes below never reallocate.
    keys.reserve(std::size(STRINGS));
    // Duplicates cannot appear here, since the static_assert above already rejects them.
    for (const auto& entry : STRINGS) keys.push_back(entry.key);
    return keys;
}

}  // namespace ui
