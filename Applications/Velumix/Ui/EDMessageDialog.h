#pragma once

// The one routine through which every message box of the program passes: the text rules that
// turn a message into the box's instruction and content, and the box itself.

#include "EDEditorEngineUi.h"

#include <QString>
#include <QStringList>

class QWidget;

namespace Velumix {

struct TEDMessageText {
    QString Instruction;
    QString Content;
};

// Without an instruction, the part of the content before its first "^" becomes one. The
// instruction is trimmed and closed with "." after a letter or digit; in the content every "^"
// and "|" ends a sentence the same way and one blank joins it to the rest.
TEDMessageText ComposeMessageText(const QString& content, const QString& instruction);

// Shows the box modally over the active window; the index of the pressed button counted from
// 0, or -1 when the box was dismissed with Esc or its close box. A box without a title shows
// the executable's file name.
int ShowMessageDialog(const QString& content, const QString& title, const QString& instruction,
                      TEDMessageIcon icon, int defaultButton, const QStringList& buttons);

// The object name of the box, by which tests and the accessibility tree find it.
inline constexpr char kMessageDialogObjectName[] = "MessageDialog";

}  // namespace Velumix
