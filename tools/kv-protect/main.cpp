// kv-protect: enciphers an XML file into a protected configuration file, or deciphers one.
//   kv-protect encrypt INPUT OUTPUT [--key HEX16]
//   kv-protect decrypt INPUT OUTPUT [--key HEX16]
// Without --key the framework's default key is used. OUTPUT "-" is standard output.

#include "KvEncryptionFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace Velumix {

namespace {

// Returns 2 so a wrong command line is told apart from read, write and cipher failures, which
// return 1.
int Usage() {
    std::fputs(
        "usage: kv-protect encrypt|decrypt INPUT OUTPUT [--key HEX16]\n"
        "  encrypt  writes INPUT as a protected configuration file\n"
        "  decrypt  writes the plain bytes of a protected file\n"
        "  --key    an explicit 8-byte DES key in hexadecimal instead of the default key\n",
        stderr);
    return 2;
}

// Both checks are needed because fromHex skips invalid characters: "00112233445566zz" has 16
// characters but decodes to 7 bytes and is rejected.
std::optional<Kv::TKvDesKey> ParseKey(const QString& hex) {
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    if (hex.size() != 16 || bytes.size() != 8) {
        return std::nullopt;
    }
    Kv::TKvDesKey key{};
    for (int i = 0; i < 8; ++i) {
        key[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bytes.at(i));
    }
    return key;
}

int Run(const QStringList& args) {
    // Accepts mode, input and output, optionally followed by the key option and its value, which
    // must come last.
    if (args.size() != 3 && args.size() != 5) {
        return Usage();
    }
    const QString& mode = args.at(0);
    if (mode != QLatin1String("encrypt") && mode != QLatin1String("decrypt")) {
        return Usage();
    }
    std::optional<Kv::TKvDesKey> key;
    if (args.size() == 5) {
        // The assignment inside the condition stores the parsed key. A malformed key ends with
        // usage code 2 instead of falling back to the default key.
        if (args.at(3) != QLatin1String("--key") || !(key = ParseKey(args.at(4)))) {
            return Usage();
        }
    }
    QFile input(args.at(1));
    if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "kv-protect: cannot read %s: %s\n", qPrintable(args.at(1)),
                     qPrintable(input.errorString()));
        return 1;
    }
    // The whole input is read into memory; an empty file reaches the cipher call as empty data.
    const QByteArray data = input.readAll();
    // An empty optional key selects the default key.
    const QByteArray result = mode == QLatin1String("encrypt") ? Kv::EncryptBytes(data, key)
                                                               : Kv::DecryptBytes(data, key);

    if (args.at(2) == QLatin1String("-")) {
        std::fwrite(result.constData(), 1, static_cast<std::size_t>(result.size()), stdout);
        // Only the flush result decides the exit code; a failing flush gives 1.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // A protected file is replaced whole or not at all.
    QSaveFile output(args.at(2));
    // QSaveFile writes to a temporary file and renames it only on commit, so a failed open, a
    // short write or a failed commit leaves any existing OUTPUT unchanged.
    if (!output.open(QIODevice::WriteOnly) || output.write(result) != result.size() ||
        !output.commit()) {
        std::fprintf(stderr, "kv-protect: cannot write %s: %s\n", qPrintable(args.at(2)),
                     qPrintable(output.errorString()));
        return 1;
    }
    return 0;
}

}  // namespace

}  // namespace Velumix

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    // Drops the program name so the mode is at index 0, as Run expects.
    args.removeFirst();
    try {
        return Velumix::Run(args);
    } catch (const Kv::Exception& e) {
        std::fprintf(stderr, "kv-protect: %s\n", qPrintable(e.Message()));
        return 1;
    }
}
