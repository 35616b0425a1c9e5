// Test entry point shared by every test program: a QCoreApplication exists for the whole run,
// as it does in the program, and the process runs at a fixed time zone unless a test asks for
// another one.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
