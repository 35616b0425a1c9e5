// Starts the window's application with its failure hooks and fails the way argument 1 says:
//   memory-fault  writes to a page that allows no access
//   terminate     lets an exception leave main
#include "EDErrorHandler.h"
#include "KvExceptions.h"
#include "TestHost.h"

#include <QTimer>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
    // A core dump of a deliberate fault is of no use to anyone.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Kv::TKvHostInfo::SetResolver(VelumixTest::FixedHostResolver());
    Velumix::TEDApplication app(argc, argv);
    Velumix::InstallFatalFailureHooks();
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();

    if (mode == "memory-fault") {
        QTimer::singleShot(0, [] {
            void* page = ::mmap(nullptr, ::getpagesize(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            *static_cast<volatile int*>(page) = 1;
        });
        app.exec();
        return 0;
    }
    if (mode == "terminate") {
        throw Kv::EInOutError(QStringLiteral("Сбой при завершении пробы"));
    }
    return 64;
}
