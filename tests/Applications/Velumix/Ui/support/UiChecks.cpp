/*
 * Lists the controls of a window that a person can reach but that carry no accessible name. It
 * walks every descendant widget, keeps only buttons, line edits and scroll areas, skips header
 * views and children of tab bars, and then asks Qt's accessibility layer for each one's name. A
 * name made only of whitespace counts as empty.
 */
#include "UiChecks.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QHeaderView>
#include <QLineEdit>
#include <QTabBar>
#include <QWidget>

namespace VelumixTest {

QStringList ControlsWithoutAccessibleName(QWidget* window) {
    QStringList unnamed;
    for (QWidget* control : window->findChildren<QWidget*>()) {
        const bool reachable = qobject_cast<QAbstractButton*>(control) != nullptr ||
                               qobject_cast<QLineEdit*>(control) != nullptr ||
                               qobject_cast<QAbstractScrollArea*>(control) != nullptr;
        // A header is named by its column titles; a tab bar's scroll buttons by the bar.
        if (!reachable || qobject_cast<QHeaderView*>(control) != nullptr ||
            qobject_cast<QTabBar*>(control->parentWidget()) != nullptr) {
            continue;
        }
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        if (accessible == nullptr || accessible->text(QAccessible::Name).trimmed().isEmpty()) {
            // Each control is reported by its object name, or by its class name when it has none;
            // two unnamed buttons of one class both show as "QPushButton".
            unnamed.append(control->objectName().isEmpty()
                               ? QString::fromLatin1(control->metaObject()->className())
                               : control->objectName());
        }
    }
    return unnamed;
}

}  // namespace VelumixTest
