/*
 * Runs the Tessivar client part and the editor engine against a separate service process on a bus
 * private to each test, and checks what they ask of it. PrivateBus is a fixture member, so its
 * daemon starts when the fixture is built, before SetUp, which stops the test if no address came
 * back. StartService hands each service the bus address and the path of a log file, and Calls()
 * reads that log back as one entry per line. The system codes come from the client settings file,
 * which SetUp and TearDown both delete so each test starts with neither key set.
 */
#include "EDEditorEngine.h"
#include "EDTessivarLoginPoint.h"

#include "KvVersion.h"
#include "QStringPrinter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace Kv;
using namespace Velumix;

namespace {

const QString kFakeService =
    QStringLiteral(VELUMIX_BINARY_DIR "/tests/Applications/Velumix/Probes/FakeEdmsService");

// A session bus of the test's own, so that nothing of the machine's desktop answers.
class PrivateBus {
public:
    // With --print-address=1 the daemon writes its bus address as the first line of standard
    // output; if it does not start or prints nothing within 30 s, FAddress stays empty.
    PrivateBus() {
        FDaemon.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
        if (FDaemon.waitForStarted() && FDaemon.waitForReadyRead(30000)) {
            FAddress = QString::fromLatin1(FDaemon.readLine()).trimmed();
        }
    }
    ~PrivateBus() {
        // Connections opened by name are kept under that name, so dropping it here lets the next
        // PrivateBus, with a new address, get a new connection instead of this one.
        QDBusConnection::disconnectFromBus(kName);
        FDaemon.kill();
        FDaemon.waitForFinished();
    }
    const QString& Address() const { return FAddress; }
    // Calls while the named connection exists get that same connection back.
    QDBusConnection Connection() const { return QDBusConnection::connectToBus(FAddress, kName); }

private:
    static inline const QString kName = QStringLiteral("velumix-test-bus");
    QProcess FDaemon;
    QString FAddress;
};

class TessivarSending : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(FBus.Address().isEmpty()) << "dbus-daemon did not start";
        ASSERT_TRUE(FBus.Connection().isConnected());
        FSettingsFile = TessivarClientSettingsFileName();
        QFile::remove(FSettingsFile);
    }
    void TearDown() override {
        QFile::remove(FSettingsFile);
        for (auto& service : FServices) {
            service->kill();
            service->waitForFinished();
        }
    }

    // Starts a client; FAKE_EDMS_* settings as given.
    QProcess& StartService(const QMap<QString, QString>& settings = {}) {
        // Each QProcess is held by unique_ptr so the reference returned below stays valid when the
        // vector grows.
        auto& service = FServices.emplace_back(std::make_unique<QProcess>());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), FBus.Address());
        environment.insert(QStringLiteral("FAKE_EDMS_LOG"), Log());
        for (auto it = settings.begin(); it != settings.end(); ++it) {
            environment.insert(it.key(), it.value());
        }
        service->setProcessEnvironment(environment);
        service->start(kFakeService, {});
        // The test goes on only after the service's first output line reads ready; if nothing
        // comes, its standard error is shown with the failure.
        EXPECT_TRUE(service->waitForReadyRead(30000)) << service->readAllStandardError().data();
        EXPECT_EQ(service->readLine().trimmed(), QByteArray("ready"));
        return *service;
    }
    // The first code is written to Tarnevolde/SysCode and the second to TESSIVAR/TessivarSysCode;
    // QSettings writes them out when it goes out of scope at the end of the function.
    void WriteSystemCodes(const QString& first, const QString& second) {
        QSettings settings(FSettingsFile, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Tarnevolde/SysCode"), first);
        settings.setValue(QStringLiteral("TESSIVAR/TessivarSysCode"), second);
    }
    QString Log() const { return FTemp.filePath(QStringLiteral("calls.log")); }
    QStringList Calls() const {
        QFile log(Log());
        if (!log.open(QIODevice::ReadOnly)) {
            return {};
        }
        // SkipEmptyParts drops the empty piece after the last newline; a log that was never
        // written gives an empty list, meaning no call was made.
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // An engine whose document comes from a package file.
    std::unique_ptr<TEDEditorEngine> EngineWithPackage() {
        auto engine = std::make_unique<TEDEditorEngine>();
        // Saving to Package() means the document now has a file on disk, which is what the later
        // dialog call is given.
        engine->CreateNewDocument();
        EXPECT_TRUE(engine->SaveDocument(Package()));
        return engine;
    }
    QString Package() const { return FTemp.filePath(QStringLiteral("Письмо.esd")); }

    PrivateBus FBus;
    QTemporaryDir FTemp;
    QString FSettingsFile;
    std::vector<std::unique_ptr<QProcess>> FServices;
};

}  // namespace

TEST_F(TessivarSending, TheSystemsDialogGetsThePackageWhenItIsATessivarSystem) {
    WriteSystemCodes(QString(), QStringLiteral("DOC-7"));  // the first key empty: the second
    StartService();
    TEDTessivarClientPart client(FBus.Connection());
    ASSERT_TRUE(client.CheckClientPartInstalled());
    auto engine = EngineWithPackage();

    engine->SendDocumentIntoTessivar(*client.LoginPoint());

    // The code is checked twice, through two Connection and SystemInfo rounds, before
    // ServiceFactory is reached; only then is the dialog created for the package and shown.
    EXPECT_EQ(Calls(), (QStringList{
                           QStringLiteral("GetApplication SystemCode=DOC-7; true"),
                           QStringLiteral("Connection"),
                           QStringLiteral("SystemInfo"),
                           QStringLiteral("TessivarCode"),
                           QStringLiteral("Connection"),
                           QStringLiteral("SystemInfo"),
                           QStringLiteral("Code"),
                           QStringLiteral("ServiceFactory"),
                           QStringLiteral("GetCreateEDocumentFromFileDialog ") + Package() +
                               QStringLiteral(" / [||] false false"),
                           QStringLiteral("Show true"),
                       }));
}

// FAKE_EDMS_CODE makes the service report OTHER, so the check fails and ServiceFactory never
// appears in the log.
TEST_F(TessivarSending, ASystemThatIsNotTessivarIsRefusedBeforeItsDialog) {
    // Neither key set: the system is asked with an empty code.
    StartService({{QStringLiteral("FAKE_EDMS_CODE"), QStringLiteral("OTHER")}});
    TEDTessivarClientPart client(FBus.Connection());
    ASSERT_TRUE(client.CheckClientPartInstalled());
    auto engine = EngineWithPackage();
    try {
        engine->SendDocumentIntoTessivar(*client.LoginPoint());
        FAIL() << "a system whose codes differ was taken";
    } catch (const EInvalidArgument& e) {
        EXPECT_EQ(e.Message(), NotTessivarSystemMessage(QString()));
    }
    EXPECT_EQ(Calls().value(0), QStringLiteral("GetApplication SystemCode=; true"));
    EXPECT_FALSE(Calls().contains(QStringLiteral("ServiceFactory")));
}

// Here the first key is set, so DOC-1 is sent and DOC-2 is ignored; the refusal text given to the
// service becomes the engine error's message, and nothing after GetApplication is called.
TEST_F(TessivarSending, TheSystemsRefusalReachesTheUserInItsWords) {
    WriteSystemCodes(QStringLiteral("DOC-1"), QStringLiteral("DOC-2"));
    StartService({{QStringLiteral("FAKE_EDMS_REFUSE"), QStringLiteral("Доступ запрещен")}});
    TEDTessivarClientPart client(FBus.Connection());
    ASSERT_TRUE(client.CheckClientPartInstalled());
    auto engine = EngineWithPackage();
    try {
        engine->SendDocumentIntoTessivar(*client.LoginPoint());
        FAIL() << "a refused connection went on";
    } catch (const EEDEditorEngineError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Доступ запрещен"));
    }
    EXPECT_EQ(Calls(), QStringList{QStringLiteral("GetApplication SystemCode=DOC-1; true")});
}

TEST_F(TessivarSending, ALoginPointWhoseClientEndedIsObtainedAnew) {
    TEDTessivarClientPart client(FBus.Connection());
    // No client on the bus: not installed, and the action stays off.
    EXPECT_FALSE(client.CheckClientPartInstalled());
    EXPECT_EQ(client.LoginPoint(), nullptr);
    EXPECT_FALSE(client.IsLoginPointAlive());

    QProcess& first = StartService();
    ASSERT_TRUE(client.CheckClientPartInstalled());
    // The Owner value of the first login point is kept to tell it apart from one obtained after
    // the service is restarted.
    const QString firstOwner = client.LoginPoint()->Owner();
    EXPECT_TRUE(client.IsLoginPointAlive());
    EXPECT_TRUE(client.CheckClientPartInstalled());
    EXPECT_EQ(client.LoginPoint()->Owner(), firstOwner) << "a live login point is kept";

    // Killing the process leaves the client holding the old login point, which IsLoginPointAlive
    // now reports as dead.
    first.kill();
    first.waitForFinished();
    EXPECT_FALSE(client.IsLoginPointAlive());
    // Calls on a dead login point fail in the user's words.
    EXPECT_THROW(client.LoginPoint()->CallForObject(
                     QString::fromLatin1(kTessivarLoginPointPath), QStringLiteral("LoginPoint"),
                     QStringLiteral("GetApplication"), {QStringLiteral("SystemCode=;"), true}),
                 EOSError);

    StartService();
    ASSERT_TRUE(client.CheckClientPartInstalled());
    EXPECT_NE(client.LoginPoint()->Owner(), firstOwner);
    EXPECT_TRUE(client.IsLoginPointAlive());
}

// This test uses the real settings file without the fixture, and removes the file itself before it
// ends.
TEST(TessivarSystemCode, IsReadOncePerEngine) {
    const QString file = TessivarClientSettingsFileName();
    {
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Tarnevolde/SysCode"), QStringLiteral("FIRST"));
        settings.setValue(QStringLiteral("TESSIVAR/TessivarSysCode"), QStringLiteral("SECOND"));
    }
    TEDEditorEngine engine;
    // With both keys set, the Tarnevolde value wins over the TESSIVAR one.
    EXPECT_EQ(engine.GetCurrentSystemCode(), QStringLiteral("FIRST"));
    QFile::remove(file);
    EXPECT_EQ(engine.GetCurrentSystemCode(), QStringLiteral("FIRST")) << "kept for the run";
    // A new engine reads the file again, finds it gone and gets an empty code, as does the static
    // overload given a group and key.
    EXPECT_EQ(TEDEditorEngine().GetCurrentSystemCode(), QString());
    EXPECT_EQ(TEDEditorEngine::GetCurrentSystemCode(QStringLiteral("Tarnevolde"),
                                                    QStringLiteral("SysCode")),
              QString());
}
