// velumix-tool driven as a user and a script drive it: the built program, run in a process of
// its own, with its configuration and certificate store in a private temporary home.

#include "KvFileErrors.h"
#include "KvFileLock.h"
#include "TestPki.h"

#include <QCoreApplication>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

const QString kTool = QStringLiteral(VELUMIX_BINARY_DIR "/tools/velumix-tool/velumix-tool");
// The exact line the tool prints on standard error for a document it cannot parse; tests compare
// trimmed stderr against it.
const QString kInvalidFormat =
    QStringLiteral("Неверный формат файла структурированного электронного документа.");

// Result of one run: Code is the exit code, or -1 after a crash or killing signal; Out keeps
// stdout as raw bytes for Json, Err is stderr decoded as UTF-8.
struct TRun {
    int Code = -1;
    QByteArray Out;
    QString Err;

    // Empty or malformed output parses to a null document whose object() and array() are empty, so
    // a missing answer fails on its values instead of crashing the test.
    QJsonDocument Json() const { return QJsonDocument::fromJson(Out); }
};

QStringList FilesIn(const QString& folder) {
    // Only files (hidden and system ones too, no folders), sorted by name, so two listings compare
    // as equal lists; used to prove nothing is left behind.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

std::string Describe(const TRun& run) {
    // Streamed after failed assertions so a wrong exit code comes with everything the tool
    // printed.
    return "exit " + std::to_string(run.Code) + ", stderr: " + run.Err.toStdString() +
           ", stdout: " + run.Out.toStdString();
}

// Each test gets a fresh temporary home, FHome, and every run sees it through HOME, the XDG
// variables and TMPDIR. The tool's store, settings and temporary files therefore stay inside it
// and go away with it.
class VelumixTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FHome.isValid());
        // A missing build fails here with the path instead of as a -1 in every later run.
        ASSERT_TRUE(QFileInfo(kTool).isExecutable()) << kTool.toStdString();
        // The certificate chain of the test identities is trusted through the store's Root/.
        TestPki::WriteStore(StoreFolder());
        // WriteStore also fills My/; removing it leaves the trusted Root/, CA/ and CRL/ in place
        // while the personal store starts empty, so each test imports only the identities it
        // needs.
        ASSERT_TRUE(QDir(StoreFolder() + "/My").removeRecursively());
        // A temporary folder of the test's own, to see what the tool leaves there.
        ASSERT_TRUE(QDir().mkpath(PrivateTempFolder()));
        // Owner-only access (0700), made before any run, so the tests can list exactly what the
        // tool leaves there.
        ASSERT_TRUE(QFile::setPermissions(PrivateTempFolder(), QFile::ReadOwner |
                                                                  QFile::WriteOwner |
                                                                  QFile::ExeOwner));
    }

    QString Path(const QString& name) const { return FHome.filePath(name); }
    QString StoreFolder() const {
        // Lies under the folder passed as XDG_DATA_HOME in every run, so the tool reads the store
        // written in SetUp.
        return FHome.path() + "/data/Hestranworks/Tarnevolde/Certificates";
    }
    QString PrivateTempFolder() const {
        // Under the TMPDIR handed to the tool and named by the effective uid, which the tool
        // shares since it runs as the same user.
        return FHome.path() + "/tmp/velumix-" + QString::number(::geteuid());
    }

    TRun Run(const QStringList& arguments, const QMap<QString, QString>& extraEnvironment = {}) {
        // Limit 0 means no file-size limit.
        return RunWithFileSizeLimit(arguments, 0, extraEnvironment);
    }

    // Runs the tool in a process that may write files of at most `limit` bytes (0: any).
    TRun RunWithFileSizeLimit(const QStringList& arguments, rlim_t limit,
                              const QMap<QString, QString>& extraEnvironment = {}) {
        QProcess process;
        if (limit > 0) {
            // The modifier runs in the child between fork and exec, so RLIMIT_FSIZE (soft and hard
            // alike) binds only the tool and never the test process.
            process.setChildProcessModifier([limit] {
                const struct rlimit small {limit, limit};
                ::setrlimit(RLIMIT_FSIZE, &small);
            });
        }
        // Starts from the test's own environment so PATH and the rest still work, then points
        // every per-user location into FHome.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", FHome.path());
        environment.insert("XDG_DATA_HOME", FHome.path() + "/data");
        environment.insert("XDG_CONFIG_HOME", FHome.path() + "/config");
        environment.insert("XDG_CONFIG_DIRS", FHome.path() + "/etc-xdg");
        environment.insert("XDG_CACHE_HOME", FHome.path() + "/cache");
        environment.insert("TMPDIR", FHome.path() + "/tmp");
        // C.UTF-8 keeps messages and date parsing independent of the machine; the extras are
        // inserted afterwards, so a test can replace this or any key above, as the ru_RU run does.
        environment.insert("LC_ALL", "C.UTF-8");
        for (auto it = extraEnvironment.begin(); it != extraEnvironment.end(); ++it) {
            environment.insert(it.key(), it.value());
        }
        process.setProcessEnvironment(environment);
        // With the null device as stdin there is no terminal to ask a password on, so a sign
        // without --password-file has to fail instead of waiting.
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(kTool, arguments);
        // Two minutes covers slow signing; a run that outlasts it fails the test with its command
        // line.
        EXPECT_TRUE(process.waitForFinished(120000)) << arguments.join(' ').toStdString();
        TRun run;
        // A crash or killing signal becomes -1 so it cannot match any expected code.
        run.Code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.Out = process.readAllStandardOutput();
        run.Err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    // Returns the full path so the call can sit inline in an argument list.
    QString WriteFile(const QString& name, const QByteArray& bytes) {
        TestPki::WriteFile(Path(name), bytes);
        return Path(name);
    }

    // Imports the identity's PKCS #12 with a password file, as an administrator would.
    void ImportIdentity(const std::string& name) {
        // The same password protects the PKCS #12 and is in the password file; the tool reads the
        // file's first line, so the trailing newline is not part of it.
        const QString p12 =
            WriteFile(QString::fromStdString(name) + ".p12", TestPki::Pkcs12(name, "p12 pass"));
        const QString passwordFile = WriteFile("p12.password", "p12 pass\n");
        const TRun run = Run({"certs", "import", p12, "--password-file", passwordFile});
        ASSERT_EQ(run.Code, 0) << Describe(run);
    }

    QJsonObject Info(const QString& fileName) {
        const TRun run = Run({"info", fileName});
        // EXPECT rather than ASSERT: a failed info yields an empty object and the test goes on to
        // report each missing field.
        EXPECT_EQ(run.Code, 0) << Describe(run);
        return run.Json().object();
    }

    QTemporaryDir FHome;
};

}  // namespace

TEST_F(VelumixTool, EveryCommandExplainsItself) {
    const QStringList commands{"info",   "verify", "extract",         "create",     "set",
                               "import", "sign",   "drop-signatures", "certs list", "certs import"};
    for (const QString& command : commands) {
        // "certs list" is split into two words; each command must print its usage on stdout
        // starting with its own full name, and exit 0.
        const TRun run = Run(command.split(' ') + QStringList{"--help"});
        EXPECT_EQ(run.Code, 0) << command.toStdString();
        EXPECT_TRUE(run.Out.startsWith("Usage: velumix-tool " + command.toUtf8()))
            << run.Out.toStdString();
    }
    const TRun overview = Run({"--help"});
    EXPECT_EQ(overview.Code, 0);
    for (const QString& command : commands) {
        // The general help must mention every command, two-word ones included.
        EXPECT_TRUE(overview.Out.contains(command.toUtf8())) << command.toStdString();
    }
}

// The version comes from the executable's own version block.
TEST_F(VelumixTool, PrintsItsVersion) {
    const TRun run = Run({"--version"});
    EXPECT_EQ(run.Code, 0);
    // Exactly one line: the program name, three dot-separated numbers and a final newline with
    // nothing after it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^velumix-tool [0-9]+\\.[0-9]+\\.[0-9]+\n$"))
                    .match(QString::fromUtf8(run.Out))
                    .hasMatch())
        << run.Out.toStdString();
}

TEST_F(VelumixTool, WrongCommandLinesExitWithTwo) {
    // No command, an unknown one, a missing or extra operand, an unknown option, an option without
    // its value, create without text, set with nothing to set, and an unparsable date.
    const QStringList cases[] = {
        {},
        {"frobnicate"},
        {"info"},
        {"info", "a.esd", "b.esd"},
        {"info", "a.esd", "--bogus"},
        {"sign", "a.esd"},
        {"sign", "a.esd", "--cert"},
        {"create", "out.esd"},
        {"set", "a.esd"},
        {"create", "out.esd", "--text", "t.txt", "--date", "yesterday-ish"},
    };
    for (const QStringList& arguments : cases) {
        const TRun run = Run(arguments);
        EXPECT_EQ(run.Code, 2) << arguments.join(' ').toStdString();
        EXPECT_FALSE(run.Err.isEmpty()) << arguments.join(' ').toStdString();
        // A usage error explains itself on stderr and prints nothing on stdout, so a script never
        // parses half an answer.
        EXPECT_TRUE(run.Out.isEmpty()) << arguments.join(' ').toStdString();
    }
}

TEST_F(VelumixTool, ADamagedFileIsReportedInTheSystemsWords) {
    // An XML fragment with open tags and no ends, so parsing fails.
    const QString damaged = WriteFile("damaged.esd", "<StructuredElectronicObject><Contents>");
    for (const char* command : {"info", "verify", "set", "drop-signatures"}) {
        QStringList arguments{command, damaged};
        if (QString(command) == "set") {
            // set gets a real option so its failure comes from the file and not from the command
            // line.
            arguments << "--name"
                      << "x";
        }
        const TRun run = Run(arguments);
        EXPECT_EQ(run.Code, 2) << command;
        // Reading and writing commands give the same invalid-format line with exit 2.
        EXPECT_EQ(run.Err.trimmed(), kInvalidFormat) << command;
    }
    // extract on a damaged document must not create its output file.
    EXPECT_EQ(Run({"extract", damaged, Path("out.txt")}).Code, 2);
    EXPECT_FALSE(QFileInfo::exists(Path("out.txt")));

    const TRun missing = Run({"info", Path("missing.esd")});
    // A missing file is also exit 2; only the presence of a message is checked, not its words.
    EXPECT_EQ(missing.Code, 2);
    EXPECT_FALSE(missing.Err.trimmed().isEmpty());
}

// Follows one document from creation to extraction; each step works on the file the previous one
// left.
TEST_F(VelumixTool, TheWholeRoadOfADocument) {
    const QByteArray text = "Текст договора\n";
    const QString textFile = WriteFile("contract.txt", text);
    const QString document = Path("contract.esd");

    // Create with a card.
    TRun run = Run({"create", document, "--text", textFile, "--name", "Договор поставки",
                    "--number", "17-Б", "--date", "2026-03-01"});
    ASSERT_EQ(run.Code, 0) << Describe(run);
    QJsonObject info = Info(document);
    QJsonObject header = info["header"].toObject();
    EXPECT_EQ(info["version"].toString(), "2.0");
    EXPECT_EQ(header["type"].toString(), "Document");
    EXPECT_EQ(header["name"].toString(), "Договор поставки");
    EXPECT_EQ(header["number"].toString(), "17-Б");
    EXPECT_EQ(header["extension"].toString(), "TXT");
    // A date given without a time is stored as midnight; only the prefix is compared, leaving
    // whatever follows the seconds free.
    EXPECT_TRUE(header["date"].toString().startsWith("2026-03-01T00:00:00")) << Describe(run);
    EXPECT_FALSE(header["modified"].toString().isEmpty());
    // Fields not given on the command line come out as an empty id, zero and false.
    EXPECT_EQ(header["globalId"].toString(), "");
    EXPECT_EQ(header["sourceEDocumentId"].toInt(), 0);
    EXPECT_FALSE(header["createdInSenderSystem"].toBool());
    // info reports the embedded text by byte size and SHA-256, not by content.
    EXPECT_EQ(info["text"].toObject()["size"].toInt(), text.size());
    EXPECT_EQ(info["text"].toObject()["sha256"].toString(),
              QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
    EXPECT_TRUE(info["signatures"].toArray().isEmpty());
    EXPECT_TRUE(info["extAttributes"].toArray().isEmpty());
    EXPECT_TRUE(info["accessRights"].toArray().isEmpty());
    EXPECT_TRUE(info["links"].toArray().isEmpty());

    // An existing file is not created over.
    EXPECT_EQ(Run({"create", document, "--text", textFile}).Code, 2);

    // Change the card; the regional date format of the user is understood.
    run = Run({"set", document, "--organization", "ООО Ромашка", "--date", "31.12.2026"},
              {{"LC_ALL", "ru_RU.UTF-8"}});
    // Under ru_RU.UTF-8 the date 31.12.2026 is read day first and becomes 2026-12-31.
    ASSERT_EQ(run.Code, 0) << Describe(run);
    header = Info(document)["header"].toObject();
    EXPECT_EQ(header["organization"].toString(), "ООО Ромашка");
    EXPECT_TRUE(header["date"].toString().startsWith("2026-12-31T00:00:00"));
    // set changes only the fields it is given; the name from create survives.
    EXPECT_EQ(header["name"].toString(), "Договор поставки");

    // Sign with a certificate imported from PKCS #12, asked for by a part of its name.
    ImportIdentity("signer");
    run = Run({"certs", "list"});
    ASSERT_EQ(run.Code, 0) << Describe(run);
    const QJsonArray certificates = run.Json().array();
    // The personal store holds only the signer just imported, so exactly one certificate is
    // listed.
    ASSERT_EQ(certificates.size(), 1);
    const QString signerName = certificates[0].toObject()["simpleName"].toString();
    const QString thumbprint = certificates[0].toObject()["thumbprint"].toString();
    ASSERT_FALSE(signerName.isEmpty());

    const QString passwordFile = WriteFile("key.password", "p12 pass\n");
    // --cert matches part of the name regardless of case: characters 1 to 4 of the simple name,
    // lowercased, still pick the signer.
    run = Run({"sign", document, "--cert", signerName.mid(1, 4).toLower(), "--comment",
               "Согласовано", "--password-file", passwordFile});
    ASSERT_EQ(run.Code, 0) << Describe(run);
    // The lowercased thumbprint selects the same certificate.
    run = Run({"sign", document, "--cert", thumbprint.toLower(), "--password-file", passwordFile});
    ASSERT_EQ(run.Code, 0) << Describe(run);

    QJsonArray signatures = Info(document)["signatures"].toArray();
    ASSERT_EQ(signatures.size(), 2);
    EXPECT_EQ(signatures[0].toObject()["comment"].toString(), "Согласовано");
    // Signatures are listed in the order made; the second, signed without --comment, has a null
    // comment rather than an empty string.
    EXPECT_TRUE(signatures[1].toObject()["comment"].isNull());
    EXPECT_EQ(signatures[0].toObject()["certificateIssuedTo"].toString(), signerName);
    // No signature type was asked for, so this is the type a plain sign records.
    EXPECT_EQ(signatures[0].toObject()["signatureType"].toString(), "Authenticating");
    EXPECT_FALSE(signatures[0].toObject()["signed"].toString().isEmpty());

    // verify prints one object per signature in document order and exits 0 here because both are
    // valid and trusted.
    run = Run({"verify", document});
    ASSERT_EQ(run.Code, 0) << Describe(run);
    const QJsonArray checks = run.Json().array();
    ASSERT_EQ(checks.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject check = checks[i].toObject();
        EXPECT_EQ(check["index"].toInt(), i);
        EXPECT_TRUE(check["valid"].toBool());
        EXPECT_TRUE(check["trusted"].toBool());
        EXPECT_EQ(check["signer"].toString(), signerName);
        // The time verify reports must be the same signed time that info shows.
        EXPECT_EQ(check["signDate"].toString(), signatures[i].toObject()["signed"].toString());
    }

    // A signed document's card and text are not changed.
    const QByteArray signedBytes = TestPki::ReadFile(document);
    const QString newText = WriteFile("contract-v2.txt", "Текст договора, редакция 2\n");
    // Changing the card and importing a new text are both refused with exit 2 while signatures
    // exist, with a message asking to remove all signatures first.
    for (const QStringList& change : {QStringList{"set", document, "--number", "18"},
                                      QStringList{"import", document, newText}}) {
        run = Run(change);
        EXPECT_EQ(run.Code, 2) << change.join(' ').toStdString();
        EXPECT_TRUE(run.Err.contains("сначала удалите все подписи")) << Describe(run);
    }
    EXPECT_EQ(TestPki::ReadFile(document), signedBytes);

    // Drop the signatures, change the text, take it out again.
    ASSERT_EQ(Run({"drop-signatures", document}).Code, 0);
    // Dropping leaves a document with no signatures, which makes the card and text changeable
    // again.
    EXPECT_TRUE(Info(document)["signatures"].toArray().isEmpty());
    run = Run({"import", document, newText});
    ASSERT_EQ(run.Code, 0) << Describe(run);
    run = Run({"verify", document});
    EXPECT_EQ(run.Code, 1);
    // With no signatures left verify exits 1 and prints an empty array, so an unsigned document
    // never passes.
    EXPECT_TRUE(run.Json().array().isEmpty());

    // The target already exists and is larger than the new text, so extract must leave exactly the
    // text in it, with no bytes of the old content.
    const QString extracted = WriteFile("extracted.txt", QByteArray(5000, '#'));
    ASSERT_EQ(Run({"extract", document, extracted}).Code, 0);
    EXPECT_EQ(TestPki::ReadFile(extracted), TestPki::ReadFile(newText));
    // The text file's modification time, compared to the second, is kept through import and set on
    // the extracted file.
    EXPECT_EQ(QFileInfo(extracted).lastModified().toSecsSinceEpoch(),
              QFileInfo(newText).lastModified().toSecsSinceEpoch());
    // Importing replaced the text but kept the card.
    EXPECT_EQ(Info(document)["header"].toObject()["name"].toString(), "Договор поставки");
}

// What a document cannot keep is refused before anything is read or written, with exit 2,
// and the document stays as it was; so is an output that is the document itself.
TEST_F(VelumixTool, InputThatWouldDamageTheDocumentIsRefusedUpFront) {
    const QString document = Path("doc.esd");
    const QString textFile = WriteFile("a.txt", "text");
    ASSERT_EQ(Run({"create", document, "--text", textFile}).Code, 0);
    const QByteArray bytes = TestPki::ReadFile(document);
    // link.esd is a symbolic link to the document, so extracting onto it, or from it onto the
    // document, would write into the document itself.
    ASSERT_TRUE(QFile::link(document, Path("link.esd")));
    // Each case pairs a command line with part of its stderr; form feed, 0x01, 0x1f, vertical tab
    // and U+FFFF are characters XML 1.0 cannot carry, and each is refused naming its option.
    const struct {
        QStringList arguments;
        // The sign case runs with no certificate imported, so its refusal has to come from the
        // comment check before the store is searched.
        const char* said;  // a part of the message on standard error
    } cases[] = {
        {{"sign", document, "--cert", "signer", "--comment", "ok\fpage"}, "--comment"},
        {{"set", document, "--name", "a\x01"}, "--name"},
        {{"set", document, "--organization", QString(QChar(0xFFFF))}, "--organization"},
        {{"set", document, "--number", "\x1f"}, "--number"},
        {{"create", Path("new.esd"), "--text", textFile, "--name", "\v"}, "--name"},
        {{"extract", document, document}, "файл самого документа"},
        {{"extract", document, Path("link.esd")}, "файл самого документа"},
        {{"extract", Path("link.esd"), document}, "файл самого документа"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const TRun run = Run(c.arguments);
        EXPECT_EQ(run.Code, 2) << Describe(run);
        EXPECT_TRUE(run.Err.contains(QString::fromUtf8(c.said))) << Describe(run);
        // After every case the document is byte for byte unchanged.
        EXPECT_EQ(TestPki::ReadFile(document), bytes);
    }
    // create with a bad name leaves no new file.
    EXPECT_FALSE(QFileInfo::exists(Path("new.esd")));
    // No hidden sibling named .doc.esd* may remain in the home folder after the refused runs.
    EXPECT_EQ(QDir(FHome.path()).entryList({".doc.esd*"}, QDir::Files | QDir::Hidden),
              QStringList());
}

// A text changed inside the Base64 keeps the document readable, but the signature no longer
// matches.
TEST_F(VelumixTool, AChangedTextFailsVerificationWithOne) {
    ImportIdentity("signer");
    const QString document = Path("doc.esd");
    ASSERT_EQ(Run({"create", document, "--text", WriteFile("a.txt", "original text")}).Code, 0);
    const QString passwordFile = WriteFile("key.password", "p12 pass");
    ASSERT_EQ(Run({"sign", document, "--cert", "Петров", "--password-file", passwordFile}).Code, 0);

    // Someone changes the embedded text behind the signature's back.
    QByteArray bytes = TestPki::ReadFile(document);
    // "original text" and "forged text!!" are both 13 bytes, so both encode to 20 Base64
    // characters and the swap changes nothing but the text.
    const QByteArray original = QByteArray("original text").toBase64();
    ASSERT_TRUE(bytes.contains(original));
    bytes.replace(original, QByteArray("forged text!!").toBase64());
    TestPki::WriteFile(document, bytes);

    const TRun run = Run({"verify", document});
    EXPECT_EQ(run.Code, 1) << Describe(run);
    const QJsonArray checks = run.Json().array();
    ASSERT_EQ(checks.size(), 1);
    // The tampered signature is neither valid nor trusted, and verify exits 1.
    EXPECT_FALSE(checks[0].toObject()["valid"].toBool());
    EXPECT_FALSE(checks[0].toObject()["trusted"].toBool());
}

// "verify && ..." must not be fooled: it passes only a signed document whose every signature
// matches the text and comes from a trusted certificate.
TEST_F(VelumixTool, VerifyPassesOnlySignedDocumentsWithEverySignatureTrusted) {
    ImportIdentity("signer");
    const QByteArray text = "original text";
    const QString unsignedDocument = Path("unsigned.esd");
    ASSERT_EQ(Run({"create", unsignedDocument, "--text", WriteFile("a.txt", text)}).Code, 0);
    const QString document = Path("doc.esd");
    // The unsigned original is kept for the no-signature case.
    ASSERT_TRUE(QFile::copy(unsignedDocument, document));
    ASSERT_EQ(Run({"sign", document, "--cert", "Петров", "--password-file",
                   WriteFile("key.password", "p12 pass")})
                  .Code,
              0);

    // The same text signed by another certificate, put in place of the stored signature; the
    // record still carries the signer's name. The signature brings the CAs along.
    QByteArray utf16;
    // The content is signed as UTF-16LE: each ASCII byte followed by a zero byte, so "a" becomes
    // 61 00, which is what makes the substituted signatures valid below.
    for (const char c : text) {
        utf16 += c;
        utf16 += '\0';
    }
    const QString content = WriteFile("content.utf16", utf16);
    // The intermediate and the CA without basic constraints travel inside each signature as extra
    // certificates, so every substituted chain can be built from the signature itself.
    const QString cas = WriteFile("cas.pem", TestPki::Identity("intermediate").CertificatePem +
                                                 TestPki::Identity("ca-without-basic-constraints")
                                                     .CertificatePem);
    // Signs the content as the given identity with openssl, then writes <identity>.esd, a copy of
    // the signed document with that signature in place of the stored one.
    auto substituted = [&](const std::string& identity) {
        const QString name = QString::fromStdString(identity);
        const QString cert = WriteFile(name + ".pem", TestPki::Identity(identity).CertificatePem);
        const QString key = WriteFile(name + ".key", TestPki::Identity(identity).KeyPem);
        const QString der = Path(name + ".der");
        // -binary stops openssl from changing line endings in the content before signing.
        EXPECT_EQ(TestPki::RunOpenssl({"cms", "-sign", "-binary", "-in", content, "-signer", cert,
                                       "-inkey", key, "-certfile", cas, "-outform", "DER", "-out",
                                       der}),
                  0);
        QByteArray bytes = TestPki::ReadFile(document);
        // The signature is the first <Data> CDATA section; from lands just past its opening and to
        // at its close.
        const QByteArray open = "<Data><![CDATA[", close = "]]></Data>";
        const qsizetype from = bytes.indexOf(open) + open.size();
        const qsizetype to = bytes.indexOf(close, from);
        // A missing opening makes indexOf return -1, so from is 14 while open.size() is 15; from
        // >= open.size() proves it was found.
        EXPECT_TRUE(from >= open.size() && to > from);
        // The DER is Base64-encoded twice, so the stored value is Base64 of Base64 text.
        bytes.replace(from, to - from, TestPki::ReadFile(der).toBase64().toBase64());
        return WriteFile(name + ".esd", bytes);
    };

    // code is verify's exit code, signatures the expected array length, valid the expected valid
    // flag; trusted is expected exactly when code is 0.
    struct Case {
        const char* what;
        QString document;
        int code;
        int signatures;
        bool valid;
    };
    // Each substituted signature matches the text, so it stays valid, but its certificate is
    // self-signed, revoked, or chained through a CA without basic constraints; none is trusted and
    // verify exits 1.
    const Case cases[] = {
        {"all good", document, 0, 1, true},
        {"no signature", unsignedDocument, 1, 0, false},
        {"self-signed look-alike", substituted("self-signed"), 1, 1, true},
        {"revoked signer", substituted("revoked"), 1, 1, true},
        {"chain through a certificate that is no CA",
         substituted("under-ca-without-basic-constraints"), 1, 1, true},
    };
    for (const Case& c : cases) {
        const TRun run = Run({"verify", c.document});
        EXPECT_EQ(run.Code, c.code) << c.what << ": " << Describe(run);
        const QJsonArray checks = run.Json().array();
        ASSERT_EQ(checks.size(), c.signatures) << c.what;
        if (c.signatures == 0) {
            // Without signatures verify prints an empty array and the no-signature message.
            EXPECT_EQ(run.Err.trimmed(), "В документе нет ни одной подписи.") << c.what;
            continue;
        }
        const QJsonObject check = checks[0].toObject();
        EXPECT_EQ(check["valid"].toBool(), c.valid) << c.what;
        EXPECT_EQ(check["trusted"].toBool(), c.code == 0) << c.what;
        // A message field appears exactly when the signature is not fully good.
        EXPECT_EQ(check["message"].isUndefined(), c.code == 0) << c.what << ": " << Describe(run);
    }
}

// Text appended after a hyphen in a signed document's text is seen by other Base64 readers;
// a document that reads differently elsewhere does not load here at all.
TEST_F(VelumixTool, ATextThatOtherReadersSeeDifferentlyDoesNotLoad) {
    ImportIdentity("signer");
    const QString document = Path("doc.esd");
    ASSERT_EQ(Run({"create", document, "--text", WriteFile("a.txt", "original text")}).Code, 0);
    ASSERT_EQ(Run({"sign", document, "--cert", "Петров", "--password-file",
                   WriteFile("key.password", "p12 pass")})
                  .Code,
              0);
    // Thirteen bytes leave a remainder of one, so this Base64 ends in "==".
    const QByteArray original = QByteArray("original text").toBase64();
    const QByteArray appended = QByteArray(" and a forged clause").toBase64();
    // The appended Base64 follows a hyphen, a CRLF and a hyphen, or comes directly after; in the
    // last case the "==" padding ends up in the middle of the string.
    for (const QByteArray& forged : {original + "-" + appended, original + "\r\n-" + appended,
                                     original + appended}) {
        QByteArray bytes = TestPki::ReadFile(document);
        // The brackets anchor the match on the CDATA content, so only the text's Base64 is
        // replaced.
        ASSERT_TRUE(bytes.contains("[" + original + "]"));
        bytes.replace("[" + original + "]", "[" + forged + "]");
        const QString changed = WriteFile("changed.esd", bytes);
        const TRun run = Run({"verify", changed});
        // Every forgery must fail to load with the invalid-format message and exit 2, never
        // reaching signature checks.
        EXPECT_EQ(run.Code, 2) << forged.toStdString() << ": " << Describe(run);
        EXPECT_EQ(run.Err.trimmed(), kInvalidFormat) << forged.toStdString();
    }
}

TEST_F(VelumixTool, SigningNeedsAFittingCertificateAndItsPassword) {
    const QString document = Path("doc.esd");
    ASSERT_EQ(Run({"create", document, "--text", WriteFile("a.txt", "text")}).Code, 0);
    const QByteArray before = TestPki::ReadFile(document);

    // An empty store.
    TRun run = Run({"sign", document, "--cert", "Петров"});
    // With My/ empty, sign fails with exit 2 and the empty-store message before any password
    // matters.
    EXPECT_EQ(run.Code, 2);
    EXPECT_EQ(run.Err.trimmed(),
              "Личное хранилище сертификатов пусто! Обратитесь к администратору системы.");

    ImportIdentity("signer");
    const QString passwordFile = WriteFile("key.password", "p12 pass");
    const QString wrongPassword = WriteFile("wrong.password", "not it");
    // An unmatched name, a wrong password, no password source at all, and a 256-character comment
    // each exit 2 with a message.
    const QStringList failures[] = {
        {"sign", document, "--cert", "nobody", "--password-file", passwordFile},
        {"sign", document, "--cert", "Петров", "--password-file", wrongPassword},
        // No terminal to ask the password on.
        {"sign", document, "--cert", "Петров"},
        {"sign", document, "--cert", "Петров", "--comment", QString(256, 'x')},
    };
    for (const QStringList& arguments : failures) {
        run = Run(arguments);
        EXPECT_EQ(run.Code, 2) << Describe(run);
        EXPECT_FALSE(run.Err.isEmpty());
    }
    // None of the failures touched the document.
    EXPECT_EQ(TestPki::ReadFile(document), before);

    // A certificate that may not sign is never offered.
    ImportIdentity("key-encipherment");
    // The key-encipherment identity lacks the digital signature key usage, so asking for it by its
    // name finds no certificate to sign with.
    run = Run({"sign", document, "--cert", "Key Encipherment", "--password-file", passwordFile});
    EXPECT_EQ(run.Code, 2) << Describe(run);
    EXPECT_EQ(TestPki::ReadFile(document), before);
}

TEST_F(VelumixTool, InfoShowsEveryPartOfAForeignDocument) {
    // A prepared document with every header field filled; info must bring out its metadata,
    // header, text digest, access rights, links, attributes and signature record.
    const QJsonObject info = Info(QStringLiteral(VELUMIX_TEST_DATA "/esd/crlf.esd"));
    EXPECT_EQ(info["metadataId"].toString(), "{0B9C2D6E-1111-2222-3333-444455556666}");
    EXPECT_EQ(info["metadataVersion"].toString(), "7");
    EXPECT_EQ(info["metadataScheme"].toString(), "Схема");
    const QJsonObject header = info["header"].toObject();
    EXPECT_EQ(header["organization"].toString(), "ООО \"Ромашка\"");
    EXPECT_EQ(header["author"].toString(), "Иванов И. И.");
    EXPECT_EQ(header["globalId"].toString(), "{A1B2C3D4-0000-0000-0000-000000000001}");
    EXPECT_EQ(header["sourceEDocumentId"].toInt(), 12);
    EXPECT_EQ(header["sourceEDocumentVersionNumber"].toInt(), 3);
    EXPECT_TRUE(header["createdInSenderSystem"].toBool());
    EXPECT_FALSE(header["modified"].toString().isEmpty());
    // The expected text is given as Base64 and compared, as info reports it, by size and digest.
    const QByteArray text =
        QByteArray::fromBase64("SGVsbG8sIHdvcmxkIQ0K0JLRgtC+0YDQsNGPINGB0YLRgNC+0LrQsC4NCg==");
    EXPECT_EQ(info["text"].toObject()["size"].toInt(), text.size());
    EXPECT_EQ(info["text"].toObject()["sha256"].toString(),
              QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());

    const QJsonArray rights = info["accessRights"].toArray();
    ASSERT_EQ(rights.size(), 2);
    EXPECT_EQ(rights[0].toObject(), (QJsonObject{{"userName", "ivanov"}, {"accessType", "Full"}}));
    EXPECT_EQ(rights[1].toObject(), (QJsonObject{{"userName", "petrov"}, {"accessType", "Read"}}));
    EXPECT_EQ(info["links"].toArray(),
              (QJsonArray{QJsonObject{{"globalId", "{A1B2C3D4-0000-0000-0000-000000000002}"}}}));
    EXPECT_EQ(
        info["extAttributes"].toArray(),
        (QJsonArray{QJsonObject{
            {"name", "Comment"}, {"type", "String"}, {"isNull", false}, {"value", "Срочно"}}}));

    const QJsonArray signatures = info["signatures"].toArray();
    ASSERT_EQ(signatures.size(), 1);
    const QJsonObject signature = signatures[0].toObject();
    EXPECT_EQ(signature["certificateIssuedTo"].toString(), "Иванов Иван");
    EXPECT_EQ(signature["cryptoPluginTitle"].toString(), "CryptoPro Encryption");
    EXPECT_EQ(signature["cryptoPluginName"].toString(), "{6F21AC62-2750-4DE2-84C9-AD87F1DA4BA1}");
    EXPECT_EQ(signature["cryptoPluginVersion"].toString(), "3.6");
    EXPECT_EQ(signature["signatureType"].toString(), "Approving");
    EXPECT_EQ(signature["comment"].toString(), "Согласовано");
    EXPECT_FALSE(signature["signed"].toString().isEmpty());

    // A signature that is not a signature at all is not valid.
    const TRun run = Run({"verify", QStringLiteral(VELUMIX_TEST_DATA "/esd/crlf.esd")});
    EXPECT_EQ(run.Code, 1) << Describe(run);
    ASSERT_EQ(run.Json().array().size(), 1);
    // No signer can be read from it, so signer is null and verify exits 1.
    EXPECT_TRUE(run.Json().array()[0].toObject()["signer"].isNull());
}

TEST_F(VelumixTool, InfoGivesEachAttributeKindItsOwnFields) {
    // The attributes of every kind, in a document around them.
    const QByteArray all =
        TestPki::ReadFile(QStringLiteral(VELUMIX_TEST_DATA "/ExtAttributesAllKinds.xml"));
    const qsizetype begin = all.indexOf("<ExtAttributes");
    // The 16 added is the length of "</ExtAttributes>", so end points just past the closing tag.
    const qsizetype end = all.indexOf("</ExtAttributes>") + 16;
    ASSERT_GT(begin, 0);
    // Wraps the cut-out attributes in a minimal version 2.0 document with an empty text.
    const QString document = WriteFile(
        "attributes.esd",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<StructuredElectronicObject Version=\"2.0\"><Header Type=\"Document\" Name=\"A\"/>" +
            all.mid(begin, end - begin) +
            "<Contents><![CDATA[]]></Contents></StructuredElectronicObject>");
    // Attributes indexed by name; a missing one yields an empty object whose lookups are
    // undefined, which fails every comparison below.
    QMap<QString, QJsonObject> byName;
    for (const QJsonValue& attribute : Info(document)["extAttributes"].toArray()) {
        byName.insert(attribute.toObject()["name"].toString(), attribute.toObject());
    }
    // Each kind keeps its own fields: integers and booleans as JSON numbers and booleans, pick
    // lists with pickValues, references with globalId and referenceName, collections with items.
    EXPECT_EQ(byName["PageCount"]["value"], QJsonValue(-17));
    EXPECT_EQ(byName["PageCount"]["type"], QJsonValue("Integer"));
    EXPECT_EQ(byName["Urgent"]["value"], QJsonValue(true));
    EXPECT_TRUE(byName["Registered"]["value"].toString().startsWith("2014-12-18T"));
    EXPECT_EQ(byName["Priority"]["value"], QJsonValue("Высокий"));
    EXPECT_EQ(byName["Priority"]["pickValues"], (QJsonArray{"Низкий", "Обычный", "Высокий"}));
    EXPECT_EQ(byName["Department"]["globalId"],
              QJsonValue("{0D9C8F3E-5A21-4B7C-9E11-2F3A4B5C6D7E}"));
    EXPECT_EQ(byName["Department"]["referenceName"], QJsonValue("Departments"));
    EXPECT_EQ(byName["Department"]["value"], QJsonValue("Отдел кадров"));
    EXPECT_EQ(byName["BasedOn"]["globalId"], QJsonValue("{9F8E7D6C-5B4A-3928-1716-151413121110}"));
    EXPECT_EQ(byName["Author"]["value"], QJsonValue("DOMAIN\\ivanov"));
    const QJsonArray years = byName["Years"]["items"].toArray();
    ASSERT_EQ(years.size(), 2);
    EXPECT_EQ(years[0].toObject()["value"], QJsonValue(2013));
    EXPECT_EQ(byName["Keywords"]["type"], QJsonValue("StringCollection"));
    EXPECT_FALSE(byName["Keywords"]["isNull"].toBool());
}

// Two writers at once would both exit 0 with one change gone: the second is refused from the
// start, naming the file, while readers go on.
TEST_F(VelumixTool, ASecondWriterIsRefusedWhileReadersGoOn) {
    ImportIdentity("signer");
    const QString document = Path("doc.esd");
    ASSERT_EQ(Run({"create", document, "--text", WriteFile("a.txt", "text")}).Code, 0);
    const QByteArray before = TestPki::ReadFile(document);
    const QString passwordFile = WriteFile("key.password", "p12 pass");

    // Another writer holds the document, as a second velumix-tool in the middle of a change.
    Kv::TKvFileLock writer = Kv::TKvFileLock::Acquire(document);
    const QStringList changes[] = {
        {"set", document, "--name", "Другое имя"},
        {"import", document, WriteFile("b.txt", "other text")},
        {"sign", document, "--cert", "Петров", "--password-file", passwordFile},
        {"drop-signatures", document},
    };
    for (const QStringList& change : changes) {
        const TRun run = Run(change);
        EXPECT_EQ(run.Code, 2) << Describe(run);
        // Each changing command fails at once with exit 2 and the locked-file message naming the
        // document.
        EXPECT_EQ(run.Err.trimmed(), Kv::FileLockedMessage(document)) << Describe(run);
    }
    EXPECT_EQ(TestPki::ReadFile(document), before);
    // Read-only commands go on under the lock; verify exits 1 only because the document was never
    // signed.
    EXPECT_EQ(Run({"info", document}).Code, 0);
    EXPECT_EQ(Run({"verify", document}).Code, 1);
    EXPECT_EQ(Run({"extract", document, Path("out.txt")}).Code, 0);

    writer.Release();
    // Once the lock is released, the same change succeeds.
    const TRun run = Run({"set", document, "--name", "Другое имя"});
    EXPECT_EQ(run.Code, 0) << Describe(run);
}

TEST_F(VelumixTool, ADocumentTheUserMayNotWriteIsNotChanged) {
    // Root ignores permission bits, so the refusal cannot be shown as root.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may write any file";
    }
    const QString document = Path("doc.esd");
    ASSERT_EQ(Run({"create", document, "--text", WriteFile("a.txt", "text")}).Code, 0);
    // Read-only for everyone; the write must fail with the EACCES message from
    // Kv::FileErrorMessage and leave the file readable by info.
    ASSERT_TRUE(QFile::setPermissions(document, QFile::ReadOwner | QFile::ReadGroup |
                                                    QFile::ReadOther));
    const QByteArray before = TestPki::ReadFile(document);
    const TRun run = Run({"set", document, "--name", "Другое имя"});
    EXPECT_EQ(run.Code, 2);
    EXPECT_EQ(run.Err.trimmed(),
              Kv::FileErrorMessage(Kv::TKvFileAction::faWrite, document, EACCES));
    EXPECT_EQ(TestPki::ReadFile(document), before);
    EXPECT_EQ(Run({"info", document}).Code, 0);
}

// A link planted in a shared folder where the new document is to go must not make the tool
// create the file where the link points.
TEST_F(VelumixTool, CreateNeverFollowsALinkPlantedInItsPlace) {
    const QString target = Path("victim.esd");
    const QString link = Path("new.esd");
    // new.esd is a dangling link to victim.esd; create must fail on it and leave victim.esd absent
    // and the link in place.
    ASSERT_TRUE(QFile::link(target, link));
    const TRun run = Run({"create", link, "--text", WriteFile("a.txt", "text")});
    EXPECT_EQ(run.Code, 2) << Describe(run);
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

// Neither a FIFO as the document nor an endless password file holds the tool.
TEST_F(VelumixTool, InputsWithoutEndAreRefused) {
    const QString fifo = Path("fifo.esd");
    // Opening a FIFO for reading blocks until a writer appears, and it has no end; info and set
    // must refuse it as not a regular file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const char* command : {"info", "set"}) {
        QStringList arguments{command, fifo};
        if (QString(command) == "set") {
            arguments << "--name" << "x";
        }
        const TRun run = Run(arguments);
        EXPECT_EQ(run.Code, 2) << Describe(run);
        EXPECT_EQ(run.Err.trimmed(), Kv::NotRegularFileMessage(fifo)) << Describe(run);
    }
    const QString p12 = WriteFile("signer.p12", TestPki::Pkcs12("signer", "p12 pass"));
    // /dev/zero never ends and holds no newline, so its first line never completes; the import
    // must stop with a message about the password file's first line.
    const TRun run = Run({"certs", "import", p12, "--password-file", "/dev/zero"});
    EXPECT_EQ(run.Code, 2) << Describe(run);
    EXPECT_TRUE(run.Err.startsWith("Первая строка файла пароля")) << Describe(run);
}

// A file-size limit stands in for a full disk: the save fails with the real cause, the
// document stays as it was, and neither a half-written file nor the text is left behind.
TEST_F(VelumixTool, AFullDiskIsReportedWithItsCauseAndLeavesNothingBehind) {
    const QString document = Path("doc.esd");
    ASSERT_EQ(Run({"create", document, "--text", WriteFile("a.txt", "short text")}).Code, 0);
    const QByteArray before = TestPki::ReadFile(document);
    // Files in the home folder before the failing save, to show no half-written sibling is left.
    const QStringList documentFolder = FilesIn(FHome.path());
    // 64 KiB: a card with a 100000-character name is larger than that, while the short document is
    // not.
    const rlim_t limit = 64 * 1024;

    // A card larger than the limit, around a short text.
    TRun run = RunWithFileSizeLimit({"set", document, "--name", QString(100000, 'x')}, limit);
    EXPECT_EQ(run.Code, 2) << Describe(run);
    // stderr is exactly the EFBIG write message for the document plus a newline.
    EXPECT_EQ(run.Err, Kv::FileErrorMessage(Kv::TKvFileAction::faWrite, document, EFBIG) + "\n");
    EXPECT_EQ(TestPki::ReadFile(document), before);
    EXPECT_EQ(FilesIn(FHome.path()), documentFolder);
    EXPECT_EQ(FilesIn(PrivateTempFolder()), QStringList());

    // Where the text is decoded, a full disk is the disk's fault, not the document's.
    const QString big = WriteFile("big.bin", QByteArray(1 << 20, 'b'));
    ASSERT_EQ(Run({"import", document, big}).Code, 0);
    // Under the limit the re-import fails while decoding into the private temporary folder; the
    // message names a file there, gives the too-large cause, and the file is removed.
    run = RunWithFileSizeLimit({"import", document, big}, limit);
    EXPECT_EQ(run.Code, 2) << Describe(run);
    EXPECT_TRUE(run.Err.startsWith("Не удалось записать файл \"" + PrivateTempFolder()))
        << Describe(run);
    EXPECT_TRUE(run.Err.endsWith(": превышен допустимый размер файла.\n")) << Describe(run);
    EXPECT_EQ(FilesIn(PrivateTempFolder()), QStringList());

    // Reading the card and the text's digest writes no copy of the text at all.
    run = RunWithFileSizeLimit({"info", document}, limit);
    EXPECT_EQ(run.Code, 0) << Describe(run);
    EXPECT_TRUE(run.Out.contains("\"size\": 1048576")) << Describe(run);
    EXPECT_EQ(FilesIn(PrivateTempFolder()), QStringList());
}

// What killed runs left in the temporary folder goes at the next start; what a live process
// holds stays.
TEST_F(VelumixTool, LeftoversOfKilledRunsAreRemovedAtStart) {
    const QString document = Path("doc.esd");
    ASSERT_EQ(Run({"create", document, "--text", WriteFile("a.txt", "text")}).Code, 0);
    // Above the highest process id the kernel gives (PID_MAX_LIMIT): no process has it.
    const QString dead = QStringLiteral("4194305");
    const QString alive = QString::number(QCoreApplication::applicationPid());
    const QString folder = PrivateTempFolder();
    // Names that carry the dead pid in the forms the tool removes.
    const QStringList left{"WorkflowProctvd0000_" + dead + ".tmp", "tvd0001_" + dead + ".esd"};
    // Kept: a name with this live test process's pid, an unrelated name, a Backup-prefixed name,
    // and a dead-pid name that is locked.
    const QStringList kept{"WorkflowProctvd0000_" + alive + ".tmp", "Договор.doc",
                           "Backuptvd0002_" + dead + ".esd", "WorkflowProctvd0003_" + dead + ".tmp"};
    for (const QString& name : left + kept) {
        WriteFile("tmp/velumix-" + QString::number(::geteuid()) + "/" + name, "left");
    }
    // Held by a live process, whatever the name says.
    Kv::TKvFileLock holder = Kv::TKvFileLock::Acquire(folder + "/" + kept.last());

    // A plain info run is enough to start the cleanup.
    ASSERT_EQ(Run({"info", document}).Code, 0);
    QStringList expected = kept;
    // FilesIn sorts by name, so the expectation is sorted too.
    expected.sort();
    EXPECT_EQ(FilesIn(folder), expected);
}

// A store that cannot be made is reported with the folder and why, in the user's words.
TEST_F(VelumixTool, AFolderThatCannotBeMadeIsReportedWithItsCause) {
    // A regular file used as a parent folder in XDG_DATA_HOME makes the store impossible to
    // create.
    const QString notAFolder = WriteFile("not-a-folder", "a file");
    const QString p12 = WriteFile("signer.p12", TestPki::Pkcs12("signer", "p12 pass"));
    const TRun run = Run({"certs", "import", p12, "--password-file", WriteFile("p", "p12 pass")},
                         {{"XDG_DATA_HOME", notAFolder + "/data"}});
    EXPECT_EQ(run.Code, 2) << Describe(run);
    // The message names the path and ends with the not-a-folder cause in the user's language.
    EXPECT_TRUE(run.Err.startsWith("Не удалось создать папку \"" + notAFolder)) << Describe(run);
    EXPECT_TRUE(run.Err.endsWith(": часть пути не является папкой.\n")) << Describe(run);
}
