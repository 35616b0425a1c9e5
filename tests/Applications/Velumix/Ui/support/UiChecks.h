#pragma once

// Checks every window test makes.

#include <QStringList>

class QWidget;

namespace VelumixTest {

// The controls a person can reach (by keyboard or mouse) whose accessibility name is empty,
// by object name or class: a screen reader, and the end-to-end tests, could not find them.
QStringList ControlsWithoutAccessibleName(QWidget* window);

}  // namespace VelumixTest
