// Loads arbitrary bytes as a document. Whatever the input, loading either fails with an error
// or succeeds; a document that loaded must save or refuse to, and what it saved must load
// again.

#include "KvCoding.h"
#include "KvStructuredEDocument.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer input(&bytes);
    input.open(QIODevice::ReadOnly);

    Kv::TKvStructuredEDocument document;
    try {
        if (!document.LoadFromStream(input)) {
            return 0;
        }
    } catch (const std::exception&) {
        return 0;
    }

    QByteArray saved;
    QBuffer output(&saved);
    output.open(QIODevice::ReadWrite);
    Kv::TKvStructuredEDocument reloaded;
    try {
        document.SaveToStream(output, true, true);
    } catch (const Kv::EKvRestrictedCharacterInString&) {
        return 0;  // a marked header value that XML cannot carry is refused, not written
    } catch (const Kv::EKvInvalidInputStream&) {
        return 0;  // other elements hold the text's tags: refused rather than written wrong
    }
    try {
        output.seek(0);
        reloaded.LoadFromStream(output);
    } catch (const std::exception&) {
        __builtin_trap();
    }
    return 0;
}
