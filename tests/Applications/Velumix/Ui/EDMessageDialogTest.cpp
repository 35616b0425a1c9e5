// The message routine: the sentence rules as one table, then the box itself.

#include "EDMessageDialog.h"
#include "ModalWatcher.h"
#include "UiTestMain.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace Velumix;
using VelumixTest::TModalWatcher;

namespace {
// Captions in the order passed to ShowMessageDialog. The routine returns a pressed button's index
// in this list, e.g. "&No" gives 1.
const QStringList kYesNoCancel = {QStringLiteral("&Yes"), QStringLiteral("&No"),
                                  QStringLiteral("Cancel")};
}

class EDMessageDialogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Columns are the raw content, the given instruction, then the expected instruction and
    // content. Each part is trimmed and empty parts are dropped. A full stop follows a part ending
    // in a letter or digit, and parts are joined by single blanks.
    void composesText_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("instruction");
        QTest::addColumn<QString>("shownInstruction");
        QTest::addColumn<QString>("shownContent");

        QTest::newRow("plain content gets a full stop") << "Файл не найден" << "" << ""
                                                        << "Файл не найден.";
        // With no instruction given, the text before the first caret becomes the instruction, e.g.
        // "A^B" gives instruction "A." and content "B.".
        QTest::newRow("instruction from the first caret")
            << "Не удалось сохранить^Диск заполнен" << "" << "Не удалось сохранить."
            << "Диск заполнен.";
        // Once an instruction is given, the caret no longer splits one off, so "Первое^Второе"
        // becomes two sentences of content.
        QTest::newRow("given instruction keeps carets in the content")
            << "Первое^Второе" << "Заголовок" << "Заголовок." << "Первое. Второе.";
        // Only the first caret separates the instruction. Later carets and every bar are plain
        // sentence breaks, so four parts give four sentences.
        QTest::newRow("several carets and bars")
            << "Вопрос^раз|два^три|четыре" << "" << "Вопрос." << "раз. два. три. четыре.";
        QTest::newRow("blanks around the breaks")
            << "  Вопрос  ^  раз  |  два  " << "" << "Вопрос." << "раз. два.";
        QTest::newRow("a digit ends a sentence") << "Код 42|Повторите" << "" << ""
                                                 << "Код 42. Повторите.";
        // A part already ending in "?", "!", ":" or ")" gets nothing added.
        QTest::newRow("punctuation stays as it is")
            << "Продолжить?|Внимание!|Итог:|Скобка)" << "" << ""
            << "Продолжить? Внимание! Итог: Скобка)";
        QTest::newRow("latin letters too") << "Error|Retry" << "" << "" << "Error. Retry.";
        // Two bars in a row and a trailing bar give empty parts, which are skipped rather than
        // turned into lone full stops.
        QTest::newRow("empty parts leave no double blanks")
            << "раз||два|" << "" << "" << "раз. два.";
        // An empty part on either side of the caret stays empty and gets no full stop.
        QTest::newRow("empty instruction part") << "^текст" << "" << "" << "текст.";
        QTest::newRow("empty content part") << "Вопрос^" << "" << "Вопрос." << "";
        QTest::newRow("nothing at all") << "" << "" << "" << "";
        // The line break lies inside a single part and is kept. The part already ends in "?", so
        // nothing is added.
        QTest::newRow("line break inside stays")
            << "Закрытие приведет к потере изменений.\r\nПродолжить?" << "" << ""
            << "Закрытие приведет к потере изменений.\r\nПродолжить?";
        // A given instruction is trimmed and finished like any other part.
        QTest::newRow("instruction is trimmed") << "текст" << "  Внимание  " << "Внимание."
                                                << "текст.";
    }
    void composesText() {
        QFETCH(QString, content);
        QFETCH(QString, instruction);
        QFETCH(QString, shownInstruction);
        QFETCH(QString, shownContent);
        const TEDMessageText text = ComposeMessageText(content, instruction);
        QCOMPARE(text.Instruction, shownInstruction);
        QCOMPARE(text.Content, shownContent);
    }

    // Arguments are content, title, an empty string, icon, default button index and captions. The
    // box's properties are read inside the action while it is shown, then checked after
    // ShowMessageDialog returns.
    void boxShowsTitleIconAndButtonsInOrder() {
        TModalWatcher watcher;
        QString title;
        QStringList captions;
        QString defaultCaption;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString text;
        QString informative;
        watcher.Then([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box != nullptr);
            title = box->windowTitle();
            icon = box->icon();
            text = box->text();
            informative = box->informativeText();
            // The order on screen: by position, left to right.
            QList<QAbstractButton*> buttons = box->buttons();
            // Comparing this sorted list with kYesNoCancel asserts that the box lays the buttons
            // out in the order they were passed.
            std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) {
                return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
            });
            for (QAbstractButton* button : buttons) {
                captions.append(button->text());
            }
            defaultCaption = box->defaultButton() ? box->defaultButton()->text() : QString();
            // Clicking the default button ends the box. With default index 1 that is "&No", so the
            // result is 1.
            box->defaultButton()->click();
        });
        const int result = ShowMessageDialog(QStringLiteral("Сохранить изменения^в документе"),
                                             QStringLiteral("Внимание"), QString(),
                                             TEDMessageIcon::Question, 1, kYesNoCancel);
        QCOMPARE(result, 1);
        QCOMPARE(title, QStringLiteral("Внимание"));
        QCOMPARE(icon, QMessageBox::Question);
        // The caret split puts the instruction in the box's main text and the content in its
        // informative text, each with its full stop.
        QCOMPARE(text, QStringLiteral("Сохранить изменения."));
        QCOMPARE(informative, QStringLiteral("в документе."));
        QCOMPARE(captions, kYesNoCancel);
        QCOMPARE(defaultCaption, QStringLiteral("&No"));
    }

    // Code 0 gives neither icon nor pixmap. Codes 1 to 4 give standard icons, and each of these
    // also sets a pixmap.
    void boxIcons_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("icon");
        QTest::addColumn<bool>("hasPixmap");
        QTest::newRow("0 none") << 0 << int(QMessageBox::NoIcon) << false;
        QTest::newRow("1 warning") << 1 << int(QMessageBox::Warning) << true;
        QTest::newRow("2 question") << 2 << int(QMessageBox::Question) << true;
        QTest::newRow("3 error") << 3 << int(QMessageBox::Critical) << true;
        QTest::newRow("4 information") << 4 << int(QMessageBox::Information) << true;
        // The shield is a picture of its own, not one of the box's standard icons.
        QTest::newRow("6 shield") << 6 << int(QMessageBox::NoIcon) << true;
    }
    // The code is cast straight to TEDMessageIcon, so the row numbers are the enum's own values.
    void boxIcons() {
        QFETCH(int, code);
        QFETCH(int, icon);
        QFETCH(bool, hasPixmap);
        TModalWatcher watcher;
        int shownIcon = -1;
        bool shownPixmap = false;
        watcher.Then([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            shownIcon = box->icon();
            shownPixmap = !box->iconPixmap().isNull();
            // Clicking the only button closes the box so that ShowMessageDialog returns.
            box->buttons().first()->click();
        });
        ShowMessageDialog(QStringLiteral("Текст"), QStringLiteral("Заголовок"), QString(),
                          static_cast<TEDMessageIcon>(code), 0, {QStringLiteral("OK")});
        QCOMPARE(shownIcon, icon);
        QCOMPARE(shownPixmap, hasPixmap);
    }

    void boxWithoutTitleShowsTheExecutableName() {
        TModalWatcher watcher;
        watcher.Then(TModalWatcher::PressButton(QStringLiteral("OK")));
        ShowMessageDialog(QStringLiteral("Текст"), QString(), QString(), TEDMessageIcon::Error, 0,
                          {QStringLiteral("OK")});
        QCOMPARE(watcher.MessageTexts().size(), 1);
        // A recorded message holds "|"-separated fields, and the title is the third. With no title
        // given, the box shows the executable's file name without its folder.
        QCOMPARE(watcher.MessageTexts().first().section(QLatin1Char('|'), 2),
                 QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    }

    // A caption press returns that caption's index in the list. Escape and the close box return -1
    // whether or not a Cancel button exists.
    void returnsThePressedIndexOrMinusOne_data() {
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("result");
        QTest::newRow("&Yes") << kYesNoCancel << "&Yes" << 0;
        QTest::newRow("&No") << kYesNoCancel << "&No" << 1;
        QTest::newRow("Cancel") << kYesNoCancel << "Cancel" << 2;
        QTest::newRow("Esc with Cancel present") << kYesNoCancel << "<esc>" << -1;
        QTest::newRow("close box with Cancel present") << kYesNoCancel << "<close>" << -1;
        // A lone OK would be the box's own escape button; Esc still means "dismissed".
        QTest::newRow("Esc on a lone OK") << QStringList{"OK"} << "<esc>" << -1;
        QTest::newRow("close box on a lone OK") << QStringList{"OK"} << "<close>" << -1;
        QTest::newRow("OK of OK/Cancel") << QStringList{"OK", "Cancel"} << "OK" << 0;
        QTest::newRow("Esc on &Yes/&No") << QStringList{"&Yes", "&No"} << "<esc>" << -1;
    }
    void returnsThePressedIndexOrMinusOne() {
        QFETCH(QStringList, buttons);
        QFETCH(QString, action);
        QFETCH(int, result);
        TModalWatcher watcher;
        if (action == QLatin1String("<esc>")) {
            watcher.Then(TModalWatcher::PressEscape());
        } else if (action == QLatin1String("<close>")) {
            watcher.Then(TModalWatcher::CloseWindow());
        } else {
            watcher.Then(TModalWatcher::PressButton(action));
        }
        QCOMPARE(ShowMessageDialog(QStringLiteral("Вопрос?"), QStringLiteral("Заголовок"),
                                   QString(), TEDMessageIcon::Question, 0, buttons),
                 result);
        // No action is left queued, which shows that the box really appeared and was answered.
        QCOMPARE(watcher.Pending(), 0);
    }

    // Return presses the default button, here index 2 ("Cancel"). The result is therefore its
    // index, unlike Escape, which gives -1.
    void enterPressesTheDefaultButton() {
        TModalWatcher watcher;
        watcher.Then([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Return); });
        QCOMPARE(ShowMessageDialog(QStringLiteral("Вопрос?"), QStringLiteral("Заголовок"),
                                   QString(), TEDMessageIcon::Question, 2, kYesNoCancel),
                 2);
    }
};

VELUMIX_UI_TEST_MAIN(EDMessageDialogTest)
#include "EDMessageDialogTest.moc"
