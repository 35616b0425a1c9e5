// The version-block reader on arbitrary files: any bytes give a result or one of its two
// errors, never a crash, a hang or an unbounded read.
#include "KvVersion.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    static const QString name = dir.filePath(QStringLiteral("input"));
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return 0;
    }
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    file.close();
    try {
        const Kv::TKvFileVersionInfo info(name);
        (void)info.FileVersion();
    } catch (const Kv::Exception&) {
    }
    return 0;
}
