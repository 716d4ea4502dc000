/*
 * Carries out the staged update across two processes. In the running program, prepare_update
 * copies the chosen package into a new randomly named folder under bak/updates, inspects that copy
 * and writes request.json; launch_updater then starts a copy of the executable with the staging
 * folder, root and its own process id. The helper's helper_main checks those values against
 * request.json, waits for the program to end, takes the installation lock and calls apply_update.
 * apply_update re-inspects the package, extracts and re-verifies the payload, snapshots the
 * installation, swaps EXE, LICENSE and MANIFEST through _atomic_copy, and rolls back on failure
 * while journaling each stage to result.json. The helper then restarts the program with a random
 * token and polls for the receipt that report_startup writes in the new process.
 */
#include "updater/update.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QLockFile>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>

#include "shell/scoped_remove.h"
#include "shell/version.h"
#include "updater/zip_archive.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

// MANIFEST comes last, so the installed manifest changes only after both other files have been
// replaced; rollback walks the replaced members in reverse.
constexpr std::array<std::string_view, 3> SWAPPED = {EXE, LICENSE, MANIFEST};  // in this order
// Lives directly in bak/updates, not in a staging folder, so the restarted program can write it
// without knowing which stage started it; the token inside tells which restart it answers.
constexpr char RECEIPT[] = "restart-ready.json";

// Id128 gives the bare 32 digits without braces or hyphens. This one value serves as staging
// folder names, snapshot suffixes (first 8 digits) and restart tokens, and is_token expects
// exactly this shape.
std::string random_hex() {
    return QUuid::createUuid().toString(QUuid::Id128).toStdString();  // 32 lower-case digits
}

// Names such as MANIFEST are UTF-8 text with "/" between parts; they are converted as a whole and
// appended to root.
fs::path under(const fs::path& root, std::string_view name) {
    return root / path_from_utf8(name);
}

// Absolute, with ".." and "." and a trailing separator gone; links are left alone.
fs::path normal(const fs::path& path) {
    fs::path out = fs::absolute(path).lexically_normal();
    // A trailing separator leaves an empty filename; dropping it makes "C:\inst\" equal to
    // "C:\inst", which the stage.parent_path() comparisons in apply_update and helper_main depend
    // on.
    if (out.has_parent_path() && out.filename().empty()) out = out.parent_path();
    return out;
}

fs::path resolved(const fs::path& path) {
    // weakly_canonical resolves links in the part that exists and keeps the rest lexical, so a
    // staging folder given through a link still matches root/bak/updates.
    return normal(fs::weakly_canonical(fs::absolute(path)));
}

[[noreturn]] void throw_file_error(const char* what, const fs::path& path) {
    // Reports a stream failure with errno as left by the failed operation, so callers see the same
    // exception type as from the std::filesystem calls.
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw_file_error("cannot open file", path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only bad() counts: reaching end of file sets eofbit and failbit, which is the normal end of
    // the read.
    if (in.bad()) throw_file_error("cannot read file", path);
    return text;
}

void write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw_file_error("cannot create file", path);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing before the check flushes the buffer, so a write that fails only on flush is still
    // reported.
    out.close();
    if (!out) throw_file_error("cannot write file", path);
}

// Readers of these files never see half of one: written beside, then renamed over.
void write_file_replacing(const fs::path& path, std::string_view text) {
    fs::path temp = path;
    // "result.json" becomes "result.tmp" in the same folder, so the rename below stays on one
    // volume and replaces the old file in one step.
    temp.replace_extension(".tmp");
    write_file(temp, text);
    fs::rename(temp, path);
}

// Error reports of the helper must not hide the error they report.
void write_report(const fs::path& path, const std::string& text) noexcept {
    // An empty path means no staging folder is known (the arguments were rejected), so nothing is
    // written.
    try {
        if (!path.empty()) write_file(path, text);
    } catch (...) {
    }
}

// A one-line JSON object with ", " and ": " between its members.
std::string one_line(const Manifest& object, bool ascii) {
    std::string out = "{";
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it != object.begin()) out += ", ";
        out += Manifest(it.key()).dump(-1, ' ', ascii, Manifest::error_handler_t::replace);
        out += ": ";
        out += it.value().dump(-1, ' ', ascii, Manifest::error_handler_t::replace);
    }
    return out + "}";
}

void copy_with_times(const fs::path& source, const fs::path& target) {
    fs::create_directories(target.parent_path());
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    // The copy keeps the source's modification time, so snapshots and staged copies show when each
    // file was originally written.
    fs::last_write_time(target, fs::last_write_time(source));
}

// Copies a folder completely, merging into what target already holds; links stay links.
void copy_tree(const fs::path& source, const fs::path& target,
               std::initializer_list<std::string_view> skip = {}) {
    fs::create_directories(target);
    for (const auto& entry : fs::directory_iterator(source)) {
        const auto name = entry.path().filename();
        if (std::find(skip.begin(), skip.end(), path_to_utf8(name)) != skip.end()) continue;
        const auto status = entry.symlink_status();
        if (fs::is_symlink(status)) {
            // copy_symlink refuses an existing name, so whatever the target holds there is removed
            // first.
            fs::remove(target / name);
            fs::copy_symlink(entry.path(), target / name);
        } else if (fs::is_directory(status)) {
            copy_tree(entry.path(), target / name);
        } else if (fs::is_regular_file(status)) {
            copy_with_times(entry.path(), target / name);
        } else {
            // Devices, pipes and sockets stop the whole copy with not_supported.
            throw fs::filesystem_error("cannot copy a special file", entry.path(),
                                       std::make_error_code(std::errc::not_supported));
        }
    }
}

// {"a", "b"} with "; " gives "a; b"; an empty list gives an empty text.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// Takes the three members out of the package into payload/. The package was inspected a
// moment ago, but it lies in a folder anyone with access to the installation can write, so
// what is extracted is held to the inspected manifest again.
void extract_payload(const fs::path& package, const fs::path& payload, const Manifest& manifest) {
    try {
        const ZipReader archive(package);
        for (std::string_view name : SWAPPED) {
            const auto index = archive.find(name);
            if (!index) throw ZipError(std::string(name) + ": missing");
            const fs::path target = under(payload, name);
            fs::create_directories(target.parent_path());
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            if (!out) throw_file_error("cannot create file", target);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            std::string content;
            // Writing and hashing happen in the same blocks, so the hash covers exactly the bytes
            // on disk; read throws when the data is longer or shorter than declared.
            archive.read(*index, [&](std::span<const char> block) {
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
                hash.addData(QByteArrayView(block.data(), static_cast<qsizetype>(block.size())));
                if (name == MANIFEST) content.append(block.data(), block.size());
            });
            out.close();
            if (!out) throw_file_error("cannot write file", target);
            const bool same = name == MANIFEST ? Manifest::parse(content) == manifest
                                               : manifest.at("files").at(std::string(name)) ==
                                                     hash.result().toHex().toStdString();
            if (!same) throw UpdateError(std::string(name) + " のハッシュが一致しません");
        }
    } catch (const ZipError& error) {
        throw UpdateError("更新ZIPを検証できません: " + std::string(error.what()));
    } catch (const nlohmann::json::exception& error) {
        throw UpdateError("更新ZIPを検証できません: " + std::string(error.what()));
    }
}

// The folder name has the form yyyyMMdd_HHmmss_<8 hex>; the random part keeps two snapshots taken
// in the same second apart.
fs::path take_snapshot(const fs::path& root) {
    const fs::path folder = root / "bak" / "update-snapshots";
    fs::create_directories(folder);
    const std::string name =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")).toStdString() +
        "_" + random_hex().substr(0, 8);
    const fs::path snapshot = folder / name;
    // An existing folder is refused rather than merged, so a snapshot never mixes with an older
    // one.
    if (!fs::create_directory(snapshot))
        throw fs::filesystem_error("snapshot folder exists", snapshot,
                                   std::make_error_code(std::errc::file_exists));
    try {
        // All three installed files must exist; a missing one makes copy_file throw and the
        // partial snapshot is removed.
        for (std::string_view file : SWAPPED)
            copy_with_times(under(root, file), under(snapshot, file));
        for (const char* dir : {"config", "log", "bak"}) {
            if (!fs::exists(root / dir)) continue;
            // Staging folders and earlier snapshots are the updater's own, not the operator's.
            if (std::string_view(dir) == "bak")
                copy_tree(root / dir, snapshot / dir, {"updates", "update-snapshots"});
            else
                copy_tree(root / dir, snapshot / dir);
        }
    } catch (...) {
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from replacing the exception being
        // rethrown.
        fs::remove_all(snapshot, ignored);
        throw;
    }
    return snapshot;
}

// Any read or parse failure counts as "not confirmed yet"; the caller keeps polling until its own
// deadline. A receipt left from an earlier restart carries a different token and never confirms
// this one.
bool receipt_confirms(const fs::path& receipt, const std::string& token) {
    try {
        const Manifest data = Manifest::parse(read_file(receipt));
        return data.is_object() && data.contains("token") && data["token"] == token;
    } catch (...) {
        return false;  // not there yet, or caught between writes of an older program
    }
}

// Accepts exactly 32 lower-case hex digits, the shape random_hex produces; anything else in the
// variable is ignored.
bool is_token(const QByteArray& value) {
    return value.size() == 32 && std::all_of(value.begin(), value.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

fs::path prepare_update(const fs::path& zip_path, const fs::path& root,
                        std::string_view current_version) {
    // canonical requires root to exist and resolves links, so request.json records the real
    // installation folder that helper_main compares against.
    const fs::path base = fs::canonical(root);
    _no_links(base, GUARDED_NAMES);
    const fs::path updates = base / "bak" / "updates";
    fs::create_directories(updates);
    // create_directory gives false when the name exists, and that clash is refused instead of
    // reusing another stage.
    const fs::path stage = updates / random_hex();
    if (!fs::create_directory(stage))
        throw fs::filesystem_error("staging folder exists", stage,
                                   std::make_error_code(std::errc::file_exists));
    try {
        const fs::path package = stage / "release.zip";
        // Copied before inspection, so the inspected bytes are the ones the helper later
        // re-inspects and extracts.
        copy_with_times(zip_path, package);
        // From here on only the private copy counts: the selected file may change later.
        inspect_zip(package, current_version, base);
        const Manifest request = {{"root", path_to_utf8(base)},
                                  {"version", std::string(current_version)}};
        write_file(stage / "request.json", one_line(request, true));
    } catch (...) {
        std::error_code ignored;
        // Any failure after the folder exists removes it, so a rejected package leaves no stage
        // behind.
        fs::remove_all(stage, ignored);
        throw;
    }
    return stage;
}

void launch_updater(const fs::path& stage, const fs::path& root, Platform& platform) {
    if (!platform.runs_as_packaged_executable())
        throw UpdateError("Windows EXE版から更新してください");
    // The helper runs from a copy so that the installed executable is free to be replaced.
    const fs::path helper = stage / "MORIVANE-updater.exe";
    // The helper receives the three values after "--apply-update", which helper_main checks in
    // that order, and runs with the staging folder as its working folder.
    copy_with_times(platform.executable_path(), helper);
    platform.start_process(helper,
                           {"--apply-update", path_to_utf8(stage), path_to_utf8(root),
                            std::to_string(platform.current_process_id())},
                           stage, {});
}

void _wait_parent(std::int64_t pid, Platform& platform, std::chrono::milliseconds timeout) {
    switch (platform.wait_for_exit(pid, timeout)) {
        case WaitOutcome::ended:
        // A process that is already gone counts as ended: the program may close before the helper
        // looks.
        case WaitOutcome::no_such_process:
            return;
        case WaitOutcome::failed:
            throw UpdateError("アプリの終了を確認できません");
        case WaitOutcome::timed_out:
            break;
    }
    // Reached from timed_out and from any outcome not listed above.
    throw UpdateError("アプリの終了待ちがタイムアウトしました");
}

void _atomic_copy(const fs::path& source, const fs::path& target, Platform& platform,
                  const HelperTimings& timings) {
    // "<target>.update-tmp" sits beside the target, so the replacement is a rename within one
    // folder.
    fs::path temp = target;
    temp += ".update-tmp";
    const shell::ScopedRemove remove_temp(temp);
    copy_with_times(source, temp);
    // A target that another process holds open (a virus scanner, an indexer, a program that
    // is slow to exit) is usually free again a moment later.
    for (int attempt = 1;; ++attempt) {
        try {
            platform.replace_file(temp, target);
            return;
        } catch (const fs::filesystem_error& error) {
            // Only permission_denied is retried; with the defaults, 50 attempts with 49 pauses of
            // 100 ms give about 4.9 s before the error is rethrown.
            if (error.code() != std::errc::permission_denied || attempt >= timings.replace_attempts)
                throw;
        }
        std::this_thread::sleep_for(timings.replace_pause);
    }
}

fs::path apply_update(const fs::path& stage, const fs::path& root, std::string_view current_version,
                      Platform& platform, const HelperTimings& timings) {
    const fs::path stage_dir = normal(stage);
    const fs::path base = normal(root);
    // The stage must be a direct child of base/bak/updates; normal leaves links unresolved, and
    // _no_links below refuses linked guarded names.
    if (stage_dir.parent_path() != base / "bak" / "updates")
        throw UpdateError("更新作業場所が不正です");
    _no_links(base, GUARDED_NAMES);
    // Inspected again in the helper, because the staging folder lies inside the installation and
    // could have changed since prepare_update.
    const Manifest manifest = inspect_zip(stage_dir / "release.zip", current_version, base);

    if (!fs::is_regular_file(under(base, MANIFEST)) || !fs::is_regular_file(under(base, EXE)))
        throw UpdateError("更新先にMORIVANE配布ファイルがありません");
    const Manifest installed = Manifest::parse(read_file(under(base, MANIFEST)));
    // Refuses when the installation now holds another product or version than the one the program
    // reported when it started the helper.
    if (!installed.is_object() || !installed.contains("product") ||
        installed["product"] != PRODUCT || !installed.contains("version") ||
        installed["version"] != std::string(current_version))
        throw UpdateError("更新先のバージョンが変わっています");

    const fs::path payload = stage_dir / "payload";
    extract_payload(stage_dir / "release.zip", payload, manifest);

    // Taken only after the payload is verified, so a bad package leaves no snapshot.
    const fs::path snapshot = take_snapshot(base);
    const auto journal = [&](const char* status, const std::string& detail) {
        const Manifest record = {{"status", status},
                                 {"backup", path_to_utf8(snapshot)},
                                 {"version", manifest.at("version")},
                                 {"detail", detail}};
        write_file_replacing(stage_dir / "result.json", one_line(record, false));
    };
    journal("backed_up", "");

    // A name is added only after its copy succeeded, so the member whose copy threw is not
    // restored.
    std::vector<std::string_view> replaced;
    try {
        for (std::string_view name : SWAPPED) {
            _atomic_copy(under(payload, name), under(base, name), platform, timings);
            replaced.push_back(name);
        }
        journal("succeeded", "");
        return snapshot;
    } catch (const std::exception& error) {
        const std::string cause = error.what();
        std::vector<std::string> failures;
        for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
            try {
                // Restores from the snapshot in reverse order; each failure is collected rather
                // than thrown, so every replaced member is tried.
                _atomic_copy(under(snapshot, *it), under(base, *it), platform, timings);
            } catch (const std::exception& restore_error) {
                failures.push_back(std::string(*it) + ": " + restore_error.what());
            }
        }
        const std::string restore_failures = join(failures, "; ");
        try {
            // The journal reports rolled_back or rollback_failed; a journal that cannot be written
            // does not hide the update error thrown below.
            journal(failures.empty() ? "rolled_back" : "rollback_failed",
                    cause + "; " + restore_failures);
        } catch (...) {
            // The message below says everything the journal would.
        }
        throw UpdateError(
            "更新失敗。バックアップ: " + path_to_utf8(snapshot) + " / " + cause +
            (failures.empty() ? " / 旧版に復元済み" : " / 復元失敗: " + restore_failures));
    }
}

// args are the staging folder, the root and the parent's process id. Errors up to and including
// apply_update give 1 and a report in the stage; restart trouble after a successful swap gives 2.
int helper_main(const std::vector<std::string>& args, Platform& platform,
                const HelperTimings& timings) {
    fs::path stage;
    fs::path root;
    fs::path snapshot;
    std::optional<std::string> error;
    {
        std::optional<QLockFile> lock;
        try {
            if (args.size() != 3) throw UpdateError("更新先が一致しません");
            stage = resolved(path_from_utf8(args[0]));
            root = resolved(path_from_utf8(args[1]));
            std::int64_t pid = 0;
            const auto& pid_text = args[2];
            const auto parsed =
                std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
            // from_chars must consume the whole text, so "", "12x" and out-of-range values are
            // refused.
            if (pid_text.empty() || parsed.ec != std::errc() ||
                parsed.ptr != pid_text.data() + pid_text.size())
                throw UpdateError("アプリの終了を確認できません");

            const Manifest request = Manifest::parse(read_file(stage / "request.json"));
            // request.json must name the same root as the command line, and the stage must lie
            // directly under that root's bak/updates.
            if (!request.is_object() || !request.contains("root") || !request["root"].is_string() ||
                !request.contains("version") || !request["version"].is_string() ||
                normal(path_from_utf8(request["root"].get<std::string>())) != root ||
                stage.parent_path() != root / "bak" / "updates")
                throw UpdateError("更新先が一致しません");

            _wait_parent(pid, platform, timings.parent_wait);

            const auto lock_path =
                QString::fromStdString(path_to_utf8(root / "config" / "morivane.lock"));
            // The lock lives inside this block, so it is released when the block ends, before the
            // program is restarted.
            lock.emplace(lock_path);
            // With a stale time of 0, an old lock file is not taken over because of its age.
            lock->setStaleLockTime(0);
            if (!lock->tryLock(static_cast<int>(timings.lock_wait.count())))
                throw UpdateError("別のMORIVANEが実行中です");

            snapshot =
                apply_update(stage, root, request["version"].get<std::string>(), platform, timings);
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        // The restarted program takes the lock itself, so it is released before the restart.
    }
    if (error) {
        // When the arguments were refused before stage was set, the error is only shown.
        write_report(stage.empty() ? fs::path() : stage / "helper-error.txt", *error);
        platform.show_error(HELPER_TITLE, *error);
        return 1;
    }

    const fs::path program = under(root, EXE);
    try {
        const std::string token = random_hex();
        platform.restore_default_dll_search_order();
        // The program starts in root with the token in its environment; report_startup in the new
        // process writes it back in the receipt.
        const auto child =
            platform.start_process(program, {}, root, {{RESTART_TOKEN_VARIABLE, token}});
        const fs::path receipt = root / "bak" / "updates" / RECEIPT;
        // With the defaults, 45 s in 100 ms steps gives roughly 450 looks at the receipt.
        const auto deadline = std::chrono::steady_clock::now() + timings.receipt_wait;
        for (;;) {
            if (receipt_confirms(receipt, token)) return 0;
            if (!child->running()) {
                // It may have written the receipt and ended since the look above.
                if (receipt_confirms(receipt, token)) return 0;
                throw UpdateError("再起動したアプリが画面表示前に終了しました");
            }
            if (std::chrono::steady_clock::now() >= deadline)
                throw UpdateError("再起動画面を確認できませんでした");
            std::this_thread::sleep_for(timings.receipt_poll);
        }
    } catch (const std::exception& failure) {
        const std::string message = "更新は完了しましたが再起動を確認できません。\n" +
                                    path_to_utf8(program) + " を起動してください。\n" +
                                    "バックアップ: " + path_to_utf8(snapshot) + "\n" +
                                    failure.what();
        write_report(stage / "restart-error.txt", message);
        platform.show_error(HELPER_TITLE, message);
        return 2;
    }
}

// Does nothing unless the variable holds a token of the helper's shape, so normal starts write no
// receipt.
void report_startup(const fs::path& root) noexcept {
    try {
        const QByteArray value = qgetenv(RESTART_TOKEN_VARIABLE);
        // Removed whatever it holds, so that nothing this program starts inherits it.
        qunsetenv(RESTART_TOKEN_VARIABLE);
        if (!is_token(value)) return;
        const fs::path folder = root / "bak" / "updates";
        fs::create_directories(folder);
        const Manifest receipt = {{"token", value.toStdString()},
                                  {"version", shell::VERSION},
                                  {"pid", QCoreApplication::applicationPid()}};
        const fs::path target = folder / RECEIPT;
        fs::path temp = target;
        temp.replace_extension(".tmp");
        // The receipt is written beside its final name and renamed over it, so the helper never
        // parses half a file.
        write_file(temp, one_line(receipt, false));
        // On Windows the helper's read of an older receipt can hold it open for a moment.
        for (int attempt = 1;; ++attempt) {
            std::error_code code;
            fs::rename(temp, target, code);
            if (!code) return;
            // Up to 50 renames, 100 ms apart, while the helper's read holds the old receipt; any
            // other error stops at once.
            if (code != std::errc::permission_denied || attempt >= 50) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::error_code ignored;
        // The leftover temp file is removed; the helper then times out and reports the restart as
        // unconfirmed.
        fs::remove(temp, ignored);
    } catch (...) {
        // The waiting helper tells the operator that the restart was not confirmed.
    }
}

}  // namespace updater
