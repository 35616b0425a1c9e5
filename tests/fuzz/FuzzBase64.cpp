// The strict Base64 decoder against a plain reading of its rules: blanks and line breaks are
// passed over, only the alphabet is data, "=" may only complete the last group. Whatever the
// reference refuses must raise; whatever it accepts must decode to the same bytes, and only a
// text exactly as the encoder writes it may be called canonical. Checking without decoding
// must agree in everything.
#include "KvCoding.h"
#include "KvExceptions.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

std::optional<QByteArray> Reference(const QByteArray& text) {
    QByteArray stripped;
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            stripped += c;
        }
    }
    const qsizetype pad = stripped.indexOf('=');
    for (qsizetype i = 0; i < stripped.size(); ++i) {
        const char c = stripped[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (pad >= 0 && i >= pad ? c != '=' : !alphabet) {
            return std::nullopt;
        }
    }
    if (stripped.size() % 4 != 0 || (pad >= 0 && (stripped.size() - pad > 2 || pad % 4 < 2))) {
        return std::nullopt;
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(stripped, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        std::abort();  // the reference's own rules and Qt's disagree: a fault of this target
    }
    return *decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<QByteArray> expected = Reference(text);

    QBuffer source(&text);
    source.open(QIODevice::ReadOnly);
    QByteArray decoded;
    QBuffer destination(&decoded);
    destination.open(QIODevice::WriteOnly);
    bool canonical = false;
    bool refused = false;
    try {
        canonical = Kv::DecodeStreamBase64(source, destination, text.size());
    } catch (const Kv::Exception&) {
        refused = true;
    }
    if (refused != !expected.has_value()) {
        std::abort();
    }
    if (expected && decoded != *expected) {
        std::abort();
    }
    if (expected && canonical != (Kv::EncodeBase64(decoded).toLatin1() == text)) {
        std::abort();
    }

    // Checking without decoding gives the same answer.
    source.seek(0);
    qint64 decodedSize = -1;
    bool checkedCanonical = false;
    bool checkRefused = false;
    try {
        checkedCanonical = Kv::CheckStreamBase64(source, text.size(), &decodedSize);
    } catch (const Kv::Exception&) {
        checkRefused = true;
    }
    if (checkRefused != refused ||
        (!refused && (checkedCanonical != canonical || decodedSize != decoded.size()))) {
        std::abort();
    }
    return 0;
}
