#pragma once

// Reads bytes in the system ANSI code page from another device and gives them out as the
// UTF-16LE bytes of the same text, converting chunk by chunk: what is signed is the text of a
// file, and a large file must not become a larger string in memory first.

#include <QIODevice>

#include <vector>

namespace Kv {

class TKvAnsiUtf16Device : public QIODevice {
    Q_OBJECT

public:
    // `source` is read from where it stands; it must outlive this device.
    explicit TKvAnsiUtf16Device(QIODevice& source, QObject* parent = nullptr);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    QIODevice& FSource;
    std::vector<char> FBytes;
    // The high byte of a character whose low byte went out in the previous read.
    int FPendingHighByte = -1;
};

}  // namespace Kv
