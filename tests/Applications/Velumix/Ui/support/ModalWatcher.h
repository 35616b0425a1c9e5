#pragma once

// Answers the modal windows a test opens: each time one appears, the next scripted answer
// runs on it. The test reads afterwards what appeared.

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QMessageBox;

namespace VelumixTest {

class TModalWatcher {
public:
    using TAnswer = std::function<void(QWidget* modal)>;

    TModalWatcher();
    ~TModalWatcher();
    TModalWatcher(const TModalWatcher&) = delete;
    TModalWatcher& operator=(const TModalWatcher&) = delete;

    // Answers the next modal window; later windows take later answers.
    void Then(TAnswer answer);

    // What appeared, in order: object name of each modal window.
    const QStringList& Seen() const { return FSeen; }
    // The message boxes' texts ("instruction|content|title"), in order.
    const QStringList& MessageTexts() const { return FMessageTexts; }
    int Pending() const { return static_cast<int>(FAnswers.size()); }

    // Answers for message boxes.
    static TAnswer PressButton(const QString& caption);
    static TAnswer PressEscape();
    static TAnswer CloseWindow();

private:
    void Poll();

    QTimer FTimer;
    QList<TAnswer> FAnswers;
    // Every window answered so far: one that shows again after a nested box closes is not new.
    QList<QPointer<QWidget>> FAnswered;
    QStringList FSeen;
    QStringList FMessageTexts;
};

// The button of a box by its caption.
QAbstractButton* FindButton(QWidget* window, const QString& caption);

}  // namespace VelumixTest
