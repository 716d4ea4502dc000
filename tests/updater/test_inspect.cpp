// Release package inspection on real ZIP files: every refusal with its text, the limits at and
// one past their edge, and the reader's own trouble (damage, bombs, not a ZIP).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/updater/package_fixture.h"
#include "updater/release.h"

namespace {

namespace fs = std::filesystem;
using fixture::Package;
using fixture::ZipBytes;
using updater::Manifest;

// Rows that expect this prefix are matched only on the prefix plus some further text, because the
// detail after the colon comes from the ZIP or JSON reader and varies from case to case.
constexpr char UNVERIFIABLE[] = "更新ZIPを検証できません: ";
// Contents of the installed executable, written in SetUp. The "same version, same executable" row
// copies it into the package so that both executables match.
constexpr char INSTALLED_EXE[] = "MZ old program";

// Declared ahead so that Inspection::written can take a row before the table itself is defined
// further down.
struct Case;  // one row of the table below

class Inspection : public ::testing::Test {
protected:
    // ASSERT_TRUE in SetUp stops the test when the temporary folder cannot be made, since base and
    // installed are both derived from it.
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        base = fs::path(_dir.path().toStdString());
        installed = base / "installed";
        // Every test starts with an installed executable, so same-version comparisons have
        // something to compare with unless outcome is told to leave the installation out.
        fixture::write_file(installed / updater::EXE, INSTALLED_EXE);
    }

    // The refusal text, or "accepted <version>".
    std::string outcome(const fs::path& package, const std::string& running = "0.15",
                        bool with_installed = true) {
        // Both outcomes become one string so that a table row compares a single value. Only
        // UpdateError is caught, so a filesystem_error passes through and fails the test.
        try {
            const Manifest manifest = updater::inspect_zip(
                package, running,
                with_installed ? std::optional<fs::path>(installed) : std::nullopt);
            return "accepted " + manifest.at("version").get<std::string>();
        } catch (const updater::UpdateError& error) {
            return error.what();
        }
    }

    // With the default name, each row overwrites the same release.zip in base. Rows run one after
    // another, so the previous row's file is simply replaced.
    fs::path write(const Package& package, const std::string& name = "release.zip") {
        const fs::path path = base / name;
        package.write(path);
        return path;
    }
    // Defined after CASES, because it reads the table's row type.
    fs::path written(const Case& c);  // the case's package as a file

    fs::path base;
    fs::path installed;

private:
    // QTemporaryDir deletes its folder when the fixture is destroyed, so nothing a test writes
    // outlives it.
    QTemporaryDir _dir;
};

// Declared sizes of all members but one folder entry, whose declared size then fills the sum up.
std::uint32_t declared_sum(const Package& package) {
    // The sum is accumulated in 64 bits and then cut down to the 32-bit width that
    // set_declared_size takes. The bak/ folder entry has empty data, so it adds nothing to the
    // sum.
    std::uint64_t sum = 0;
    for (const auto& member : package.members) sum += member.data.size();
    return static_cast<std::uint32_t>(sum);
}

// One table row. edit changes a fresh release Package before it is written. patch, when set, then
// changes the written ZIP bytes for things a Package cannot express, such as declared sizes, flag
// bits or damage.
struct Case {
    const char* name;
    std::function<void(Package&)> edit;
    std::string expected;  // "accepted <version>", a refusal, or the unverifiable prefix
    // The default 0.16 is newer than the running 0.15 that outcome passes, so a row with no edit
    // is accepted.
    std::string version = "0.16";
    std::function<void(ZipBytes&, const Package&)> patch = nullptr;
};

// Adds count one-byte files named x0, x1 and so on, none of them in the release set. Per the case
// names the release holds three members, so 3 + 61 = 64 passes the count and is refused as
// unexpected, while 3 + 62 = 65 is over the limit.
void add_files(Package& package, int count) {
    for (int i = 0; i < count; ++i) {
        std::string name = "x";
        name += std::to_string(i);
        package.members.push_back({name, "x"});
    }
}

// Refusal texts are compared whole with EXPECT_EQ, so any change to the inspector's wording must
// be copied here.
const std::string LINK_OR_CRYPT = "リンク／暗号化ZIPは使用できません";
const std::string DANGEROUS = "危険なZIPパスです";
const std::string DUPLICATE_NAME = "ZIP内に重複パスがあります";
const std::string UNEXPECTED = "配布ZIPに想定外のファイルがあります";
const std::string MISSING = "MORIVANE配布ZIPのファイルが不足しています";
const std::string NOT_WINDOWS = "MORIVANE Windows配布ZIPではありません";
const std::string WRONG_FILES = "更新対象ファイルが不正です";
const std::string OVER_LIMIT = "更新ZIPの展開サイズ／件数が上限を超えています";
const std::string BAD_VERSION = "バージョン形式が不正です";

// Every row is rebuilt from fixture::release, so no edit leaks into the next row. Several groups
// also pin the order of the checks, for example duplicates before unexpected names, and the
// signature before the digest.
const Case CASES[] = {
    {"newer version", [](Package&) {}, "accepted 0.16"},
    {"decimal fraction 0.2 is newer than 0.15", [](Package&) {}, "accepted 0.2", "0.2"},
    {"0.150 equals 0.15 and the executable differs", [](Package&) {}, "accepted 0.150", "0.150"},
    {"older version", [](Package&) {}, "旧版への更新はできません", "0.14"},
    {"same version, same executable",
     [](Package& p) {
         // rehash makes the manifest digest match the new data, so the refusal comes from the
         // same-content check and not from a hash mismatch.
         p.find(updater::EXE)->data = INSTALLED_EXE;
         p.rehash();
     },
     "現在と同じ内容のZIPです", "0.15"},
    {"folder entries are allowed",
     [](Package& p) {
         // Folder entries carry empty data and the folder flag. These four names are the folders a
         // release may contain.
         for (const char* dir : {"bak/", "log/", "config/", "licenses/"})
             p.members.push_back({dir, "", true});
     },
     "accepted 0.16"},
    {"regular Unix file modes are fine",
     [](Package& p) { p.find(updater::LICENSE)->unix_mode = 0100644; }, "accepted 0.16"},

    // Entry count and sizes.
    {"64 entries pass the count", [](Package& p) { add_files(p, 61); }, UNEXPECTED},
    {"65 entries", [](Package& p) { add_files(p, 62); }, OVER_LIMIT},
    {"sizes sum to exactly the limit",
     [](Package& p) {
         // The bak/ folder entry exists only to carry a declared size. If the other members hold S
         // bytes, the patch declares MAX_BYTES - S for it, so the declared total lands exactly on
         // MAX_BYTES.
         p.members.push_back({"bak/", "", true});
     },
     "accepted 0.16", "0.16",
     [](ZipBytes& zip, const Package& p) {
         zip.set_declared_size("bak/", std::uint32_t(updater::MAX_BYTES) - declared_sum(p));
     }},
    {"sizes sum to one byte over",
     [](Package& p) {
         p.members.push_back({"bak/", "", true});
     },
     OVER_LIMIT, "0.16",
     [](ZipBytes& zip, const Package& p) {
         // The same total plus one byte, which is the first size the limit refuses.
         zip.set_declared_size("bak/", std::uint32_t(updater::MAX_BYTES) - declared_sum(p) + 1);
     }},

    // Names.
    {"backslash",
     [](Package& p) {
         // The rest of the name matches a real licence path, yet the backslash alone makes it
         // dangerous.
         p.members.push_back({"licenses\\TBSKmodem_LICENSE.txt", "x"});
     },
     DANGEROUS},
    {"drive letter",
     [](Package& p) {
         p.members.push_back({"C:/x", "x"});
     },
     DANGEROUS},
    {"parent folder",
     [](Package& p) {
         p.members.push_back({"../x", "x"});
     },
     DANGEROUS},
    {"current folder part",
     [](Package& p) {
         p.members.push_back({"a/./b", "x"});
     },
     DANGEROUS},
    {"empty part",
     [](Package& p) {
         p.members.push_back({"a//b", "x"});
     },
     DANGEROUS},
    {"absolute",
     [](Package& p) {
         p.members.push_back({"/etc/x", "x"});
     },
     DANGEROUS},
    {"trailing full stop",
     [](Package& p) {
         // A trailing dot or space in any part of the path is refused, including a folder part
         // such as "log " in the next row.
         p.members.push_back({"x.", "x"});
     },
     DANGEROUS},
    {"trailing space",
     [](Package& p) {
         p.members.push_back({"log /x", "x"});
     },
     DANGEROUS},
    {"device name folder",
     [](Package& p) {
         // A device name stays dangerous with an extension and in folder position.
         p.members.push_back({"aux.dat/y", "x"});
     },
     DANGEROUS},
    {"device name any case",
     [](Package& p) {
         p.members.push_back({"Nul", "x"});
     },
     DANGEROUS},
    {"numbered device",
     [](Package& p) {
         p.members.push_back({"config/lpt9.log", "x"});
     },
     DANGEROUS},
    {"only a slash",
     [](Package& p) {
         // A folder entry made of only a slash, which leaves an empty name.
         p.members.push_back({"/", "", true});
     },
     DANGEROUS},
    {"device-like but longer",
     [](Package& p) {
         // The name begins like the device CON but is longer, so it passes the name check and is
         // refused only by the member-set check.
         p.members.push_back({"console", "x"});
     },
     UNEXPECTED},

    // Duplicates, found before anything is called unexpected.
    {"executable in other case",
     [](Package& p) {
         // Names are compared without regard to case, so morivane.EXE clashes with the executable
         // and is reported as a duplicate rather than as unexpected.
         p.members.push_back({"morivane.EXE", "MZ"});
     },
     DUPLICATE_NAME},
    {"folder in other case",
     [](Package& p) {
         p.members.push_back({"config/", "", true});
         p.members.push_back({"CONFIG/", "", true});
     },
     DUPLICATE_NAME},
    {"file and folder of one name",
     [](Package& p) {
         // The trailing slash is ignored when comparing, so this folder clashes with the
         // executable file.
         p.members.push_back({"MORIVANE.exe/", "", true});
     },
     DUPLICATE_NAME},
    {"full case folding",
     [](Package& p) {
         // Under full case folding ß becomes "ss", so straße and STRASSE are the same name.
         p.members.push_back({"licenses/straße", "x"});
         p.members.push_back({"licenses/STRASSE", "x"});
     },
     DUPLICATE_NAME},

    // Links and encryption.
    {"symbolic link entry", [](Package& p) { p.find(updater::LICENSE)->unix_mode = 0120777; },
     LINK_OR_CRYPT},
    {"AES-encrypted entry", [](Package& p) { p.find(updater::LICENSE)->encrypted = true; },
     LINK_OR_CRYPT},
    {"encryption flag set", [](Package&) {}, LINK_OR_CRYPT, "0.16",
     [](ZipBytes& zip, const Package&) { zip.set_flag_bits(updater::EXE, 1); }},

    // The set of members.
    {"folder entry in other case",
     [](Package& p) {
         // On its own this entry is not a duplicate, but folder names are matched exactly against
         // the allowed set, so its case makes it unexpected.
         p.members.push_back({"Config/", "", true});
     },
     UNEXPECTED},
    {"folder name without slash",
     [](Package& p) {
         // Without the slash this is a file entry, not the allowed licenses folder.
         p.members.push_back({"licenses", "x"});
     },
     UNEXPECTED},
    {"extra file",
     [](Package& p) {
         p.members.push_back({"readme.txt", "x"});
     },
     UNEXPECTED},
    {"no executable", [](Package& p) { p.remove(updater::EXE); }, MISSING},
    {"no licence", [](Package& p) { p.remove(updater::LICENSE); }, MISSING},
    {"no manifest", [](Package& p) { p.remove(updater::MANIFEST); }, MISSING},

    // The manifest.
    {"manifest of exactly 16384 bytes",
     [](Package& p) {
         // Spaces are inserted after the opening brace, so the JSON still parses while the
         // manifest text grows to exactly MAX_MANIFEST_BYTES.
         auto& text = p.find(updater::MANIFEST)->data;
         text.insert(1, updater::MAX_MANIFEST_BYTES - text.size(), ' ');
     },
     "accepted 0.16"},
    {"manifest one byte larger",
     [](Package& p) {
         auto& text = p.find(updater::MANIFEST)->data;
         text.insert(1, updater::MAX_MANIFEST_BYTES + 1 - text.size(), ' ');
     },
     "マニフェストが大きすぎます"},
    {"format 2", [](Package& p) { p.edit_manifest([](Manifest& m) { m["format"] = 2; }); },
     NOT_WINDOWS},
    {"format as text", [](Package& p) { p.edit_manifest([](Manifest& m) { m["format"] = "1"; }); },
     NOT_WINDOWS},
    {"platform linux",
     [](Package& p) { p.edit_manifest([](Manifest& m) { m["platform"] = "linux"; }); },
     NOT_WINDOWS},
    {"other product",
     [](Package& p) { p.edit_manifest([](Manifest& m) { m["product"] = "morivane"; }); },
     NOT_WINDOWS},
    {"config schema 2",
     [](Package& p) { p.edit_manifest([](Manifest& m) { m["config_schema"] = 2; }); }, NOT_WINDOWS},
    {"product missing",
     [](Package& p) { p.edit_manifest([](Manifest& m) { m.erase("product"); }); }, UNVERIFIABLE},
    {"manifest not JSON", [](Package& p) { p.find(updater::MANIFEST)->data = "{\"product\": "; },
     UNVERIFIABLE},
    {"manifest not UTF-8",
     [](Package& p) {
         p.edit_manifest([](Manifest& m) { m["note"] = "@"; });
         auto& text = p.find(updater::MANIFEST)->data;
         // '@' marks a spot that survives JSON serialisation. It is then swapped for a lone 0xff
         // byte, which is invalid UTF-8, while the rest of the text stays valid JSON.
         text[text.find('@')] = '\xff';
     },
     UNVERIFIABLE},
    {"manifest a list", [](Package& p) { p.find(updater::MANIFEST)->data = "[1, 2]"; },
     UNVERIFIABLE},
    {"version with three parts",
     [](Package& p) { p.edit_manifest([](Manifest& m) { m["version"] = "0.16.1"; }); },
     BAD_VERSION},
    {"version as number",
     [](Package& p) { p.edit_manifest([](Manifest& m) { m["version"] = 0.16; }); }, BAD_VERSION},
    {"third file in the manifest",
     [](Package& p) { p.edit_manifest([](Manifest& m) { m["files"]["config/x"] = "00"; }); },
     WRONG_FILES},
    {"licence missing from the manifest",
     [](Package& p) { p.edit_manifest([](Manifest& m) { m["files"].erase(updater::LICENSE); }); },
     WRONG_FILES},
    {"files as a list",
     [](Package& p) {
         p.edit_manifest([](Manifest& m) {
             // A list in place of the files object fails as unreadable, not as WRONG_FILES.
             m["files"] = Manifest::array({updater::EXE, updater::LICENSE});
         });
     },
     UNVERIFIABLE},

    // Content.
    {"executable without MZ",
     [](Package& p) {
         // rehash keeps the digest valid, so the refusal can only come from the MZ signature
         // check.
         p.find(updater::EXE)->data = "PE program";
         p.rehash();
     },
     "Windows EXEではありません"},
    {"one-byte executable",
     [](Package& p) {
         // One byte is too short to hold the two-byte signature.
         p.find(updater::EXE)->data = "M";
         p.rehash();
     },
     "Windows EXEではありません"},
    {"signature checked before the digest",
     [](Package& p) { p.find(updater::EXE)->data = "ZM swapped"; }, "Windows EXEではありません"},
    {"executable changed after the manifest",
     [](Package& p) { p.find(updater::EXE)->data = "MZ other"; },
     "MORIVANE.exe のハッシュが一致しません"},
    {"licence changed after the manifest",
     [](Package& p) { p.find(updater::LICENSE)->data += "!"; },
     "licenses/TBSKmodem_LICENSE.txt のハッシュが一致しません"},
    {"digest in upper case",
     [](Package& p) {
         p.edit_manifest([](Manifest& m) {
             auto text = m["files"][updater::LICENSE].get<std::string>();
             // Digests are compared as exact text, so the same hex in upper case is refused.
             for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
             m["files"][updater::LICENSE] = text;
         });
     },
     "licenses/TBSKmodem_LICENSE.txt のハッシュが一致しません"},
    {"damaged member", [](Package& p) { p.find(updater::LICENSE)->compress = false; }, UNVERIFIABLE,
     "0.16", [](ZipBytes& zip, const Package&) { zip.damage(updater::LICENSE); }},
    {"member shorter than declared", [](Package&) {}, UNVERIFIABLE, "0.16",
     [](ZipBytes& zip, const Package& p) {
         // p.members[1] is taken as the licence data here, so this depends on the member order
         // fixture::release gives. The declared size is 10 bytes more than the member holds.
         zip.set_declared_size(updater::LICENSE, std::uint32_t(p.members[1].data.size() + 10));
     }},
};

// The patch must run after write because it edits the saved ZIP bytes. It receives the edited
// Package so that declared_sum sees any added members.
fs::path Inspection::written(const Case& c) {
    Package package = fixture::release(c.version);
    c.edit(package);
    const fs::path path = write(package);
    if (c.patch) {
        auto zip = fixture::load(path);
        c.patch(zip, package);
        fixture::save(path, zip);
    }
    return path;
}

// EXPECT rather than ASSERT lets every failing row be reported with its name in a single run.
TEST_F(Inspection, RefusesOrAcceptsEachCase) {
    for (const Case& c : CASES) {
        const fs::path path = written(c);
        const std::string got = outcome(path);
        if (c.expected == UNVERIFIABLE) {
            EXPECT_TRUE(got.starts_with(UNVERIFIABLE) && got.size() > c.expected.size())
                << c.name << ": " << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.name;
        }
    }
}

// The same package held in memory meets the same inspection, refusal for refusal.
TEST_F(Inspection, PackageInMemoryGetsTheSameOutcome) {
    // Compares against outcome(path) rather than c.expected, so both entry points must agree on
    // every row, down to the reader's detail text.
    for (const Case& c : CASES) {
        const fs::path path = written(c);
        const std::string bytes = fixture::read_file(path);
        std::string got;
        try {
            // Running version "0.15" and the installation folder match outcome's defaults, so the
            // two calls see the same inputs.
            const Manifest manifest = updater::inspect_zip_data(bytes, "0.15", installed);
            got = "accepted " + manifest.at("version").get<std::string>();
        } catch (const updater::UpdateError& error) {
            got = error.what();
        }
        EXPECT_EQ(got, outcome(path)) << c.name;
    }
}

TEST_F(Inspection, GivesThePackagesManifest) {
    Package package = fixture::release("0.16");
    // Without an installation this still passes, since 0.16 is newer than 0.15. The manifest
    // returned must equal the one written into the package.
    const Manifest manifest = updater::inspect_zip(write(package), "0.15", std::nullopt);
    EXPECT_EQ(manifest, package.manifest());
}

TEST_F(Inspection, SameVersionNeedsTheInstallation) {
    const fs::path path = write(fixture::release("0.15"));
    EXPECT_EQ(outcome(path, "0.15", /*with_installed=*/false),
              "同版の検証にはインストール先が必要です");
    // Accepted because the release's executable differs from INSTALLED_EXE. Once that installed
    // file is removed, the comparison fails with filesystem_error rather than a refusal.
    EXPECT_EQ(outcome(path, "0.15"), "accepted 0.15");
    fs::remove(installed / updater::EXE);
    EXPECT_THROW(updater::inspect_zip(path, "0.15", installed), fs::filesystem_error);
}

TEST_F(Inspection, RunningVersionMustBeWellFormed) {
    const fs::path path = write(fixture::release("0.16"));
    // The running version goes through the same format check as the package version.
    EXPECT_EQ(outcome(path, "0.15.0"), BAD_VERSION);
    EXPECT_EQ(outcome(path, "v0.15"), BAD_VERSION);
}

TEST_F(Inspection, PackageFileSizeLimit) {
    // Sparse files: the size is what counts, and nothing needs writing.
    const fs::path at_limit = base / "at-limit.zip";
    const fs::path over = base / "over.zip";
    // The files are created empty, and resize_file then extends them with zero bytes.
    std::ofstream(at_limit).close();
    std::ofstream(over).close();
    fs::resize_file(at_limit, updater::MAX_BYTES);
    fs::resize_file(over, updater::MAX_BYTES + 1);
    const std::string passed = outcome(at_limit);
    // A file of exactly MAX_BYTES passes the size check and fails only as a ZIP, which shows the
    // limit is inclusive.
    EXPECT_TRUE(passed.starts_with(UNVERIFIABLE)) << passed;  // past the size, not a ZIP
    EXPECT_EQ(outcome(over), "更新ZIPが大きすぎます");
}

TEST_F(Inspection, NotAZipArchive) {
    fixture::write_file(base / "fake.zip", "this is no archive, only text");
    const std::string got = outcome(base / "fake.zip");
    EXPECT_TRUE(got.starts_with(UNVERIFIABLE)) << got;
    EXPECT_GT(got.size(), std::string(UNVERIFIABLE).size());
}

TEST_F(Inspection, MissingPackageIsAFileSystemError) {
    // An absent package is not a refusal, so the filesystem error reaches the caller.
    EXPECT_THROW(updater::inspect_zip(base / "absent.zip", "0.15", installed),
                 fs::filesystem_error);
}

// A licence member that inflates to 16 MiB while its entry claims 1000 bytes. Its digest in the
// manifest is the true one, so only the bounded read stands between it and acceptance.
TEST_F(Inspection, ZipBombIsRefusedAtItsDeclaredSize) {
    Package package = fixture::release("0.16");
    package.find(updater::LICENSE)->data.assign(16u << 20, '\0');
    package.rehash();
    const fs::path path = write(package);
    auto zip = fixture::load(path);
    // The entry now claims 1000 bytes. The reader must stop at that size and report the excess
    // rather than inflate all of it.
    zip.set_declared_size(updater::LICENSE, 1000);
    fixture::save(path, zip);
    const std::string got = outcome(path);
    EXPECT_TRUE(got.starts_with(UNVERIFIABLE)) << got;
    EXPECT_NE(got.find("longer than declared"), std::string::npos) << got;
}

TEST(EntryName, DangerousNames) {
    // The length 10 is given so the string keeps its embedded NUL and the byte after it.
    const std::string with_nul("config/a\0b", 10);
    for (const std::string& name :
         {std::string(""), std::string("/"), std::string("//"), std::string("/x"),
          std::string("a\\b"), std::string("c:x"), with_nul, std::string("."),
          std::string("a/../b"), std::string("a/b./c"), std::string("a /b"), std::string("CON"),
          std::string("prn.txt"), std::string("Aux.tar.gz"), std::string("x/com1"),
          std::string("COM9/"), std::string("lpt1.")}) {
        EXPECT_THROW(updater::_check_name(name), updater::UpdateError) << name;
    }
    // Names that pass here may still be refused later by the member-set checks. Names such as
    // com10, COM0, lpt and x/nul_y are not device names.
    for (const char* name : {"MORIVANE.exe", "config/", "bak//", "a/b/c", "console", "com10",
                             "COM0", "lpt", ".hidden", "a.b.c", "x/nul_y"}) {
        EXPECT_NO_THROW(updater::_check_name(name)) << name;
    }
    // Checks the refusal text on one dangerous name.
    try {
        updater::_check_name("../x");
    } catch (const updater::UpdateError& error) {
        EXPECT_STREQ(error.what(), "危険なZIPパスです");
    }
}

TEST(VersionKey, OrdersAsDecimalFractions) {
    using updater::version_key;
    // The fraction is compared as a six-digit number, as VersionKey{9999, 999999} shows, so 0.2
    // gives 200000 against 0.15's 150000.
    EXPECT_GT(version_key("0.2"), version_key("0.15"));
    EXPECT_EQ(version_key("0.150"), version_key("0.15"));
    EXPECT_GT(version_key("1.0"), version_key("0.999999"));
    EXPECT_LT(version_key("0.14"), version_key("0.15"));
    EXPECT_GT(version_key("10.0"), version_key("9.999999"));
    EXPECT_EQ(version_key("9999.999999"), (updater::VersionKey{9999, 999999}));
    // The refused forms include more than four integer digits, more than six fraction digits,
    // missing parts, signs, whitespace, a comma, letters and full-width digits, so only ASCII
    // digits count.
    for (const char* bad : {"", "1", ".5", "1.", "12345.1", "1.1234567", "1.2.3", " 1.2", "1.2\n",
                            "-1.2", "+1.2", "1,2", "a.b", "１.２"}) {
        EXPECT_THROW(version_key(bad), updater::UpdateError) << bad;
    }
    try {
        version_key("x");
    } catch (const updater::UpdateError& error) {
        EXPECT_STREQ(error.what(), "バージョン形式が不正です");
    }
}

TEST(Digest, Sha256InLowerCaseHex) {
    QTemporaryDir dir;
    const fs::path base(dir.path().toStdString());
    fixture::write_file(base / "empty", "");
    fixture::write_file(base / "abc", "abc");
    // These are the standard SHA-256 test values for the empty string and "abc".
    EXPECT_EQ(updater::digest(base / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(updater::digest(base / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Spanning several blocks, with a partial last one.
    std::string large(2 * updater::HASH_BLOCK_BYTES + 12345, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = char(i * 7 % 251);
    fixture::write_file(base / "large", large);
    EXPECT_EQ(updater::digest(base / "large"), fixture::sha256(large));
    EXPECT_THROW(updater::digest(base / "absent"), fs::filesystem_error);
}

TEST(CreateManifest, WritesTheManifestFile) {
    QTemporaryDir dir;
    const fs::path root(dir.path().toStdString());
    // The contents "abc" and empty give the same known digests as the Digest test, which appear in
    // the expected text below.
    fixture::write_file(root / updater::EXE, "abc");
    fixture::write_file(root / updater::LICENSE, "");
    const Manifest manifest = updater::create_manifest(root, "1.2");
    // The exact text fixes the key order, the two-space indent and the final newline.
    EXPECT_EQ(fixture::read_file(root / updater::MANIFEST),
              "{\n"
              "  \"product\": \"MORIVANE\",\n"
              "  \"format\": 1,\n"
              "  \"platform\": \"windows\",\n"
              "  \"version\": \"1.2\",\n"
              "  \"config_schema\": 1,\n"
              "  \"files\": {\n"
              "    \"MORIVANE.exe\": "
              "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\",\n"
              "    \"licenses/TBSKmodem_LICENSE.txt\": "
              "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"\n"
              "  }\n"
              "}\n");
    EXPECT_EQ(manifest, Manifest::parse(fixture::read_file(root / updater::MANIFEST)));

    fs::remove(root / updater::MANIFEST);
    // A bad version is refused before anything is written, so no manifest file remains afterwards.
    EXPECT_THROW(updater::create_manifest(root, "1.2.3"), updater::UpdateError);
    EXPECT_FALSE(fs::exists(root / updater::MANIFEST));
    fs::remove(root / updater::LICENSE);
    // A missing licence surfaces as filesystem_error from hashing it.
    EXPECT_THROW(updater::create_manifest(root, "1.3"), fs::filesystem_error);
}

TEST(NoLinks, RefusesSymbolicLinks) {
    QTemporaryDir dir;
    const fs::path root(dir.path().toStdString());
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere / "dir");
    fixture::write_file(elsewhere / "file", "x");
    fs::create_directories(root / "install" / "config");
    const fs::path install = root / "install";
    const auto names = updater::GUARDED_NAMES;

    // install holds only config, and names that do not exist pass the check.
    EXPECT_NO_THROW(updater::_no_links(install, names));  // missing names pass

    // A link to a folder is refused, and the message names the link.
    fixture::make_link(elsewhere / "dir", install / "bak");
    try {
        updater::_no_links(install, names);
        ADD_FAILURE() << "a linked bak passed";
    } catch (const updater::UpdateError& error) {
        EXPECT_STREQ(error.what(), "リンク先は更新できません: bak");
    }
    fs::remove(install / "bak");
    fs::create_directories(install / "bak");
    fixture::make_link(elsewhere / "file", install / updater::EXE);
    try {
        updater::_no_links(install, names);
        ADD_FAILURE() << "a linked executable passed";
    } catch (const updater::UpdateError& error) {
        EXPECT_STREQ(error.what(), "リンク先は更新できません: MORIVANE.exe");
    }
    fs::remove(install / updater::EXE);
    // A dangling link is refused too, which shows the check looks at the link itself and not at
    // its target.
    fixture::make_link(root / "nowhere", install / "log");  // dangling is still a link
    EXPECT_THROW(updater::_no_links(install, names), updater::UpdateError);
    fs::remove(install / "log");
    fixture::write_file(install / updater::EXE, "MZ");
    // With the links gone and a real executable in place, the check passes again.
    EXPECT_NO_THROW(updater::_no_links(install, names));
}

}  // namespace
