#pragma once

// Asks for the password of a protected private key before signing with it.

#include "EDScaledForm.h"
#include "KvCertificate.h"

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;

namespace Velumix {

class TEDKeyPasswordFm : public TEDScaledForm<QDialog> {
public:
    TEDKeyPasswordFm(const Kv::TKvCertificate& certificate, bool previousWasWrong,
                     QWidget* parent = nullptr);

    // The password; no value when the user cancelled.
    static std::optional<QString> KeyPassword(const Kv::TKvCertificate& certificate,
                                              bool previousWasWrong);

    QLineEdit* PasswordEdit() const { return FPasswordEdit; }
    QLabel* WrongPasswordLabel() const { return FWrongPasswordLabel; }

private:
    QLabel* FPromptLabel = nullptr;
    QLabel* FWrongPasswordLabel = nullptr;
    QLineEdit* FPasswordEdit = nullptr;
};

}  // namespace Velumix
