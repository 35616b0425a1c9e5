#pragma once

// Where the framework keeps its configuration, the running executable, the version block of
// an executable and the program's own version values.

#include <QString>

namespace Kv {

// The user's configuration folder (the user's data folder, then Hestranworks/Tarnevolde/),
// created with its missing parents when asked for; ends with "/". Raises EOSError when it
// cannot be created.
QString UserConfigurationFolder();

// The configuration folder shared by every user (the first system configuration folder, then
// Hestranworks/Tarnevolde/), where an administrator puts log settings and localization files.
// A system folder is never created: when it does not exist the user's folder stands in.
// Ends with "/".
QString CommonConfigurationFolder();

// The full path of the running executable.
QString ExecutableFileName();
// The running executable's folder, ending with "/".
QString ExecutableFolder();

}  // namespace Kv
