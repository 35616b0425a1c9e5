/*
 * Implements the engine and certificate callbacks for a console. Messages and prompts go to
 * standard error, and answers are read from standard input. The signing certificate, comment and
 * password file come from values set beforehand. QuerySignParams registers this object as the
 * signer's certificate UI and then asks the signer to select a certificate. FChoiceFailure is
 * cleared before that selection and read after it, so it carries the reason ChooseCertificate
 * recorded when no single certificate matched. Key passwords come from the password file when one
 * was set, and from the terminal otherwise.
 */
#include "EDConsoleUi.h"

#include "EDConst.h"
#include "EDEditorEngine.h"
#include "EDToolFramework.h"

#include <QRegularExpression>

#include <cstdio>
#include <string>

namespace Velumix {

using namespace Kv;

namespace {

// Flushes right away so each prompt is visible before the blocking read of standard input that
// follows it.
void PrintError(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// Strips accelerator markers for display and prefix matching, so "&Yes" becomes "Yes".
QString WithoutAccelerator(QString caption) {
    return caption.remove(QLatin1Char('&'));
}

// Drops whitespace and colons and uppercases the rest, so "ab:cd ef" becomes "ABCDEF" for
// comparison with a thumbprint.
QString NormalizedThumbprint(const QString& text) {
    QString hex = text;
    hex.remove(QRegularExpression(QStringLiteral("[\\s:]")));
    return hex.toUpper();
}

}  // namespace

// The icon is ignored. The result is a zero-based button index, or -1 when there are no buttons or
// standard input ends before an answer.
int TEDConsoleUi::ShowMessageDialog(const QString& content, const QString& title,
                                    const QString& instruction, TEDMessageIcon, int defaultButton,
                                    const QStringList& buttons) {
    QString text = title.isEmpty() ? QString() : title + QStringLiteral(": ");
    if (!instruction.isEmpty()) {
        text += instruction + QLatin1Char('\n');
    }
    text += QString(content).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    PrintError(text + QLatin1Char('\n'));
    // With one button there is nothing to choose and 0 is returned; with none, -1.
    if (buttons.size() < 2) {
        return buttons.isEmpty() ? -1 : 0;
    }
    // Without a terminal the last button is taken and reported, so a script never blocks waiting
    // for input.
    if (!IsStandardInputTerminal()) {
        PrintError(QStringLiteral("Нет терминала для ответа: ответ \"%1\".\n")
                       .arg(WithoutAccelerator(buttons.last())));
        return static_cast<int>(buttons.size()) - 1;
    }
    QStringList choices;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        choices.append(QStringLiteral("%1=%2").arg(i + 1).arg(WithoutAccelerator(buttons.at(i))));
    }
    // Repeats the prompt until an answer is recognized; unrecognized text is simply asked again.
    while (true) {
        PrintError(QStringLiteral("[%1] (%2): ")
                       .arg(choices.join(QStringLiteral(", ")))
                       .arg(defaultButton + 1));
        std::string line;
        // End of input before any character means no answer (-1); end of input partway through a
        // line still uses the partial line.
        int c = std::getchar();
        if (c == EOF) {
            return -1;
        }
        for (; c != EOF && c != '\n'; c = std::getchar()) {
            line.push_back(static_cast<char>(c));
        }
        const QString answer = QString::fromLocal8Bit(line.c_str()).trimmed();
        // An empty answer returns defaultButton as given, without a range check.
        if (answer.isEmpty()) {
            return defaultButton;
        }
        bool ok = false;
        // Numbers are one-based: with buttons Yes and No, "2" gives index 1, while "0" or "3" fall
        // through to prefix matching.
        const int index = answer.toInt(&ok) - 1;
        if (ok && index >= 0 && index < buttons.size()) {
            return index;
        }
        // The first button whose caption starts with the answer, ignoring case, wins, so "n" picks
        // "&No" even if a later caption also starts with "n".
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            if (WithoutAccelerator(buttons.at(i)).startsWith(answer, Qt::CaseInsensitive)) {
                return static_cast<int>(i);
            }
        }
    }
}

bool TEDConsoleUi::QuerySignParams(TEDCapicomWrapper& dataSigner, TKvCertificate& certificate,
                                   QString& comment) {
    // Outputs are reset first and the comment comes from SetComment; clearing FChoiceFailure keeps
    // a reason from an earlier call from being reported.
    certificate = TKvCertificate();
    comment = FComment;
    FChoiceFailure.clear();
    dataSigner.SetCertificateUi(this);
    certificate = dataSigner.SelectCertificate(EDConst::ChooseCertificateTitle,
                                               EDConst::ChooseCertificatePrompt);
    // A failed choice throws instead of returning false, carrying the recorded reason when there
    // is one.
    if (certificate.IsNull()) {
        throw EEDEditorEngineError(
            FChoiceFailure.isEmpty() ? QStringLiteral("Сертификат не выбран.") : FChoiceFailure);
    }
    return true;
}

std::optional<QString> TEDConsoleUi::KeyPassword(const TKvCertificate& certificate,
                                                 bool previousWasWrong) {
    // With a password file, a wrong password is fatal, since reading the same file again would
    // give the same password.
    if (FPasswordFile) {
        if (previousWasWrong) {
            throw EEDEditorEngineError(
                QStringLiteral("Неверный пароль закрытого ключа сертификата \"%1\".")
                    .arg(certificate.SimpleName()));
        }
        return ReadPasswordFile(*FPasswordFile);
    }
    return ReadPasswordFromTerminal(
        (previousWasWrong ? QStringLiteral("Неверный пароль. ") : QString()) +
        QStringLiteral("Пароль закрытого ключа сертификата \"%1\": ")
            .arg(certificate.SimpleName()));
}

// An empty query matches nothing. A query that normalizes to exactly 40 characters is compared
// with the thumbprint; otherwise, or on mismatch, it must be a case-insensitive part of the simple
// name.
bool TEDConsoleUi::MatchesQuery(const TKvCertificate& certificate, const QString& query) {
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    const QString thumbprint = NormalizedThumbprint(trimmed);
    if (thumbprint.size() == 40 && thumbprint == certificate.Thumbprint().toUpper()) {
        return true;
    }
    return certificate.SimpleName().contains(trimmed, Qt::CaseInsensitive);
}

// Title and prompt are unused. The choice succeeds only when exactly one candidate matches; zero
// or several matches set FChoiceFailure and return no certificate.
std::optional<TKvCertificate> TEDConsoleUi::ChooseCertificate(
    const QString&, const QString&, const QList<TKvCertificate>& candidates) {
    QList<TKvCertificate> matching;
    for (const TKvCertificate& candidate : candidates) {
        if (MatchesQuery(candidate, FCertificateQuery)) {
            matching.append(candidate);
        }
    }
    if (matching.size() == 1) {
        return matching.first();
    }
    if (matching.isEmpty()) {
        FChoiceFailure = QStringLiteral(
                             "В личном хранилище нет действующего сертификата для подписи, "
                             "подходящего под \"%1\".")
                             .arg(FCertificateQuery);
    } else {
        // Each match is listed with its thumbprint so the user can narrow the query to one of
        // them.
        QStringList names;
        for (const TKvCertificate& certificate : matching) {
            names.append(
                QStringLiteral("%1 (%2)").arg(certificate.SimpleName(), certificate.Thumbprint()));
        }
        FChoiceFailure = QStringLiteral(
                             "Под \"%1\" подходят несколько сертификатов: %2. Укажите отпечаток "
                             "нужного сертификата.")
                             .arg(FCertificateQuery, names.join(QStringLiteral(", ")));
    }
    return std::nullopt;
}

void TEDConsoleUi::DisplayCertificate(const TKvCertificate& certificate) {
    PrintError(certificate.SubjectName() + QLatin1Char('\n'));
}

}  // namespace Velumix
