// Signs and checks a large embedded file the way the program does (streamed from the file,
// windows-1251 turned into UTF-16LE on the fly), printing the time and the peak memory.
//
//   bench-signatures utf16  ANSI_FILE OUT_FILE           writes the bytes that are signed
//   bench-signatures sign   STORE ANSI_FILE OUT_SIGNATURE
//   bench-signatures verify STORE ANSI_FILE SIGNATURE [COUNT]
//
// STORE is a certificate store folder; sign uses its first personal certificate. verify
// checks COUNT copies of the signature (Base64 or DER) in one pass over the content.

#include "EDCapicomUtils.h"
#include "KvAnsiUtf16Device.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <sys/resource.h>

#include <cstdio>

using namespace Velumix;

namespace {

long PeakRssKb() {
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void Report(const char* what, const QElapsedTimer& timer) {
    std::printf("%s seconds=%.3f peak_rss_kb=%ld\n", what, timer.nsecsElapsed() / 1e9, PeakRssKb());
}

bool OpenRead(QFile& file) {
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(file.fileName()));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() >= 3 && args[0] == "utf16") {
        QFile in(args[1]);
        QFile out(args[2]);
        if (!OpenRead(in) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 2;
        }
        Kv::TKvAnsiUtf16Device device(in);
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (qint64 n; (n = device.read(chunk.data(), chunk.size())) > 0;) {
            out.write(chunk.constData(), n);
        }
        return 0;
    }
    if (args.size() < 4 || (args[0] != "sign" && args[0] != "verify")) {
        std::fprintf(stderr,
                     "usage: bench-signatures utf16 ANSI OUT | sign STORE ANSI OUT |"
                     " verify STORE ANSI SIGNATURE [COUNT]\n");
        return 2;
    }
    const Kv::TKvCertificateStore store(args[1]);
    QFile content(args[2]);
    if (!OpenRead(content)) {
        return 2;
    }
    TEDCapicomWrapper wrapper(store);
    wrapper.SetContentStream(&content);

    if (args[0] == "sign") {
        const QList<Kv::TKvCertificate> personal = store.PersonalCertificates();
        if (personal.isEmpty()) {
            std::fprintf(stderr, "no personal certificate in %s\n", qPrintable(args[1]));
            return 2;
        }
        wrapper.SetCreateCertificate(personal.first());
        QString message;
        Kv::TDateTime when = 0;
        QElapsedTimer timer;
        timer.start();
        const bool signedOk = wrapper.CreateSignature(message, when);
        Report("sign", timer);
        if (!signedOk) {
            std::fprintf(stderr, "signing failed: %s\n", qPrintable(message));
            return 1;
        }
        QFile out(args[3]);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 2;
        }
        out.write(wrapper.Signature().toLatin1());
        return 0;
    }

    QFile signatureFile(args[3]);
    if (!OpenRead(signatureFile)) {
        return 2;
    }
    QByteArray bytes = signatureFile.readAll();
    if (!bytes.isEmpty() && bytes.at(0) == 0x30) {
        bytes = bytes.toBase64();
    }
    const int count = args.size() > 4 ? args[4].toInt() : 1;
    const QList<TEDStoredSignature> signatures(count, {QString::fromLatin1(bytes), 0});
    QElapsedTimer timer;
    timer.start();
    const QList<TEDSignatureCheck> checks = wrapper.VerifySignatures(signatures);
    Report(count == 1 ? "verify" : "verify-many", timer);
    for (const TEDSignatureCheck& check : checks) {
        if (!check.SignIsValid || !check.CertificateIsValid) {
            std::fprintf(stderr, "not valid: %s\n", qPrintable(check.VerifyMsg));
            return 1;
        }
    }
    return 0;
}
