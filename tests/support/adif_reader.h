// The independent ADIF reader (tools/adif-check: adif-parser-ts on node) for tests that check
// what the program wrote into a log.
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace testsupport {

struct ReaderResult {
    std::string skip_reason;  // not empty: the reader is not installed, and why
    nlohmann::json parsed;    // {"header": {...}, "records": [{field: value, ...}, ...]}
};

inline ReaderResult read_with_adif_parser(const std::filesystem::path& log) {
    const QString node = QStandardPaths::findExecutable("node");
    if (node.isEmpty()) return {"node is not on PATH; run tools/install-deps.sh", {}};
    const std::filesystem::path tool =
        std::filesystem::path(MORIVANE_SOURCE_DIR) / "tools" / "adif-check";
    if (!std::filesystem::exists(tool / "node_modules" / "adif-parser-ts" / "package.json"))
        return {"adif-parser-ts is not installed in tools/adif-check; run tools/install-deps.sh",
                {}};
    QProcess process;
    process.start(node, {QString::fromStdString((tool / "read-adif.mjs").string()),
                         QString::fromStdString(log.string())});
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return {"", nlohmann::json::parse(process.readAllStandardOutput().toStdString())};
}

}  // namespace testsupport
