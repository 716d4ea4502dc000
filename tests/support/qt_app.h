// One QApplication for a whole test program: made before the first test and destroyed after the
// last, while Qt's own globals still exist. Include it in exactly one file of a test program.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace testsupport {

class QtApplication : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "morivane-test";
        static char* argv[] = {name, nullptr};
        _application = std::make_unique<QApplication>(argc, argv);
        QApplication::setStyle(QStringLiteral("Fusion"));  // as the program itself runs
    }
    void TearDown() override { _application.reset(); }

private:
    std::unique_ptr<QApplication> _application;
};

[[maybe_unused]] inline ::testing::Environment* const qt_application =
    ::testing::AddGlobalTestEnvironment(new QtApplication);

}  // namespace testsupport
