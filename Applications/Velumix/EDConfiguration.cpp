#include "EDConfiguration.h"

#include "KvFileUtils.h"

namespace Velumix {

QString ApplicationFolderName() {
    return QStringLiteral("velumix");
}

void DeclareApplication() {
    Kv::SetApplicationName(ApplicationFolderName());
}

QString DeveloperSiteAddress() {
    return QStringLiteral("https://www.tessivar.example/velumix");
}

QString DocumentExchangeServiceAddress() {
    return QStringLiteral("https://halvorant.tessivar.example");
}

QString DeveloperNoticeFormat() {
    return QStringLiteral("© TESSIVAR, %1");
}

QString DeveloperNotice(int year) {
    return DeveloperNoticeFormat().arg(year);
}

QString RightsStatement() {
    return QStringLiteral("Все права защищены.");
}

}  // namespace Velumix
