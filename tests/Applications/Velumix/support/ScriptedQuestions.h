#pragma once

// Plays the user at the engine's message boxes: answers from a queue the test fills, and
// records every question asked so the test can check its text, title, icon and buttons.

#include "EDEditorEngineUi.h"

#include <QList>
#include <QStringList>

#include <gtest/gtest.h>

#include <deque>

namespace VelumixTest {

class TScriptedQuestions : public Velumix::IEDEditorEngineUi {
public:
    struct TQuestion {
        QString Content, Title;
        Velumix::TEDMessageIcon Icon;
        int DefaultButton;
        QStringList Buttons;
    };

    std::deque<int> FAnswers;
    QList<TQuestion> FQuestions;

    int ShowMessageDialog(const QString& content, const QString& title, const QString&,
                          Velumix::TEDMessageIcon icon, int defaultButton,
                          const QStringList& buttons) override {
        FQuestions.append({content, title, icon, defaultButton, buttons});
        if (FAnswers.empty()) {
            ADD_FAILURE() << "unexpected question: " << content.toStdString();
            return -1;
        }
        const int answer = FAnswers.front();
        FAnswers.pop_front();
        return answer;
    }
};

}  // namespace VelumixTest
