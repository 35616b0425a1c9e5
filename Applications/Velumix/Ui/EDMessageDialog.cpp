/*
 * Turns a message into an instruction and a content text and shows both in a QMessageBox subclass.
 * ComposeMessageText applies the text rules through TrimBlanks and CloseSentence.
 * ShowMessageDialog maps the icon and adds the buttons in the caller's order, then runs the box
 * modally. It converts the outcome into a button index, or into -1 when the box was dismissed.
 * TEDMessageBox records a dismissal itself, so Esc and the close box both give -1 whichever
 * buttons the box has.
 */
#include "EDMessageDialog.h"

#include "EDScaledForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>

namespace Velumix {

namespace {

// Blanks in the sense of the text rules: every character up to the space.
QString TrimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Every code point up to U+0020 counts as a blank, so tabs, newlines and other control
    // characters are trimmed as well.
    while (begin < end && text.at(begin).unicode() <= u' ') {
        ++begin;
    }
    while (end > begin && text.at(end - 1).unicode() <= u' ') {
        --end;
    }
    return text.mid(begin, end - begin);
}

QString CloseSentence(const QString& text) {
    QString trimmed = TrimBlanks(text);
    // Only a final letter or digit gets a period: "Saved" becomes "Saved.", while "Saved?" and
    // "Saved." stay as they are, and an empty text stays empty rather than becoming a lone ".".
    if (!trimmed.isEmpty() && (trimmed.back().isLetter() || trimmed.back().isDigit())) {
        trimmed += QLatin1Char('.');
    }
    return trimmed;
}

// QMessageBox treats Esc and the close box as a press of its escape button, and ignores the
// close box when it has none; the callers want neither, only "dismissed".
class TEDMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    bool Dismissed() const { return FDismissed; }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            Dismiss();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        // A close that follows a button press is not a dismissal; the clicked button stays the
        // result.
        if (!FDismissed && clickedButton() == nullptr) {
            FDismissed = true;
        }
        event->accept();
        // Calling QDialog's handler directly bypasses QMessageBox's handler, which would ignore
        // the close box when the box has no escape button.
        QDialog::closeEvent(event);
    }

private:
    void Dismiss() {
        FDismissed = true;
        // Ends exec with a code that no button produces; the result is read from Dismissed, not
        // from exec's return value.
        QDialog::done(-1);
    }

    bool FDismissed = false;
};

QIcon ShieldIcon(const QStyle* style) {
    // Theme icons are tried in this order; the style's warning icon is used only when the theme
    // has none of them.
    for (const char* name : {"security-high", "security-high-symbolic", "dialog-password"}) {
        const QIcon icon = QIcon::fromTheme(QLatin1String(name));
        if (!icon.isNull()) {
            return icon;
        }
    }
    return style->standardIcon(QStyle::SP_MessageBoxWarning);
}

}  // namespace

TEDMessageText ComposeMessageText(const QString& content, const QString& instruction) {
    QString rest = content;
    QString head = instruction;
    const qsizetype caret = rest.indexOf(QLatin1Char('^'));
    // The caret splits the content only when no instruction was given. For example, content
    // "Cannot save^Disk full|Try again" with no instruction gives the instruction "Cannot save."
    // and the content "Disk full. Try again.".
    if (head.isEmpty() && caret >= 0) {
        head = rest.left(caret);
        rest = rest.mid(caret + 1);
    }

    QString composed;
    qsizetype start = 0;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest.at(i) == QLatin1Char('^') || rest.at(i) == QLatin1Char('|')) {
            // Trimming the joined text also collapses empty sentences: "a||b" gives "a. b.",
            // because the second separator adds only a blank, which is trimmed away again.
            composed = CloseSentence(composed + rest.mid(start, i - start));
            start = i + 1;
            // One blank joins the sentence to the rest, whatever blanks the rest began with.
            while (start < rest.size() && rest.at(start).unicode() <= u' ') {
                ++start;
            }
            if (!composed.isEmpty()) {
                composed += QLatin1Char(' ');
            }
            // Setting i to start - 1 lets the loop's ++i resume at the first non-blank character
            // after the separator.
            i = start - 1;
        }
    }
    composed = CloseSentence(composed + rest.mid(start));
    return {CloseSentence(head), composed};
}

int ShowMessageDialog(const QString& content, const QString& title, const QString& instruction,
                      TEDMessageIcon icon, int defaultButton, const QStringList& buttons) {
    const TEDMessageText text = ComposeMessageText(content, instruction);

    TEDMessageBox box(DialogParent());
    box.setObjectName(QLatin1String(kMessageDialogObjectName));
    box.setWindowTitle(title.isEmpty()
                           ? QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                           : title);
    // Without an instruction, the content is the main text; with one, the instruction is the main
    // text and the content becomes the informative text below it.
    if (text.Instruction.isEmpty()) {
        box.setText(text.Content);
    } else {
        box.setText(text.Instruction);
        box.setInformativeText(text.Content);
    }
    switch (icon) {
        case TEDMessageIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case TEDMessageIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case TEDMessageIcon::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case TEDMessageIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case TEDMessageIcon::Shield: {
            const int extent = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
            // setIconPixmap takes a pixmap, so the shield is rendered at the style's message-box
            // icon size to match the standard icons.
            box.setIconPixmap(ShieldIcon(box.style()).pixmap(extent, extent));
            break;
        }
        case TEDMessageIcon::None:
            break;
    }

    // One role for every button keeps them in the caller's order: roles would let the
    // platform's button layout rearrange them.
    QList<QPushButton*> pushButtons;
    for (const QString& caption : buttons) {
        pushButtons.append(box.addButton(caption, QMessageBox::ActionRole));
    }
    // A default index outside the list, such as -1, leaves the choice of default button to Qt.
    if (defaultButton >= 0 && defaultButton < pushButtons.size()) {
        box.setDefaultButton(pushButtons.at(defaultButton));
    }

    box.exec();
    if (box.Dismissed()) {
        return -1;
    }
    // A button that is not in the list gives -1. This covers the OK button that QMessageBox adds
    // when it is given no buttons.
    return static_cast<int>(pushButtons.indexOf(qobject_cast<QPushButton*>(box.clickedButton())));
}

}  // namespace Velumix
