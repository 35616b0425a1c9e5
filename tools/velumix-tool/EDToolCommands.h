#pragma once

// The commands of velumix-tool. Their names, arguments, options, JSON and exit statuses are
// an interface that scripts depend on: change them only by adding.

#include "EDToolFramework.h"

namespace Velumix {

class TEDConsoleUi;

QList<TEDToolCommand> ToolCommands(TEDConsoleUi& ui);

}  // namespace Velumix
