#pragma once

// The implementation's configuration values: the maker's addresses and notice texts. The
// program has no settings file of its own, so they live here, in one place, for the engine,
// the window, the About window and the command-line tool alike.

#include <QString>

namespace Velumix {

// The name the program keeps its folders under ("velumix"), for the window and the tool alike.
QString ApplicationFolderName();
// Tells the framework the program's name; the first thing each executable does.
void DeclareApplication();

// The program's data (the help guide, …) with a trailing "/": "share/velumix/" beside the
// folder of the executable, as installed (bin/ and share/ side by side) or in the build tree
// (each executable one folder deeper); empty when neither holds it.
QString DataFolder();
QString DataFolderFor(const QString& executableFileName);
// The help guide: "help/index.html" in the data folder (a name in the build tree's data
// folder when there is none, so that the missing file can be named).
QString HelpFileName();

// The maker's web site, offered in the version messages and opened by the web-site action.
QString DeveloperSiteAddress();
// The maker's document-exchange service, opened from the window's banner.
QString DocumentExchangeServiceAddress();
// The maker's notice line; "%1" is the year of the program file's last modification.
QString DeveloperNoticeFormat();
// The notice line for a year.
QString DeveloperNotice(int year);
// The rights statement under the notice.
QString RightsStatement();

}  // namespace Velumix
