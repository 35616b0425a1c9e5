#pragma once

// The sign dialog: before a document is signed, the user chooses the certificate through the
// signature service and may type a comment. It signs nothing itself.

#include "EDScaledForm.h"
#include "KvCertificate.h"

#include <QDialog>

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace Velumix {

class TEDCapicomWrapper;

// The name a certificate is shown by: the value of the first "CN" part of its subject name,
// else the whole subject name. Parts are split at commas outside quotes and escapes; each
// part but the last is trimmed of blanks.
QString GetCertificateDisplayName(const QString& subjectName);
QString GetCertificateDisplayName(const Kv::TKvCertificate& certificate);

class TEDSignFm : public TEDScaledForm<QDialog> {
public:
    // The longest comment.
    static constexpr int kMaxCommentLength = 255;

    explicit TEDSignFm(TEDCapicomWrapper& ADataSigner, QWidget* parent = nullptr);

    // Shows the dialog modally; true exactly when it closed with OK. The certificate and the
    // comment are filled whatever the answer.
    static bool QuerySignParams(TEDCapicomWrapper& DataSigner, Kv::TKvCertificate& ACertificate,
                                QString& AComment);

    const Kv::TKvCertificate& Certificate() const { return FCertificate; }
    QString GetComment() const;

    void ChooseCertificateActionExecute();
    void OKActionExecute();
    void CancelActionExecute();

    QAction* ChooseCertificateAction() const { return FChooseCertificateAction; }
    QAction* OKAction() const { return FOKAction; }
    QLineEdit* CertificateEdit() const { return FCertificateEdit; }
    QPlainTextEdit* CommentMemo() const { return FCommentMemo; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void LimitComment();

    TEDCapicomWrapper& FDataSigner;
    Kv::TKvCertificate FCertificate;

    QAction* FChooseCertificateAction = nullptr;
    QAction* FOKAction = nullptr;
    QAction* FCancelAction = nullptr;
    QLabel* FCertificateLabel = nullptr;
    QLineEdit* FCertificateEdit = nullptr;
    QPushButton* FChooseCertificateButton = nullptr;
    QLabel* FCommentLabel = nullptr;
    QPlainTextEdit* FCommentMemo = nullptr;
    QPushButton* FOKButton = nullptr;
    QPushButton* FCancelButton = nullptr;
};

}  // namespace Velumix
