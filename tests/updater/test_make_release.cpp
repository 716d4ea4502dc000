// The release tool as a release maker uses it: build a package from a folder, then inspect it
// the way the program will.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <string>

#include "tests/updater/package_fixture.h"
#include "updater/release.h"

namespace {

namespace fs = std::filesystem;

// One run of the tool: its exit code, and its standard output and error with their line ends made
// LF.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The tool's output with its line ends as the tests write them (a Windows program's text
// output ends its lines with CR LF).
std::string lines_of(QByteArray output) {
    // Without this, every expected text ending in "\n" would fail against output ending in "\r\n".
    output.replace("\r\n", "\n");
    return output.toStdString();
}

// Starts the tool at the path MAKE_RELEASE and waits up to 60 000 ms; a run that has not finished
// by then fails the test, naming its arguments, yet still returns whatever it read.
ToolRun make_release(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(MAKE_RELEASE), arguments);
    EXPECT_TRUE(process.waitForFinished(60000)) << arguments.join(' ').toStdString();
    return {process.exitCode(), lines_of(process.readAllStandardOutput()),
            lines_of(process.readAllStandardError())};
}

// Paths go to the tool as QStrings built from path.string().
QString q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// One folder goes through the whole cycle: build, then three inspections that differ only in the
// running version and in whether an installed folder is given.
TEST(MakeRelease, BuildsAPackageThatInspectionAccepts) {
    QTemporaryDir dir;
    const fs::path base(dir.path().toStdString());
    const fs::path folder = base / "release";
    fixture::write_file(folder / updater::EXE, "MZ program of 0.16");
    fixture::write_file(folder / updater::LICENSE, "licence\n");
    // The installed program has the very bytes packed, so the third inspection finds the package
    // identical to what is installed.
    fixture::write_file(base / "installed" / updater::EXE, "MZ program of 0.16");

    const ToolRun build = make_release({"build", q(folder), "0.16", q(base / "out.zip")});
    ASSERT_EQ(build.status, 0) << build.err;
    // The build writes the manifest into the release folder itself, and the copy packed must equal
    // it byte for byte.
    const auto manifest = updater::Manifest::parse(fixture::read_file(folder / updater::MANIFEST));
    EXPECT_EQ(manifest["version"], "0.16");
    EXPECT_EQ(manifest["files"][updater::EXE], fixture::sha256("MZ program of 0.16"));

    const updater::ZipReader archive(base / "out.zip");
    // The program, the licence and the manifest, and nothing else.
    ASSERT_EQ(archive.entries().size(), 3u);
    EXPECT_EQ(archive.read_all(*archive.find(updater::MANIFEST)),
              fixture::read_file(folder / updater::MANIFEST));

    // Running 0.15, the newer package is accepted and its version is printed.
    const ToolRun accepted = make_release({"inspect", q(base / "out.zip"), "--version", "0.15"});
    EXPECT_EQ(accepted.status, 0) << accepted.err;
    EXPECT_EQ(accepted.out, "0.16\n");

    // Running 0.17, the package at 0.16 is older, so inspection refuses with exit 1.
    const ToolRun downgrade = make_release({"inspect", q(base / "out.zip"), "--version", "0.17"});
    EXPECT_EQ(downgrade.status, 1);
    EXPECT_EQ(downgrade.err, "旧版への更新はできません\n");

    // Same version with an identical installed program: refused, exit 1.
    const ToolRun same = make_release({"inspect", q(base / "out.zip"), "--version", "0.16",
                                       "--installed", q(base / "installed")});
    EXPECT_EQ(same.status, 1);
    EXPECT_EQ(same.err, "現在と同じ内容のZIPです\n");
}

TEST(MakeRelease, RefusesBadInput) {
    QTemporaryDir dir;
    const fs::path base(dir.path().toStdString());
    fixture::write_file(base / "release" / updater::EXE, "MZ");
    // No licence: nothing to pack.
    const ToolRun missing =
        make_release({"build", q(base / "release"), "0.16", q(base / "out.zip")});
    EXPECT_EQ(missing.status, 1);
    // A refused build leaves no partial archive behind.
    EXPECT_FALSE(fs::exists(base / "out.zip"));

    // A version with a letter suffix is refused before anything is packed.
    const ToolRun version =
        make_release({"build", q(base / "release"), "0.16a", q(base / "out.zip")});
    EXPECT_EQ(version.status, 1);
    EXPECT_EQ(version.err, "バージョン形式が不正です\n");

    // Command-line misuse (inspect without --version, an unknown command) exits with 2, apart from
    // 1 for refused input.
    EXPECT_EQ(make_release({"inspect", q(base / "out.zip")}).status, 2);
    EXPECT_EQ(make_release({"pack"}).status, 2);
}

TEST(MakeRelease, HelpGoesToStandardOutput) {
    // Both spellings of the option must behave alike.
    for (const char* option : {"--help", "-h"}) {
        const ToolRun help = make_release({QString::fromLatin1(option)});
        EXPECT_EQ(help.status, 0) << option;
        EXPECT_TRUE(help.out.starts_with("usage: make-release build FOLDER VERSION OUT.zip\n"))
            << help.out;
        // Help is normal output: nothing may go to standard error.
        EXPECT_TRUE(help.err.empty()) << help.err;
    }
}

// A folder whose program is not a Windows one would give a package that every inspection
// refuses: no package is made.
TEST(MakeRelease, BuildRefusesAProgramOfTheWrongKind) {
    // Three programs not starting with "MZ": an ELF header, the single byte "M", and an empty
    // file. The literal is split because "\x7fE" would be read as one hex escape, since E is a hex
    // digit.
    for (const std::string& program : {std::string("\x7f"
                                                   "ELF\x02\x01\x01"),
                                       std::string("M"), std::string()}) {
        QTemporaryDir dir;
        const fs::path base(dir.path().toStdString());
        fixture::write_file(base / "release" / updater::EXE, program);
        fixture::write_file(base / "release" / updater::LICENSE, "licence\n");
        const ToolRun build =
            make_release({"build", q(base / "release"), "0.16", q(base / "out.zip")});
        EXPECT_EQ(build.status, 1);
        EXPECT_EQ(build.err, "Windows EXEではありません: " +
                                 (base / "release" / updater::EXE).string() + "\n");
        EXPECT_FALSE(fs::exists(base / "out.zip"));
        // The refusal comes before the manifest is written into the folder.
        EXPECT_FALSE(fs::exists(base / "release" / updater::MANIFEST));
    }
}

// What the inspection says about a manifest that is not one: a sentence, with where the JSON
// goes wrong, never the JSON library's own message.
TEST(MakeRelease, DamagedManifestIsToldInASentence) {
    const struct {
        const char* name;
        std::string manifest;
        std::string says;
    } cases[] = {
        {"empty", "", "the manifest is empty"},
        {"blank", " \n", "the manifest is empty"},
        {"cut short", "{\n  \"product\": \"MORIVANE\",\n",
         "the manifest is not valid JSON (line 3, column 1)"},
        {"not JSON", "product=MORIVANE", "the manifest is not valid JSON (line 1, column 1)"},
        {"no version",
         R"({"product": "MORIVANE", "format": 1, "platform": "windows", "config_schema": 1})",
         "the manifest has no \"version\""},
        {"no product", "{}", "the manifest has no \"product\""},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const fs::path base(dir.path().toStdString());
        // A valid package at 0.16 whose manifest alone is replaced, so each refusal comes from the
        // manifest.
        auto package = fixture::release("0.16");
        package.find(updater::MANIFEST)->data = c.manifest;
        package.write(base / "bad.zip");
        const ToolRun run = make_release({"inspect", q(base / "bad.zip"), "--version", "0.15"});
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.err, "更新ZIPを検証できません: " + c.says + "\n") << c.name;
        // The JSON library's own exception text must never reach the user.
        EXPECT_EQ(run.err.find("json.exception"), std::string::npos) << c.name;
    }
}

}  // namespace
