// The UI tests run on Qt's offscreen platform with one application object for the process.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "ui/vcl/Forms.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication qt(argc, argv);
    int result;
    {
        vcl::TApplication application;
        vcl::Application = &application;
        application.Initialize();
        application.Title = std::string("Velkor Format");
        result = RUN_ALL_TESTS();
        vcl::Application = nullptr;
    }
    return result;
}
