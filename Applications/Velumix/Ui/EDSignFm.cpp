/*
 * Implements the signing dialog, where the user chooses a certificate, writes a comment and
 * confirms. GetCertificateDisplayName takes the CN value out of a subject name through
 * SubjectParts and UnescapedValue, and falls back to the whole name. TEDSignFm routes its buttons,
 * F-key shortcuts and Enter in the comment field through three QActions. The buttons mirror the
 * actions' enabled state, and OK stays disabled until a certificate is chosen. QuerySignParams
 * runs the dialog modally and hands back the certificate and the comment together with whether the
 * user confirmed.
 */
#include "EDSignFm.h"

#include "EDCapicomUtils.h"
#include "EDConst.h"
#include "EDErrorHandler.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

namespace Velumix {

namespace {

// The parts of a subject name, split at commas that are not escaped or quoted.
QStringList SubjectParts(const QString& subjectName) {
    QStringList parts;
    QString part;
    bool quoted = false;
    for (qsizetype i = 0; i < subjectName.size(); ++i) {
        const QChar ch = subjectName.at(i);
        // A backslash is kept together with the character after it, so an escaped comma or quote
        // neither splits the name nor toggles quoting; a backslash at the very end is an ordinary
        // character.
        if (ch == QLatin1Char('\\') && i + 1 < subjectName.size()) {
            part += ch;
            part += subjectName.at(++i);
            continue;
        }
        if (ch == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (ch == QLatin1Char(',') && !quoted) {
            // For example, 'CN="Lab, Unit 2", O=Org' yields 'CN="Lab, Unit 2"' as its first part,
            // because the comma inside the quotes does not split.
            parts.append(part.trimmed());
            part.clear();
            continue;
        }
        part += ch;
    }
    parts.append(part);
    return parts;
}

// A value as written in a subject name, without its quotes and escapes.
QString UnescapedValue(const QString& value) {
    QString text = value;
    // Quotes are stripped only when the value both starts and ends with one; each backslash is
    // then dropped and the following character kept, so 'A\,B' becomes 'A,B'.
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'))) {
        text = text.mid(1, text.size() - 2);
    }
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\\') && i + 1 < text.size()) {
            ++i;
        }
        result += text.at(i);
    }
    return result;
}

}  // namespace

QString GetCertificateDisplayName(const QString& subjectName) {
    for (const QString& part : SubjectParts(subjectName)) {
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        // The first part whose key is CN, in any case, wins; a name with no CN part is shown
        // whole.
        if (equals >= 0 && part.left(equals).compare(QLatin1String("CN"), Qt::CaseInsensitive) == 0) {
            return UnescapedValue(part.mid(equals + 1));
        }
    }
    return subjectName;
}

QString GetCertificateDisplayName(const Kv::TKvCertificate& certificate) {
    return GetCertificateDisplayName(certificate.SubjectName());
}

TEDSignFm::TEDSignFm(TEDCapicomWrapper& ADataSigner, QWidget* parent)
    : TEDScaledForm<QDialog>(parent), FDataSigner(ADataSigner) {
    setObjectName(QStringLiteral("EDSignFm"));
    CreateControls();
}

void TEDSignFm::CreateControls() {
    setWindowTitle(EDConst::SignFormCaption);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // The fixed size is in design pixels; on the first show ScaleForm scales the size limits and
    // the size, and also the children, which are placed by setGeometry without a layout.
    setFixedSize(397, 159);

    FChooseCertificateAction = new QAction(EDConst::ChooseCertificateCaption, this);
    FChooseCertificateAction->setShortcut(QKeySequence(Qt::Key_F4));
    FOKAction = new QAction(EDConst::OkCaption, this);
    FOKAction->setShortcuts({QKeySequence(Qt::Key_F2), QKeySequence(Qt::CTRL | Qt::Key_S)});
    FOKAction->setEnabled(false);
    FCancelAction = new QAction(EDConst::CancelCaption, this);
    for (QAction* action : {FChooseCertificateAction, FOKAction, FCancelAction}) {
        // Window shortcuts fire wherever the focus is inside this dialog, including in the comment
        // field.
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
    connect(FChooseCertificateAction, &QAction::triggered, this,
            [this] { ChooseCertificateActionExecute(); });
    connect(FOKAction, &QAction::triggered, this, [this] { OKActionExecute(); });
    connect(FCancelAction, &QAction::triggered, this, [this] { CancelActionExecute(); });

    FCertificateLabel = new QLabel(EDConst::CertificateLabel, this);
    FCertificateLabel->setGeometry(8, 11, 73, 15);

    FCertificateEdit = new QLineEdit(this);
    FCertificateEdit->setObjectName(QStringLiteral("CertificateEdit"));
    FCertificateEdit->setGeometry(83, 8, 285, 21);
    FCertificateEdit->setReadOnly(true);
    FCertificateEdit->setFocusPolicy(Qt::ClickFocus);
    QPalette highlight = FCertificateEdit->palette();
    highlight.setColor(QPalette::Base, highlight.color(QPalette::Light));
    FCertificateEdit->setPalette(highlight);
    FCertificateLabel->setBuddy(FCertificateEdit);

    FChooseCertificateButton = new QPushButton(EDConst::ChooseCertificateCaption, this);
    FChooseCertificateButton->setObjectName(QStringLiteral("ChooseCertificateButton"));
    FChooseCertificateButton->setGeometry(368, 8, 21, 21);
    FChooseCertificateButton->setAccessibleName(EDConst::ChooseCertificateTitle);
    FChooseCertificateButton->setAutoDefault(false);
    connect(FChooseCertificateButton, &QPushButton::clicked, FChooseCertificateAction,
            &QAction::trigger);
    // The button follows the action's enabled state, so disabling the action while a selection is
    // running also greys out the button.
    connect(FChooseCertificateAction, &QAction::enabledChanged, FChooseCertificateButton,
            &QPushButton::setEnabled);

    FCommentLabel = new QLabel(EDConst::CommentLabel, this);
    FCommentLabel->setGeometry(8, 38, 73, 15);

    FCommentMemo = new QPlainTextEdit(this);
    FCommentMemo->setObjectName(QStringLiteral("CommentMemo"));
    FCommentMemo->setGeometry(83, 36, 306, 90);
    FCommentMemo->setTabChangesFocus(true);
    FCommentMemo->installEventFilter(this);
    FCommentLabel->setBuddy(FCommentMemo);
    // The length limit is checked after every change, whether it comes from typing or from
    // pasting.
    connect(FCommentMemo, &QPlainTextEdit::textChanged, this, [this] { LimitComment(); });

    FOKButton = new QPushButton(EDConst::SignOkCaption, this);
    FOKButton->setObjectName(QStringLiteral("OKButton"));
    FOKButton->setGeometry(203, 130, 90, 25);
    FOKButton->setDefault(true);
    // The button starts disabled by hand because enabledChanged fires only on a change, and the
    // action was already disabled before this connection was made.
    FOKButton->setEnabled(false);
    connect(FOKButton, &QPushButton::clicked, FOKAction, &QAction::trigger);
    connect(FOKAction, &QAction::enabledChanged, FOKButton, &QPushButton::setEnabled);

    FCancelButton = new QPushButton(EDConst::CancelCaption, this);
    FCancelButton->setObjectName(QStringLiteral("CancelButton"));
    FCancelButton->setGeometry(299, 130, 90, 25);
    FCancelButton->setAutoDefault(false);
    connect(FCancelButton, &QPushButton::clicked, FCancelAction, &QAction::trigger);

    setTabOrder(FChooseCertificateButton, FCertificateEdit);
    setTabOrder(FCertificateEdit, FCommentMemo);
    setTabOrder(FCommentMemo, FOKButton);
    setTabOrder(FOKButton, FCancelButton);
    FChooseCertificateButton->setFocus();
}

bool TEDSignFm::QuerySignParams(TEDCapicomWrapper& DataSigner, Kv::TKvCertificate& ACertificate,
                                QString& AComment) {
    // The outputs are cleared first, so an exception out of the dialog leaves them empty rather
    // than holding the caller's earlier values.
    ACertificate = Kv::TKvCertificate();
    AComment.clear();
    TEDSignFm dialog(DataSigner, DialogParent());
    const bool confirmed = dialog.exec() == QDialog::Accepted;
    // The certificate and the comment are returned even when the user cancelled; callers decide by
    // the return value.
    ACertificate = dialog.Certificate();
    AComment = dialog.GetComment();
    return confirmed;
}

QString TEDSignFm::GetComment() const {
    return FCommentMemo->toPlainText();
}

void TEDSignFm::ChooseCertificateActionExecute() {
    // Disabling the action while the selection window is open keeps F4 and the button from
    // starting a second selection.
    FChooseCertificateAction->setEnabled(false);
    Kv::TKvCertificate chosen;
    try {
        chosen = FDataSigner.SelectCertificate(EDConst::ChooseCertificateTitle,
                                               EDConst::ChooseCertificatePrompt);
    } catch (const std::exception& E) {
        // The dialog stays open with its earlier choice; the user may try again.
        FChooseCertificateAction->setEnabled(true);
        // The error is reported here, so it does not leave the slot, and the action has already
        // been re-enabled.
        TExceptionHandler::AppExceptionHandler(this, E);
        return;
    }
    FChooseCertificateAction->setEnabled(true);
    // A cancelled selection keeps the earlier choice: the name on show is the certificate
    // that OK signs with.
    if (!chosen.IsNull()) {
        FCertificate = chosen;
        FCertificateEdit->setText(GetCertificateDisplayName(chosen));
        // Moving the cursor to the start makes a long name show its beginning.
        FCertificateEdit->setCursorPosition(0);
        FOKAction->setEnabled(true);
    }
}

void TEDSignFm::OKActionExecute() {
    accept();
}

void TEDSignFm::CancelActionExecute() {
    reject();
}

bool TEDSignFm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FCommentMemo && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Return and Enter never insert a line break in the comment, with or without modifiers;
        // they sign when OK is enabled and are swallowed otherwise.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (FOKAction->isEnabled()) {
                FOKAction->trigger();
            }
            return true;
        }
    }
    return TEDScaledForm<QDialog>::eventFilter(watched, event);
}

void TEDSignFm::LimitComment() {
    // The length is counted in QString units, that is, UTF-16 code units.
    const qsizetype overflow = FCommentMemo->toPlainText().size() - kMaxCommentLength;
    if (overflow <= 0) {
        return;
    }
    // What was just typed or pasted stands before the cursor: that is what goes.
    QTextCursor cursor = FCommentMemo->textCursor();
    // A paste that exceeds the limit by 4 loses its last 4 characters before the cursor. The
    // removal fires textChanged again, and that second call returns at once because the overflow
    // is then zero.
    cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, static_cast<int>(overflow));
    cursor.removeSelectedText();
}

}  // namespace Velumix
