/*
 * Builds and runs the modal dialog that asks for a private key's password. The constructor lays
 * out four parts in order: a prompt that names the certificate by its display name, a red notice,
 * a masked password field, and OK and Cancel buttons. The notice is visible only when the previous
 * attempt was wrong. KeyPassword creates the dialog over DialogParent, runs it modally and returns
 * the field's text only when the dialog is accepted. Scaling to the desktop font happens in the
 * base class when the dialog is shown, so the pixel values here are design sizes.
 */
#include "EDKeyPasswordFm.h"

#include "EDConst.h"
#include "EDSignFm.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace Velumix {

TEDKeyPasswordFm::TEDKeyPasswordFm(const Kv::TKvCertificate& certificate, bool previousWasWrong,
                                   QWidget* parent)
    : TEDScaledForm<QDialog>(parent) {
    setObjectName(QStringLiteral("EDKeyPasswordFm"));
    setWindowTitle(EDConst::KeyPasswordCaption);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    FPromptLabel = new QLabel(
        EDConst::KeyPasswordPromptFormat.arg(GetCertificateDisplayName(certificate)), this);
    FPromptLabel->setWordWrap(true);
    FPromptLabel->setMinimumWidth(360);
    layout->addWidget(FPromptLabel);

    FWrongPasswordLabel = new QLabel(EDConst::KeyPasswordWrong, this);
    QPalette red = FWrongPasswordLabel->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    FWrongPasswordLabel->setPalette(red);
    // The notice is created in every case and only hidden, so WrongPasswordLabel always returns a
    // live label whatever the flag.
    FWrongPasswordLabel->setVisible(previousWasWrong);
    layout->addWidget(FWrongPasswordLabel);

    auto* form = new QFormLayout();
    FPasswordEdit = new QLineEdit(this);
    FPasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    FPasswordEdit->setEchoMode(QLineEdit::Password);
    auto* passwordLabel = new QLabel(EDConst::KeyPasswordLabel, this);
    passwordLabel->setBuddy(FPasswordEdit);
    form->addRow(passwordLabel, FPasswordEdit);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(EDConst::OkCaption, QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    buttons->addButton(EDConst::CancelCaption, QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // SetFixedSize holds the dialog at its layout's size hint and makes it not resizable; the
    // prompt's minimum width of 360 decides where its text wraps.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The focus goes to the password field so that typing starts at once, without a click or Tab.
    FPasswordEdit->setFocus();
}

std::optional<QString> TEDKeyPasswordFm::KeyPassword(const Kv::TKvCertificate& certificate,
                                                     bool previousWasWrong) {
    TEDKeyPasswordFm dialog(certificate, previousWasWrong, DialogParent());
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    // An accepted empty field gives an empty string, not nullopt: only Cancel, Esc or the close
    // box give no value, since each of them rejects the dialog.
    return dialog.PasswordEdit()->text();
}

}  // namespace Velumix
