#include "EDSendByMail.h"

#include "KvExceptions.h"
#include "QStringPrinter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Velumix;

namespace {

// A stand-in for the desktop's xdg-email, first on PATH: it writes each argument it was given
// on a line of its own and ends with the status the test asks for.
class MailHandOver : public ::testing::Test {
protected:
    void SetUp() override {
        FOldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(FBin.path()) + ':' + FOldPath);
    }
    void TearDown() override { qputenv("PATH", FOldPath); }

    // With `holdUntilGo` it ends only once the file Go() exists.
    void InstallStandIn(int status, bool holdUntilGo = false) {
        QFile script(FBin.filePath(QStringLiteral("xdg-email")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                     QFile::encodeName(Log()) + "\"\n");
        if (holdUntilGo) {
            script.write("while [ ! -e \"" + QFile::encodeName(Go()) +
                         "\" ]; do sleep 0.01; done\n");
        }
        script.write("exit " + QByteArray::number(status) + "\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ExeOwner);
    }
    QString Log() const { return FBin.filePath(QStringLiteral("args.log")); }
    QString Go() const { return FBin.filePath(QStringLiteral("go")); }
    QStringList Arguments() const {
        QFile log(Log());
        return log.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                   : QStringList();
    }

    QTemporaryDir FBin;
    QByteArray FOldPath;
};

}  // namespace

TEST_F(MailHandOver, TheMailProgramGetsSubjectBodyAndThePackage) {
    // The hand-over lasts until the caller's wait routine has run once.
    InstallStandIn(0, true);
    int waits = 0;
    const TEDMailHandOver result = SendFileByMail(
        MailSubject(QStringLiteral("Договор №5")), MailBody(QStringLiteral("Договор")),
        QStringLiteral("/home/user/Договор.esd"), [&](int milliseconds) {
            if (++waits == 1) {
                QFile(Go()).open(QIODevice::WriteOnly);
            }
            Kv::SleepWait(milliseconds);
        });
    EXPECT_EQ(result, TEDMailHandOver::Started);
    EXPECT_EQ(Arguments(),
              (QStringList{QStringLiteral("--utf8"), QStringLiteral("--subject"),
                           QStringLiteral("Отправка Договор №5"), QStringLiteral("--body"),
                           QStringLiteral("Сообщение готово к отправке со следующим "
                                          "присоединенным файлом или ссылкой:"),
                           QStringLiteral("Договор"), QStringLiteral("--attach"),
                           QStringLiteral("/home/user/Договор.esd")}));
    EXPECT_GT(waits, 0) << "the hand-over waits through the caller's routine";
}

TEST_F(MailHandOver, NoMailProgramIsToldApartFromAFailedHandOver) {
    // xdg-email's own statuses: 3 no tool it needs, 4 the action failed: no program to start.
    for (const int status : {3, 4}) {
        InstallStandIn(status);
        EXPECT_EQ(SendFileByMail(QStringLiteral("s"), QStringLiteral("b"), QStringLiteral("/f")),
                  TEDMailHandOver::NoMailProgram)
            << status;
    }
    // Any other failure of the hand-over is an error of its own.
    InstallStandIn(2);
    EXPECT_THROW(SendFileByMail(QStringLiteral("s"), QStringLiteral("b"), QStringLiteral("/f")),
                 Kv::EOSError);

    // No xdg-email at all.
    qputenv("PATH", QFile::encodeName(FBin.path() + QStringLiteral("/empty")));
    EXPECT_EQ(SendFileByMail(QStringLiteral("s"), QStringLiteral("b"), QStringLiteral("/f")),
              TEDMailHandOver::NoMailProgram);
}
