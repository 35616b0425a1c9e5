#include "ModalWatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

namespace VelumixTest {

TModalWatcher::TModalWatcher() {
    FTimer.setInterval(5);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
    FTimer.start();
}

TModalWatcher::~TModalWatcher() = default;

void TModalWatcher::Then(TAnswer answer) {
    FAnswers.append(std::move(answer));
}

void TModalWatcher::Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || FAnswered.contains(modal) || !modal->isVisible()) {
        return;
    }
    FAnswered.removeAll(nullptr);
    FAnswered.append(modal);
    FSeen.append(modal->objectName());
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        FMessageTexts.append(QStringList{box->text(), box->informativeText(), box->windowTitle()}
                                 .join(QLatin1Char('|')));
    }
    if (FAnswers.isEmpty()) {
        // Nothing scripted: a window nobody expected must not hang the test.
        modal->close();
        return;
    }
    const TAnswer answer = FAnswers.takeFirst();
    const QPointer<QWidget> answered = modal;
    // Answered from an event of its own: the answer may open a window in turn, and this
    // timer does not fire again while its own handler runs.
    QTimer::singleShot(0, &FTimer, [this, answer, answered] {
        if (!answered) {
            return;
        }
        // Shortcuts reach only the active window, as they would for a person.
        answered->activateWindow();
        if (!QTest::qWaitForWindowActive(answered, 2000)) {
            FSeen.append(QStringLiteral("never active"));
        }
        if (!answered) {
            return;
        }
        answer(answered);
        // An answer that failed half-way would leave the test waiting for ever.
        if (answered && answered->isVisible()) {
            FSeen.append(QStringLiteral("left open: ") + answered->objectName());
            answered->close();
        }
    });
}

QAbstractButton* FindButton(QWidget* window, const QString& caption) {
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->text() == caption) {
            return button;
        }
    }
    return nullptr;
}

TModalWatcher::TAnswer TModalWatcher::PressButton(const QString& caption) {
    return [caption](QWidget* modal) {
        if (QAbstractButton* button = FindButton(modal, caption)) {
            button->click();
        } else {
            modal->close();
        }
    };
}

TModalWatcher::TAnswer TModalWatcher::PressEscape() {
    return [](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); };
}

TModalWatcher::TAnswer TModalWatcher::CloseWindow() {
    return [](QWidget* modal) { modal->close(); };
}

}  // namespace VelumixTest
