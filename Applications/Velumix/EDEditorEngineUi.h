#pragma once

// What the editor engine asks of the person in front of it: a question box, the sign dialog's
// certificate and comment, and a private key's password. The window answers with dialogs, the
// command-line tool from its options and the terminal, the tests from a script; the engine
// itself never shows anything.

#include <QString>
#include <QStringList>

#include <optional>

namespace Kv {
class TKvCertificate;
}

namespace Velumix {

class TEDCapicomWrapper;

// Icons of a message box, numbered as the common message routine numbers them.
enum class TEDMessageIcon : int {
    None = 0,
    Warning = 1,
    Question = 2,
    Error = 3,
    Information = 4,
    Shield = 6,
};

// Button captions of message boxes.
inline constexpr char16_t kYesButton[] = u"&Yes";
inline constexpr char16_t kNoButton[] = u"&No";
inline constexpr char16_t kOkButton[] = u"OK";
inline constexpr char16_t kCancelButton[] = u"Cancel";

class IEDEditorEngineUi {
public:
    virtual ~IEDEditorEngineUi() = default;

    // Shows a message box; the index of the pressed button counted from 0, or -1 when the box
    // was dismissed. Only the first button of a two-button question continues an operation.
    virtual int ShowMessageDialog(const QString& content, const QString& title,
                                  const QString& instruction, TEDMessageIcon icon,
                                  int defaultButton, const QStringList& buttons) = 0;

    // The sign dialog: lets the user choose a certificate through `dataSigner`'s
    // SelectCertificate and type an optional comment. True exactly when the user confirmed;
    // `certificate` and `comment` are filled whatever the answer (a null certificate when none
    // was chosen).
    virtual bool QuerySignParams(TEDCapicomWrapper& dataSigner, Kv::TKvCertificate& certificate,
                                 QString& comment) = 0;

    // The password of a protected private key; no value when the user declined.
    // `previousWasWrong` is set on a second and later asking.
    virtual std::optional<QString> KeyPassword(const Kv::TKvCertificate& certificate,
                                               bool previousWasWrong) = 0;

    // Passes about `milliseconds` of a long wait (the document text in its application). A
    // window keeps its windows alive here; while the text is being edited, the engine refuses
    // every operation on its document meanwhile. The default just sleeps.
    virtual void Wait(int milliseconds);
};

}  // namespace Velumix
