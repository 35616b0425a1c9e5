#include "KvStackTrace.h"

#include "KvExceptions.h"

#define BOOST_STACKTRACE_LINK
#define BOOST_STACKTRACE_USE_BACKTRACE
#include <boost/stacktrace.hpp>

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <cxxabi.h>
#include <atomic>
#include <exception>
#include <memory>
#include <typeinfo>
#include <vector>

namespace Kv::StackTrace {

namespace {

std::atomic<int> gCaptureCount{0};

// One raise of a chain: where it happened and, once known, what was raised.
struct TRaise {
    boost::stacktrace::stacktrace Frames;
    const void* Owner = nullptr;
    QString ClassName;
    QString Message;
};

// The raises of the thread's last exception: the earliest first. More than one when the
// exception was raised while the previous one was being handled.
using TChain = std::vector<TRaise>;

// Clean-up procedures run at program end after the main thread's thread-local objects are
// gone, and may still raise: the chain is reached through a flag that outlives its owner.
thread_local bool tChainGone = false;
struct TChainOwner {
    std::unique_ptr<TChain> Chain;
    // The chain the last raise replaced, so that a cancelled raise can give it back.
    std::unique_ptr<TChain> Replaced;
    ~TChainOwner() { tChainGone = true; }
};
thread_local TChainOwner tChainOwner;

// The thread's chain; null once the thread is ending.
TChain* ThreadChain() {
    if (tChainGone) {
        return nullptr;
    }
    if (!tChainOwner.Chain) {
        tChainOwner.Chain = std::make_unique<TChain>();
        tChainOwner.Replaced = std::make_unique<TChain>();
    }
    return tChainOwner.Chain.get();
}

struct THandledException {
    const void* Address = nullptr;
    QString ClassName;
    QString Message;
    bool IsAbort = false;
};

QString DemangledName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? QString::fromUtf8(name.get()) : QString::fromUtf8(type.name());
}

// The exception the thread is handling right now, if any: the one a new raise chains to.
THandledException CurrentlyHandled() {
    THandledException handled;
    const std::exception_ptr current = std::current_exception();
    if (!current) {
        return handled;
    }
    try {
        std::rethrow_exception(current);
    } catch (const Exception& e) {
        handled = {&e, e.ClassName(), e.Message(), e.InheritsFrom(QStringLiteral("EAbort"))};
    } catch (const std::exception& e) {
        handled = {&e, DemangledName(typeid(e)), QString::fromLocal8Bit(e.what()), false};
    } catch (...) {
    }
    return handled;
}

QString FrameText(const boost::stacktrace::frame& frame) {
    QString text = QString::fromStdString(frame.name());
    if (text.isEmpty()) {
        text = QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(frame.address()), 0, 16);
    }
    const std::string file = frame.source_file();
    if (!file.empty()) {
        text += QStringLiteral(" (%1:%2)")
                    .arg(QFileInfo(QString::fromStdString(file)).fileName())
                    .arg(frame.source_line());
    }
    return text;
}

// " class - message" when both match, " class" or " message" when one does, else nothing.
QString ChainSuffix(const TRaise& earlier, const TRaise& later) {
    const bool sameClass = earlier.ClassName == later.ClassName;
    const bool sameMessage = earlier.Message == later.Message;
    if (sameClass && sameMessage) {
        return QStringLiteral(" %1 - %2").arg(later.ClassName, later.Message);
    }
    if (sameClass) {
        return QLatin1Char(' ') + later.ClassName;
    }
    if (sameMessage) {
        return QLatin1Char(' ') + later.Message;
    }
    return {};
}

// The frames of the capture itself and of the exception's constructors, which stand above
// the raise point; how many there are depends on what the compiler inlined.
std::size_t MachineryFrameCount(const boost::stacktrace::stacktrace& frames) {
    static const QRegularExpression constructor(
        QStringLiteral("(^|::)(E\\w*|Exception)::(E\\w*|Exception)\\("));
    std::size_t count = 0;
    while (count < frames.size()) {
        const QString name = QString::fromStdString(frames[count].name());
        if (!name.startsWith(QLatin1String("Kv::StackTrace::")) &&
            !constructor.match(name).hasMatch()) {
            break;
        }
        ++count;
    }
    return count < frames.size() ? count : 0;
}

void AppendFrames(QStringList& lines, const boost::stacktrace::stacktrace& frames,
                  std::size_t count) {
    for (std::size_t i = MachineryFrameCount(frames); i < count && i < frames.size(); ++i) {
        lines << FrameText(frames[i]);
    }
}

// The number of a trace's frames below the outer frames it shares with the next raise.
std::size_t InnerFrameCount(const boost::stacktrace::stacktrace& earlier,
                            const boost::stacktrace::stacktrace& later) {
    std::size_t count = earlier.size();
    std::size_t other = later.size();
    while (count > 0 && other > 0 && earlier[count - 1] == later[other - 1]) {
        --count;
        --other;
    }
    return count;
}

}  // namespace

void StartCapture() noexcept {
    ++gCaptureCount;
}

void StopCapture() noexcept {
    // A stop with capture already off changes nothing: the start-up order stops once before
    // the first start, and a negative count would keep capture off for the whole run.
    int current = gCaptureCount.load();
    while (current > 0 && !gCaptureCount.compare_exchange_weak(current, current - 1)) {
    }
}

bool IsCaptureActive() noexcept {
    return gCaptureCount.load() > 0;
}

void CaptureRaise(const Exception* raised) noexcept {
    if (!IsCaptureActive()) {
        return;
    }
    TChain* chain = ThreadChain();
    if (chain == nullptr) {
        return;
    }
    try {
        TRaise raise{boost::stacktrace::stacktrace(0, 128), raised, {}, {}};
        const THandledException handled = CurrentlyHandled();
        const bool chains = handled.Address != nullptr && !handled.IsAbort && !chain->empty() &&
                            chain->back().Owner == handled.Address;
        if (chains) {
            chain->back().ClassName = handled.ClassName;
            chain->back().Message = handled.Message;
            tChainOwner.Replaced->clear();
        } else {
            chain->swap(*tChainOwner.Replaced);
            chain->clear();
        }
        chain->push_back(std::move(raise));
    } catch (...) {
        chain->clear();
    }
}

void CancelRaise(const Exception* raised) noexcept {
    TChain* chain = ThreadChain();
    if (chain == nullptr || chain->empty() || chain->back().Owner != raised) {
        return;
    }
    if (chain->size() > 1) {
        chain->pop_back();
    } else {
        chain->swap(*tChainOwner.Replaced);
    }
    tChainOwner.Replaced->clear();
}

bool HasLast() noexcept {
    const TChain* chain = ThreadChain();
    return chain != nullptr && !chain->empty();
}

QString TakeLastText(const QString& className, const QString& message) noexcept {
    TChain chain;
    if (TChain* own = ThreadChain()) {
        chain.swap(*own);
    }
    if (chain.empty()) {
        return {};
    }
    try {
        chain.back().ClassName = className;
        chain.back().Message = message;
        QStringList lines;
        if (chain.size() > 1) {
            lines << QStringLiteral("RAISE") + ChainSuffix(chain.front(), chain.back());
            for (std::size_t i = 1; i < chain.size(); ++i) {
                AppendFrames(lines, chain[i - 1].Frames,
                             InnerFrameCount(chain[i - 1].Frames, chain[i].Frames));
                lines << QStringLiteral("RERAISE") + ChainSuffix(chain[i - 1], chain[i]);
            }
        }
        AppendFrames(lines, chain.back().Frames, chain.back().Frames.size());
        return lines.join(QStringLiteral("\r\n"));
    } catch (...) {
        return {};
    }
}

void DiscardLast() noexcept {
    if (TChain* chain = ThreadChain()) {
        chain->clear();
    }
}

}  // namespace Kv::StackTrace
