#include "KvInterruptCleanup.h"

#include <QFile>

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

namespace Kv {

namespace {

// The handler may only read what it finds ready and call unlink: a fixed table, no allocation.
struct TSlot {
    std::atomic<bool> Taken{false};
    std::atomic<bool> Ready{false};
    char Path[PATH_MAX];
};

constexpr std::size_t kSlots = 64;
std::array<TSlot, kSlots> gSlots;

void RemoveRegisteredFiles() {
    for (TSlot& slot : gSlots) {
        if (slot.Ready.load(std::memory_order_acquire)) {
            ::unlink(slot.Path);
        }
    }
}

// Work that must end with a file whole is under way (in any thread); a signal then waits for
// its end.
std::atomic<int> gHolds{0};
std::atomic<int> gPendingSignal{0};

void EndOnSignal(int signal) {
    const int savedErrno = errno;
    if (gHolds.load() > 0) {
        gPendingSignal.store(signal);
        return;
    }
    RemoveRegisteredFiles();
    // The process then ends as the signal asks, with the status a shell expects of it.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signal, &defaultAction, nullptr);
    ::raise(signal);
    errno = savedErrno;
}

// Nothing to do: being caught turns the signal into the failing write's EFBIG.
void FailTheWrite(int) {}

void InstallWhereDefault(int signal, void (*handler)(int)) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
        current.sa_handler != SIG_DFL) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // The other cleaning signal waits while one cleans.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

void InstallHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        InstallWhereDefault(SIGINT, EndOnSignal);
        InstallWhereDefault(SIGTERM, EndOnSignal);
        InstallWhereDefault(SIGXFSZ, FailTheWrite);
    });
}

}  // namespace

TKvRemoveOnInterrupt::TKvRemoveOnInterrupt(const QString& fileName) {
    InstallHandlers();
    const QByteArray native = QFile::encodeName(fileName);
    if (native.size() >= PATH_MAX) {
        return;
    }
    for (std::size_t i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (gSlots[i].Taken.compare_exchange_strong(expected, true)) {
            std::memcpy(gSlots[i].Path, native.constData(), std::size_t(native.size()) + 1);
            gSlots[i].Ready.store(true, std::memory_order_release);
            FSlot = static_cast<int>(i);
            return;
        }
    }
    // A full table only costs the clean-up of this one file on interruption; the start-up
    // sweep of the temporary folder still finds it.
}

TKvRemoveOnInterrupt::~TKvRemoveOnInterrupt() {
    if (FSlot >= 0) {
        TSlot& slot = gSlots[std::size_t(FSlot)];
        slot.Ready.store(false, std::memory_order_release);
        slot.Taken.store(false, std::memory_order_release);
    }
}

TKvInterruptHold::TKvInterruptHold() {
    InstallHandlers();
    ++gHolds;
}

TKvInterruptHold::~TKvInterruptHold() {
    if (--gHolds == 0) {
        if (const int signal = gPendingSignal.exchange(0); signal != 0) {
            EndOnSignal(signal);
        }
    }
}

}  // namespace Kv
