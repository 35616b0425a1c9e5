/*
 * Presents another device's ANSI bytes as a read-only, sequential stream of UTF-16LE bytes.
 * readData reads at most kChunkChars source bytes per call into FBytes and decodes them straight
 * into the caller's buffer. When the caller's size is odd, the last character is split: its low
 * byte goes out now and its high byte waits in FPendingHighByte for the next read.
 */
#include "KvAnsiUtf16Device.h"

#include "KvAnsiCodePage.h"

#include <QtEndian>

namespace Kv {

namespace {
constexpr qint64 kChunkChars = 1 << 19;
}

TKvAnsiUtf16Device::TKvAnsiUtf16Device(QIODevice& source, QObject* parent)
    : QIODevice(parent), FSource(source) {
    // The device is opened here, so callers can read from it at once.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 TKvAnsiUtf16Device::bytesAvailable() const {
    // Each source byte becomes two output bytes, plus one byte for a pending high half.
    return FSource.bytesAvailable() * 2 + (FPendingHighByte >= 0 ? 1 : 0) +
           QIODevice::bytesAvailable();
}

qint64 TKvAnsiUtf16Device::readData(char* data, qint64 maxSize) {
    qint64 produced = 0;
    // The pending high byte must go first to finish the previous character, and it may leave the
    // rest of the buffer at an odd address.
    if (maxSize > 0 && FPendingHighByte >= 0) {
        data[produced++] = static_cast<char>(FPendingHighByte);
        FPendingHighByte = -1;
    }
    // Whole characters fit in what is left; an odd last byte gets half a character.
    const qint64 wanted = std::min<qint64>((maxSize - produced + 1) / 2, kChunkChars);
    if (wanted <= 0) {
        return produced;
    }
    FBytes.resize(static_cast<size_t>(wanted));
    const qint64 n = FSource.read(FBytes.data(), wanted);
    // A failure after the pending byte still reports that byte, so it is not lost.
    if (n < 0) {
        setErrorString(FSource.errorString());
        return produced > 0 ? produced : -1;
    }
    const qint64 whole = std::min(n, (maxSize - produced) / 2);
    auto* out = reinterpret_cast<char16_t*>(data + produced);
    // At an odd address the bytes are written one character at a time instead of through a
    // char16_t pointer.
    if (reinterpret_cast<quintptr>(out) % alignof(char16_t) == 0) {
        AnsiCodePage::DecodeTo(FBytes.data(), static_cast<size_t>(whole), out);
        if constexpr (Q_BYTE_ORDER != Q_LITTLE_ENDIAN) {
            for (qint64 i = 0; i < whole; ++i) {
                out[i] = qToLittleEndian(out[i]);
            }
        }
    } else {
        for (qint64 i = 0; i < whole; ++i) {
            qToLittleEndian(AnsiCodePage::ToChar(static_cast<unsigned char>(FBytes[i])),
                            data + produced + 2 * i);
        }
    }
    produced += 2 * whole;
    if (whole < n) {
        const char16_t last = AnsiCodePage::ToChar(static_cast<unsigned char>(FBytes[whole]));
        data[produced++] = static_cast<char>(last & 0xFF);
        FPendingHighByte = last >> 8;
    }
    return produced;
}

qint64 TKvAnsiUtf16Device::writeData(const char*, qint64) {
    // Writing is refused; the device only reads.
    return -1;
}

}  // namespace Kv
