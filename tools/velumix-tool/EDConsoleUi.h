#pragma once

// How velumix-tool answers the engine: questions and passwords on the terminal when there is
// one, certificates and comments from the command line. Without a terminal a question is
// declined, so that a script never hangs and never gets a "yes" it did not give.

#include "EDCapicomUtils.h"
#include "EDEditorEngineUi.h"

#include <QString>

#include <optional>

namespace Velumix {

class TEDConsoleUi : public IEDEditorEngineUi, public IEDCertificateUi {
public:
    // What picks the signing certificate: a part of its subject's simple name, or its SHA-1
    // thumbprint in hexadecimal (colons and blanks allowed).
    void SetCertificateQuery(const QString& query) { FCertificateQuery = query; }
    void SetComment(const QString& comment) { FComment = comment; }
    // A file whose first line is the key's password; asked on the terminal when not given.
    void SetPasswordFile(const std::optional<QString>& fileName) { FPasswordFile = fileName; }

    int ShowMessageDialog(const QString& content, const QString& title, const QString& instruction,
                          TEDMessageIcon icon, int defaultButton,
                          const QStringList& buttons) override;
    bool QuerySignParams(TEDCapicomWrapper& dataSigner, Kv::TKvCertificate& certificate,
                         QString& comment) override;
    std::optional<QString> KeyPassword(const Kv::TKvCertificate& certificate,
                                       bool previousWasWrong) override;

    std::optional<Kv::TKvCertificate> ChooseCertificate(
        const QString& title, const QString& prompt,
        const QList<Kv::TKvCertificate>& candidates) override;
    void DisplayCertificate(const Kv::TKvCertificate& certificate) override;

    // True when the certificate is the one the query names.
    static bool MatchesQuery(const Kv::TKvCertificate& certificate, const QString& query);

private:
    QString FCertificateQuery;
    QString FComment;
    std::optional<QString> FPasswordFile;
    // Why the last choice gave no certificate.
    QString FChoiceFailure;
};

}  // namespace Velumix
