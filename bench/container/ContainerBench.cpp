// Times loading and saving of a document with a large embedded file. bench/run drives it and
// compares it with a general XML parser and with plain base64 on the same bytes.
//
//   container-bench make MB DIR       writes DIR/payload.bin (MB MiB) and DIR/doc.esd
//   container-bench load DOC          prints "load_ms=..."
//   container-bench roundtrip DOC OUT prints "load_ms=... save_ms=..."

#include "KvStructuredEDocument.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <exception>

namespace {

double ElapsedMs(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Incompressible bytes without the cost of a real random source.
void WritePayload(const QString& fileName, qint64 megabytes) {
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error("cannot write the payload");
    }
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 mb = 0; mb < megabytes; ++mb) {
        auto* words = reinterpret_cast<std::uint64_t*>(block.data());
        for (qsizetype i = 0; i < block.size() / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        if (file.write(block) != block.size()) {
            throw std::runtime_error("cannot write the payload");
        }
    }
}

int Make(qint64 megabytes, const QString& dir) {
    const QString payloadName = dir + QStringLiteral("/payload.bin");
    WritePayload(payloadName, megabytes);
    QFile payload(payloadName);
    payload.open(QIODevice::ReadOnly);
    Kv::TKvStructuredEDocument document;
    document.EDocumentHeader().Name = QStringLiteral("Benchmark");
    document.EDocumentHeader().Extension = QStringLiteral("BIN");
    document.SetContent(payload);
    document.SaveToFile(dir + QStringLiteral("/doc.esd"), true, true);
    return 0;
}

int Load(const QString& fileName) {
    QElapsedTimer timer;
    timer.start();
    Kv::TKvStructuredEDocument document;
    document.LoadFromFile(fileName);
    std::printf("load_ms=%.1f\n", ElapsedMs(timer));
    return 0;
}

int RoundTrip(const QString& fileName, const QString& outName) {
    Kv::TKvStructuredEDocument document;
    QElapsedTimer timer;
    timer.start();
    document.LoadFromFile(fileName);
    const double load = ElapsedMs(timer);
    timer.restart();
    document.SaveToFile(outName, true, true);
    std::printf("load_ms=%.1f save_ms=%.1f\n", load, ElapsedMs(timer));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        if (args.size() == 4 && args[1] == QLatin1String("make")) {
            return Make(args[2].toLongLong(), args[3]);
        }
        if (args.size() == 3 && args[1] == QLatin1String("load")) {
            return Load(args[2]);
        }
        if (args.size() == 4 && args[1] == QLatin1String("roundtrip")) {
            return RoundTrip(args[2], args[3]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "container-bench: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: container-bench make MB DIR | load DOC | roundtrip DOC OUT\n");
    return 2;
}
