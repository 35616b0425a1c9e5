/*
 * Holds the command table of the tool and the handler behind each command. Each handler reads
 * arguments that are already parsed and checks option texts before it touches a file. It then
 * drives the one editor engine instance (load or create, change, save) and prints JSON, or raises
 * an exception that RunToolCommand turns into a message and an exit status. The engine keeps the
 * loaded document as its current one, and calls such as VerifyDocumentSignatures or
 * ExtractDocumentText take no document, so OpenDocument (or CreateNewDocument) must come first.
 * Long engine steps run inside TEDProgress scopes, which end when the step ends.
 */
#include "EDToolCommands.h"

#include "EDConsoleUi.h"
#include "EDDocumentJson.h"
#include "EDEditorEngine.h"
#include "KvCertificateStore.h"
#include "KvCoding.h"
#include "KvFileUtils.h"

#include <QFileInfo>

namespace Velumix {

using namespace Kv;

namespace {

// The sign dialog's limit on a comment.
constexpr int kMaxCommentLength = 255;

// The card options, shared by create and set. The second field is the value name: being non-empty,
// it makes ParseToolArguments demand a value. Name is the key that the handlers look up in the
// parsed arguments.
const TEDToolOption kNameOption{QStringLiteral("name"), QStringLiteral("N"),
                                QStringLiteral("the document's name")};
const TEDToolOption kOrganizationOption{QStringLiteral("organization"), QStringLiteral("O"),
                                        QStringLiteral("the organization")};
const TEDToolOption kNumberOption{QStringLiteral("number"), QStringLiteral("X"),
                                  QStringLiteral("the document's number")};
const TEDToolOption kDateOption{
    QStringLiteral("date"), QStringLiteral("D"),
    QStringLiteral("the document's date, as 2026-12-31 or in your regional date format")};
// Shared by sign and certs import; absent, the password is asked on the terminal (by the console
// UI or by CertsImport).
const TEDToolOption kPasswordFileOption{
    QStringLiteral("password-file"), QStringLiteral("F"),
    QStringLiteral("read the password from the first line of F instead of the terminal")};

// Every handler works on this single instance, so the document one call loads is the one the next
// call acts on.
TEDEditorEngine& Engine() {
    return TEDEditorEngine::Instance();
}

// A command that changes the document opens it for change: from before it is read until the
// tool ends, no other writer can save it.
TKvStructuredEDocument& OpenDocument(const QString& fileName, TEDOpenMode mode,
                                     bool decodeText = true) {
    bool loaded = false;
    {
        // The braces confine the indicator to the load itself; it is stopped and joined before the
        // outcome is checked.
        TEDProgress progress(QStringLiteral("Чтение документа"));
        loaded = Engine().LoadDocument(fileName, decodeText, mode);
    }
    // A false return is reported only as an unsupported format version.
    if (!loaded) {
        throw EEDEditorEngineError(QStringLiteral(
            "Документ не открыт: версия его формата не поддерживается этой версией программы."));
    }
    // The reference points at the engine's current document, so what a handler changes through it
    // is what SaveDocument writes.
    return *Engine().CurrentExtendedDocument();
}

void SaveDocument(const QString& fileName) {
    // Mirrors OpenDocument: the indicator covers only the save, and a false return becomes an
    // error, so a handler never reports success for an unsaved file.
    bool saved = false;
    {
        TEDProgress progress(QStringLiteral("Сохранение документа"));
        saved = Engine().SaveDocument(fileName);
    }
    if (!saved) {
        throw EEDEditorEngineError(QStringLiteral("Документ не сохранен."));
    }
}

// Refuses, before anything is read or written, a text that a document cannot keep.
void CheckTextOptions(const TEDToolArguments& arguments, const QStringList& options) {
    // Only options actually given are checked. For example, --name holding an escape character
    // stops the command with a usage error (exit 2) before any file is opened.
    for (const QString& option : options) {
        if (arguments.Has(option) && !IsXmlText(arguments.Value(option))) {
            throw EEDUsageError(QStringLiteral("--%1 holds a character that a document cannot "
                                               "keep (a control character other than tab and "
                                               "line break)")
                                    .arg(option));
        }
    }
}

void CheckCardOptionTexts(const TEDToolArguments& arguments) {
    // --date is not listed: ParseUserDate refuses anything that is not a date on its own.
    CheckTextOptions(arguments, {kNameOption.Name, kOrganizationOption.Name, kNumberOption.Name});
}

// Lets set refuse a call that would only rewrite the file unchanged.
bool HasCardOptions(const TEDToolArguments& arguments) {
    return arguments.Has(kNameOption.Name) || arguments.Has(kOrganizationOption.Name) ||
           arguments.Has(kNumberOption.Name) || arguments.Has(kDateOption.Name);
}

// The card fields the options give, checked as the window checks what is typed in the card.
void ApplyCardOptions(const TEDToolArguments& arguments, TKvStructuredEDocument& document) {
    TKvStructuredEDocumentHeader& header = document.EDocumentHeader();
    if (arguments.Has(kDateOption.Name)) {
        // The date is parsed first, so a bad date raises EEDUsageError before any field is
        // touched. Only fields whose option is given are overwritten.
        header.Date = ParseUserDate(arguments.Value(kDateOption.Name));
    }
    if (arguments.Has(kNameOption.Name)) {
        header.Name = arguments.Value(kNameOption.Name);
    }
    if (arguments.Has(kOrganizationOption.Name)) {
        header.Organization = arguments.Value(kOrganizationOption.Name);
    }
    if (arguments.Has(kNumberOption.Name)) {
        header.Number = arguments.Value(kNumberOption.Name);
    }
    // Runs once all given fields are in place, so it judges the header as a whole. If it throws,
    // the caller never reaches SaveDocument, and the file on disk stays as it was.
    header.Validate();
}

int Info(const TEDToolArguments& arguments) {
    // ParseToolArguments has already made the positional count equal to the command's argument
    // list, so at(0) exists here and in every handler below.
    WriteJson(DocumentToJson(OpenDocument(arguments.Positional.at(0), TEDOpenMode::omView)));
    return ecSuccess;
}

int Verify(const TEDToolArguments& arguments) {
    TKvStructuredEDocument& document =
        OpenDocument(arguments.Positional.at(0), TEDOpenMode::omView);
    QList<TEDSignatureCheck> checks;
    {
        TEDProgress progress(QStringLiteral("Проверка подписей"));
        // The checks come back in the same order as document.Signatures(), which
        // SignatureChecksToJson pairs them with.
        checks = Engine().VerifyDocumentSignatures();
    }
    // The report is printed before the status is decided, so a script gets it even when
    // verification fails.
    WriteJson(SignatureChecksToJson(document.Signatures(), checks));
    // "verify && ..." in a script must mean that the document is signed and that every
    // signature both matches the text and comes from a trusted certificate.
    if (checks.isEmpty()) {
        WriteNotice(QStringLiteral("В документе нет ни одной подписи."));
        return ecVerificationFailed;
    }
    for (const TEDSignatureCheck& check : checks) {
        // The first signature that does not match its text or whose certificate is not valid ends
        // the loop. With three signatures and the second untrusted, all three appear in the JSON
        // and the exit status is 1.
        if (!check.SignIsValid || !check.CertificateIsValid) {
            return ecVerificationFailed;
        }
    }
    return ecSuccess;
}

int Extract(const TEDToolArguments& arguments) {
    // Refused before a large text is decoded for nothing; the engine refuses it as well.
    if (IsSameFile(arguments.Positional.at(0), arguments.Positional.at(1))) {
        // Compares the two paths as files, not as names.
        throw EEDEditorEngineError(ExtractIntoDocumentMessage(arguments.Positional.at(1)));
    }
    // The returned document is not needed; opening makes it the engine's current document, which
    // ExtractDocumentText reads.
    OpenDocument(arguments.Positional.at(0), TEDOpenMode::omView);
    // Lives until return, so the indicator covers the whole write of OUTPUT.
    TEDProgress progress(QStringLiteral("Извлечение текста документа"));
    Engine().ExtractDocumentText(arguments.Positional.at(1));
    return ecSuccess;
}

int Create(const TEDToolArguments& arguments) {
    const QString output = arguments.Positional.at(0);
    // Option texts are refused before the existence check, so a bad --name never creates a file.
    CheckCardOptionTexts(arguments);
    // A link counts as a file even when it leads nowhere; the save itself creates the file
    // only where no name stands, so one planted meanwhile is refused as well.
    if (QFileInfo::exists(output) || QFileInfo(output).isSymLink()) {
        throw EEDEditorEngineError(QStringLiteral("Файл \"%1\" уже существует.").arg(output));
    }
    // The new document becomes the engine's current one, which the reference below and the import
    // and save act on.
    Engine().CreateNewDocument();
    TKvStructuredEDocument& document = *Engine().CurrentExtendedDocument();
    ApplyCardOptions(arguments, document);
    {
        TEDProgress progress(QStringLiteral("Чтение текста документа"));
        // --text is a required option, so ParseToolArguments has already ensured that it is
        // present.
        Engine().ImportDocumentText(arguments.Value(QStringLiteral("text")));
    }
    SaveDocument(output);
    return ecSuccess;
}

int Set(const TEDToolArguments& arguments) {
    // Refused before the document is even opened.
    if (!HasCardOptions(arguments)) {
        throw EEDUsageError(
            QStringLiteral("nothing to change: give --name, --organization, "
                           "--number or --date"));
    }
    CheckCardOptionTexts(arguments);
    const QString fileName = arguments.Positional.at(0);
    // Opened for change, so no other writer can save the file between this read and the save
    // below.
    TKvStructuredEDocument& document = OpenDocument(fileName, TEDOpenMode::omChange);
    // Per the command's help, a signed document is refused here, before any field is changed.
    Engine().CheckNotSigned();
    ApplyCardOptions(arguments, document);
    SaveDocument(fileName);
    return ecSuccess;
}

int Import(const TEDToolArguments& arguments) {
    const QString fileName = arguments.Positional.at(0);
    // The text is about to be replaced: decoding it would be wasted work.
    OpenDocument(fileName, TEDOpenMode::omChange, false);
    // Checked after the open and before the import, so a signed document's text is never replaced.
    Engine().CheckNotSigned();
    {
        TEDProgress progress(QStringLiteral("Чтение текста документа"));
        Engine().ImportDocumentText(arguments.Positional.at(1));
    }
    SaveDocument(fileName);
    return ecSuccess;
}

int Sign(TEDConsoleUi& ui, const TEDToolArguments& arguments) {
    const QString comment = arguments.Value(QStringLiteral("comment"));
    // The size is counted in QString characters: 255 is accepted and 256 is refused, before the
    // document is opened.
    if (comment.size() > kMaxCommentLength) {
        throw EEDUsageError(
            QStringLiteral("the comment is longer than %1 characters").arg(kMaxCommentLength));
    }
    CheckTextOptions(arguments, {QStringLiteral("comment")});
    const QString fileName = arguments.Positional.at(0);
    TKvStructuredEDocument& document = OpenDocument(fileName, TEDOpenMode::omChange);
    // Handed to the console UI before signing; AddDocumentSignature takes no arguments of its own.
    ui.SetCertificateQuery(arguments.Value(QStringLiteral("cert")));
    ui.SetComment(comment);
    // Optional keeps an absent option (no value) apart from one given empty.
    ui.SetPasswordFile(arguments.Optional(kPasswordFileOption.Name));
    // A signature count left unchanged after the engine call is treated as a failure, so the file
    // is not saved.
    const int before = document.Signatures().Count();
    {
        TEDProgress progress(QStringLiteral("Подписание документа"));
        Engine().AddDocumentSignature();
    }
    if (document.Signatures().Count() == before) {
        throw EEDEditorEngineError(QStringLiteral("Документ не подписан."));
    }
    SaveDocument(fileName);
    return ecSuccess;
}

int DropSignatures(const TEDToolArguments& arguments) {
    const QString fileName = arguments.Positional.at(0);
    OpenDocument(fileName, TEDOpenMode::omChange);
    // An unsigned document is not written and still exits 0, so running this twice succeeds both
    // times.
    if (Engine().IsSigned()) {
        Engine().DropSignatures();
        SaveDocument(fileName);
    }
    return ecSuccess;
}

int CertsList(const TEDToolArguments&) {
    // Reads the store in its default folder; per the command's help, only certificates that have a
    // private key are listed.
    const TKvCertificateStore store(TKvCertificateStore::DefaultFolder());
    QJsonArray json;
    for (const TKvCertificate& certificate : store.PersonalCertificates()) {
        json.append(CertificateToJson(certificate));
    }
    WriteJson(json);
    return ecSuccess;
}

int CertsImport(const TEDToolArguments& arguments) {
    QString password;
    // The file comes first, then the terminal. When standard input is not a terminal or the input
    // was ended, the password stays an empty string and is passed to ImportPkcs12 as such.
    if (const auto passwordFile = arguments.Optional(kPasswordFileOption.Name)) {
        password = ReadPasswordFile(*passwordFile);
    } else if (const auto typed = ReadPasswordFromTerminal(QStringLiteral("Пароль файла: "))) {
        password = *typed;
    }
    TKvCertificateStore store(TKvCertificateStore::DefaultFolder());
    WriteJson(CertificateToJson(store.ImportPkcs12(arguments.Positional.at(0), password)));
    return ecSuccess;
}

}  // namespace

// The order here is the order ToolHelp lists the commands in and the order FindCommand tries them
// in. The sign entry captures ui by reference, so ui must outlive the returned list.
QList<TEDToolCommand> ToolCommands(TEDConsoleUi& ui) {
    const QList<TEDToolOption> card{kNameOption, kOrganizationOption, kNumberOption, kDateOption};
    // The fourth field (true) makes --text required.
    QList<TEDToolOption> createOptions{{QStringLiteral("text"), QStringLiteral("FILE"),
                                        QStringLiteral("the file to embed as the document text"),
                                        true}};
    createOptions.append(card);
    return {
        {QStringLiteral("info"),
         {QStringLiteral("FILE")},
         QStringLiteral("print the document as JSON"),
         QStringLiteral("Prints the document's version, card, text size and SHA-256, extended "
                        "attributes, access rights, links and signature records as JSON."),
         {},
         Info},
        {QStringLiteral("verify"),
         {QStringLiteral("FILE")},
         QStringLiteral("check every signature"),
         QStringLiteral("Checks every signature against the document text and prints a JSON "
                        "array with index, valid, trusted, signer, signDate and, for one that "
                        "does not hold, the message why. Exits with 0 only when the document "
                        "has at least one signature and every signature is valid and trusted; "
                        "with 1 when it has none (said on standard error) or any signature is "
                        "not valid or not trusted; with 2 on any error."),
         {},
         Verify},
        {QStringLiteral("extract"),
         {QStringLiteral("FILE"), QStringLiteral("OUTPUT")},
         QStringLiteral("write the document text to a file"),
         QStringLiteral("Writes the embedded document text to OUTPUT (replacing it) and gives "
                        "OUTPUT the text's modification time. OUTPUT must not be the document "
                        "itself, under any name."),
         {},
         Extract},
        {QStringLiteral("create"),
         {QStringLiteral("OUTPUT")},
         QStringLiteral("make a new document from a file"),
         QStringLiteral("Makes a new document OUTPUT (which must not exist) with FILE as its "
                        "text. The name defaults to FILE's name, the date to FILE's creation "
                        "date."),
         createOptions,
         Create},
        {QStringLiteral("set"),
         {QStringLiteral("FILE")},
         QStringLiteral("change the document card"),
         QStringLiteral("Changes the given card fields and saves the document. A signed "
                        "document is refused: drop its signatures first."),
         card,
         Set},
        {QStringLiteral("import"),
         {QStringLiteral("FILE"), QStringLiteral("TEXTFILE")},
         QStringLiteral("replace the document text"),
         QStringLiteral("Replaces the document text by TEXTFILE and saves the document. A "
                        "signed document is refused: drop its signatures first."),
         {},
         Import},
        {QStringLiteral("sign"),
         {QStringLiteral("FILE")},
         QStringLiteral("sign the document"),
         QStringLiteral("Signs the document text with a personal certificate and saves the "
                        "document. The certificate must be valid and allow digital signatures."),
         {{QStringLiteral("cert"), QStringLiteral("TEXT"),
           QStringLiteral("part of the certificate's name, or its SHA-1 thumbprint"), true},
          {QStringLiteral("comment"), QStringLiteral("TEXT"),
           QStringLiteral("a comment kept with the signature (at most 255 characters)")},
          kPasswordFileOption},
         [&ui](const TEDToolArguments& arguments) { return Sign(ui, arguments); }},
        {QStringLiteral("drop-signatures"),
         {QStringLiteral("FILE")},
         QStringLiteral("remove every signature"),
         QStringLiteral("Removes every signature from the document and saves it, so that it "
                        "can be changed."),
         {},
         DropSignatures},
        {QStringLiteral("certs list"),
         {},
         QStringLiteral("list the personal certificates"),
         QStringLiteral("Prints the personal certificates that have a private key as JSON."),
         {},
         CertsList},
        {QStringLiteral("certs import"),
         {QStringLiteral("FILE.p12")},
         QStringLiteral("add a certificate and key from PKCS #12"),
         QStringLiteral("Adds the certificate and private key of a PKCS #12 file to the "
                        "personal store and prints the certificate as JSON."),
         {kPasswordFileOption},
         CertsImport},
    };
}

}  // namespace Velumix
