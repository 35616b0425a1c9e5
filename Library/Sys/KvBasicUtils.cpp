#include "KvBasicUtils.h"

#include "KvFileUtils.h"

#include <array>

namespace Kv {

QString GetDocumentTextTempFileName(const QString& documentName, const QString& extension) {
    const QString path = BuildDocumentFileName(documentName, extension, GetTempFolder());
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return MakeUniqueFileName(path.left(slash + 1), path.mid(slash + 1));
}

bool IsReservedDeviceName(const QString& name) {
    static constexpr std::array<const char*, 23> kReservedNames = {
        "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3",  "COM4",
        "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2",  "LPT3",
        "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", "CLOCK$"};
    const QString upper = name.toUpper();
    for (const char* reserved : kReservedNames) {
        if (upper == QLatin1String(reserved)) {
            return true;
        }
    }
    return false;
}

}  // namespace Kv
