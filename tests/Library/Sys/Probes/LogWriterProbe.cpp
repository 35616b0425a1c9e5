// LogWriterProbe records COUNT TAG   writes COUNT records whose message repeats TAG
// LogWriterProbe terminate UNIT...   registers one clean-up procedure per unit, each printing
//                                    its unit's name; a unit written "!Name" raises
#include "KvHdlExp.h"
#include "TestHost.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    // The same host as the test that reads its records.
    Kv::TKvHostInfo::SetResolver(VelumixTest::FixedHostResolver());
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("records")) {
        const int count = args.at(2).toInt();
        // Longer than a pipe's atomic write, so that only the lock keeps lines whole.
        const QString message = args.at(3).repeated(8192 / args.at(3).size());
        for (int i = 0; i < count; ++i) {
            Kv::TExceptionHandler::Instance().WriteAndShowMessage(
                QStringLiteral("EProbe"), QStringLiteral("%1 %2").arg(i).arg(message), false, {});
        }
        return 0;
    }
    if (args.size() >= 3 && args.at(1) == QLatin1String("terminate")) {
        for (const QString& arg : args.mid(2)) {
            const bool fails = arg.startsWith(QLatin1Char('!'));
            const QString unit = fails ? arg.mid(1) : arg;
            Kv::RegisterTerminateProc(unit, [unit, fails] {
                std::printf("%s\n", qPrintable(unit));
                std::fflush(stdout);
                if (fails) {
                    throw Kv::EInOutError(QStringLiteral("cannot free %1").arg(unit));
                }
            });
        }
        return 0;
    }
    return 2;
}
