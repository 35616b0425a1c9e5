/*
 * Tests the localization manager against files written into two temporary folders. The common
 * folder holds a version folder with per-language group files and a settings file, and the user
 * folder holds a settings file of its own. Every file goes through EncryptBytes, in the form the
 * manager reads. The tests cover how the current language is chosen from the system locale, the
 * user settings and then the common ones, with fallbacks for missing or damaged files. They also
 * cover lookups that fall back to "group.code", switching languages, the flag of the common
 * settings, and stand-alone lookups.
 */
#include "KvEncryptionFile.h"
#include "KvResourceStringLocalizator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Kv;

namespace {

// A common and a user configuration folder holding localization files of version 2.3.4.
class KvLocalization : public ::testing::Test {
protected:
    // Points both folders at the temporary directories with a trailing slash and fixes the version
    // at 2.3.4; passing false makes the system non-Russian.
    TKvLocalizationEnvironment Environment(bool russian = true) const {
        TKvLocalizationEnvironment environment;
        environment.SystemIsRussian = russian;
        environment.CommonConfigurationFolder = FCommon.path() + QLatin1Char('/');
        environment.UserConfigurationFolder = FUser.path() + QLatin1Char('/');
        environment.ProductVersion = QStringLiteral("2.3.4");
        return environment;
    }

    // The root the manager is expected to use, with a trailing slash, so that paths can be
    // compared as plain strings.
    QString Root() const { return FCommon.path() + QStringLiteral("/2.3.4/Localization/"); }

    // Creates the parent folders and writes the encrypted bytes. ASSERT_TRUE in a void helper
    // returns only from the helper, so the calling test goes on.
    static void WriteProtected(const QString& fileName, const QByteArray& xml) {
        QDir().mkpath(QFileInfo(fileName).absolutePath());
        QFile file(fileName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(EncryptBytes(xml));
    }

    // A null flag leaves the attribute out: ("ru", "2") writes Language Value="ru"
    // IsLumbrastead="2", and ("ru") writes no IsLumbrastead at all.
    void WriteCommonSettings(const QByteArray& language, const QByteArray& flag = {}) const {
        WriteProtected(Root() + QStringLiteral("LocalizationSettings.cfg"),
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Settings><Language Value=\"" +
                           language + "\"" +
                           (flag.isNull() ? QByteArray() : " IsLumbrastead=\"" + flag + "\"") +
                           "/></Settings>");
    }

    // Written under the user folder's 2.3.4 folder, without an XML declaration.
    void WriteUserSettings(const QByteArray& language) const {
        WriteProtected(FUser.path() + QStringLiteral("/2.3.4/LocalizationSettings.cfg"),
                       "<Settings><Language Value=\"" + language + "\"/></Settings>");
    }

    // Path is Root()/<language>/<group>.cfg, e.g. Root() + "ru/SYSRES_KVSYS.cfg".
    void WriteGroup(const QString& language, const QString& group, const QByteArray& xml) const {
        WriteProtected(Root() + language + QLatin1Char('/') + group + QStringLiteral(".cfg"), xml);
    }

    // Three language folders make three supported languages. The ru file declares windows-1251 and
    // also holds a dotted identifier "B.C", en holds only E_ONE, and de has an empty group.
    void InstallLanguages() const {
        WriteGroup(QStringLiteral("ru"), QStringLiteral("SYSRES_KVSYS"),
                   "<?xml version=\"1.0\" encoding=\"windows-1251\"?><Settings>"
                   "<S LocalizeID=\"E_ONE\"><Value>\xce\xe4\xe8\xed</Value></S>"
                   "<S LocalizeID=\"B.C\"><Value>dotted</Value></S></Settings>");
        WriteGroup(QStringLiteral("en"), QStringLiteral("SYSRES_KVSYS"),
                   "<Settings><S LocalizeID=\"E_ONE\"><Value>One</Value></S></Settings>");
        WriteGroup(QStringLiteral("de"), QStringLiteral("SYSRES_KVSYS"), "<Settings/>");
    }

    // Removed when each test ends, so every test starts from empty folders.
    QTemporaryDir FCommon;
    QTemporaryDir FUser;
};

}  // namespace

// Of the locales tried, only ru_RU counts as Russian; the default language follows the flag alone.
TEST(KvLocalizationRule, RussianOnlyForTheRussianLocaleOfRussia) {
    EXPECT_TRUE(IsRussianLocale(QLocale(QStringLiteral("ru_RU"))));
    EXPECT_FALSE(IsRussianLocale(QLocale(QStringLiteral("ru_UA"))));
    EXPECT_FALSE(IsRussianLocale(QLocale(QStringLiteral("en_US"))));
    EXPECT_FALSE(IsRussianLocale(QLocale::c()));
    EXPECT_EQ(SystemLanguageDefault(true), QStringLiteral("ru"));
    EXPECT_EQ(SystemLanguageDefault(false), QStringLiteral("en"));
}

TEST_F(KvLocalization, FoldersAndFileNames) {
    TKvSimpleLocalizationManager manager(Environment(false));
    EXPECT_EQ(manager.GetLocalizationRootPath(), Root());
    EXPECT_EQ(manager.CommonSettingsFileName(),
              Root() + QStringLiteral("LocalizationSettings.cfg"));
    EXPECT_EQ(manager.UserSettingsFileName(),
              FUser.path() + QStringLiteral("/2.3.4/LocalizationSettings.cfg"));
    EXPECT_EQ(manager.GetLocalizationFolder(), Root() + QStringLiteral("en"));
}

// On a non-Russian system neither missing settings nor settings saying "ru" change the result, and
// lookups read the en file.
TEST_F(KvLocalization, NonRussianSystemUsesEnglishWithoutReadingFiles) {
    // Settings that would say otherwise, and none at all: neither is read.
    TKvSimpleLocalizationManager bare(Environment(false));
    EXPECT_EQ(bare.CurrentLanguage(), QStringLiteral("en"));

    InstallLanguages();
    WriteCommonSettings("ru");
    TKvSimpleLocalizationManager manager(Environment(false));
    EXPECT_EQ(manager.CurrentLanguage(), QStringLiteral("en"));
    EXPECT_EQ(manager.GetString(QStringLiteral("E_ONE"), QStringLiteral("SYSRES_KVSYS")),
              QStringLiteral("One"));
}

// User settings win when their language has a folder; "fr" has none, so the common file's "ru"
// applies.
TEST_F(KvLocalization, UserSettingsFirstThenTheCommonOnes) {
    InstallLanguages();
    WriteCommonSettings("ru");
    {
        TKvSimpleLocalizationManager manager(Environment());
        EXPECT_EQ(manager.CurrentLanguage(), QStringLiteral("ru"));
    }
    WriteUserSettings("de");
    {
        TKvSimpleLocalizationManager manager(Environment());
        EXPECT_EQ(manager.CurrentLanguage(), QStringLiteral("de"));
    }
    // A language without a folder falls back to the common file's.
    WriteUserSettings("fr");
    {
        TKvSimpleLocalizationManager manager(Environment());
        EXPECT_EQ(manager.CurrentLanguage(), QStringLiteral("ru"));
    }
}

// With no settings file, asking for the language throws with the common file's path in the
// message, while lookups still answer with "group.code".
TEST_F(KvLocalization, MissingAndDamagedSettingsFiles) {
    InstallLanguages();
    {
        TKvSimpleLocalizationManager manager(Environment());
        try {
            manager.CurrentLanguage();
            FAIL() << "no error without settings";
        } catch (const EKvLocalizationError& e) {
            EXPECT_EQ(e.Message(),
                      QStringLiteral("Localization Error! There are no system files \"%1\"\" with "
                                     "current language setting. Call the Administrator.")
                          .arg(manager.CommonSettingsFileName()));
        }
        // Look-ups give the fallback text instead.
        EXPECT_EQ(manager.GetString(QStringLiteral("E_ONE"), QStringLiteral("SYSRES_KVSYS")),
                  QStringLiteral("SYSRES_KVSYS.E_ONE"));
    }
    // Not XML inside, or not deciphered at all: the system's language.
    for (const QByteArray& bytes : {EncryptBytes("<Settings><Language"), QByteArray("plain")}) {
        // WriteOnly truncates the file, so each round tests only its own bytes: first encrypted
        // broken XML, then bytes that were never encrypted.
        QFile file(Root() + QStringLiteral("LocalizationSettings.cfg"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        TKvSimpleLocalizationManager manager(Environment());
        EXPECT_EQ(manager.CurrentLanguage(), QStringLiteral("ru"));
        EXPECT_FALSE(manager.IsLumbrastead());
    }
}

// Codes match without regard to case ("e_one" finds E_ONE). An unknown code or group gives
// "group.code". The one-argument form splits at the first dot: "SYSRES_KVSYS.B.C" finds code "B.C"
// and gives "dotted", while an unknown group returns the whole string.
TEST_F(KvLocalization, LooksTextsUpWithFallbacks) {
    InstallLanguages();
    WriteCommonSettings("ru");
    TKvSimpleLocalizationManager manager(Environment());
    const struct {
        const char* Code;
        const char* Group;
        QString Expected;
    } cases[] = {
        {"E_ONE", "SYSRES_KVSYS", QStringLiteral("\u041e\u0434\u0438\u043d")},
        {"e_one", "SYSRES_KVSYS", QStringLiteral("\u041e\u0434\u0438\u043d")},
        {"E_TWO", "SYSRES_KVSYS", QStringLiteral("SYSRES_KVSYS.E_TWO")},
        {"E_X", "SYSRES_NONE", QStringLiteral("SYSRES_NONE.E_X")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manager.GetString(QString::fromLatin1(c.Code), QString::fromLatin1(c.Group)),
                  c.Expected)
            << c.Code;
    }
    EXPECT_EQ(manager.GetString(QStringLiteral("SYSRES_KVSYS.B.C")), QStringLiteral("dotted"));
    EXPECT_EQ(manager.GetString(QStringLiteral("SYSRES_A.B.C")), QStringLiteral("SYSRES_A.B.C"));
}

// A group file that is not well-formed XML, or whose root element is not Settings, gives the
// fallback text.
TEST_F(KvLocalization, DamagedGroupFileGivesTheFallback) {
    InstallLanguages();
    WriteCommonSettings("ru");
    WriteGroup(QStringLiteral("ru"), QStringLiteral("SYSRES_BAD"), "<Settings><S");
    WriteGroup(QStringLiteral("ru"), QStringLiteral("SYSRES_OTHER"), "<Other/>");
    TKvSimpleLocalizationManager manager(Environment());
    EXPECT_EQ(manager.GetString(QStringLiteral("A"), QStringLiteral("SYSRES_BAD")),
              QStringLiteral("SYSRES_BAD.A"));
    EXPECT_EQ(manager.GetString(QStringLiteral("A"), QStringLiteral("SYSRES_OTHER")),
              QStringLiteral("SYSRES_OTHER.A"));
}

// Supported languages are the language folders. Switching changes the folder and the texts, and
// repeating the same language does not throw. "EN" is rejected, so names compare with case, and
// the current language stays "en".
TEST_F(KvLocalization, SwitchingLanguages) {
    InstallLanguages();
    WriteCommonSettings("ru");
    TKvSimpleLocalizationManager manager(Environment());
    EXPECT_EQ(manager.GetString(QStringLiteral("E_ONE"), QStringLiteral("SYSRES_KVSYS")),
              QStringLiteral("\u041e\u0434\u0438\u043d"));
    QStringList languages = manager.SupportedLanguages();
    languages.sort();
    EXPECT_EQ(languages,
              QStringList({QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("ru")}));

    manager.SetCustomLanguage(QStringLiteral("en"));
    EXPECT_EQ(manager.CurrentLanguage(), QStringLiteral("en"));
    EXPECT_EQ(manager.GetLocalizationFolder(), Root() + QStringLiteral("en"));
    EXPECT_EQ(manager.GetString(QStringLiteral("E_ONE"), QStringLiteral("SYSRES_KVSYS")),
              QStringLiteral("One"));
    EXPECT_NO_THROW(manager.SetCustomLanguage(QStringLiteral("en")));

    try {
        manager.SetCustomLanguage(QStringLiteral("EN"));
        FAIL() << "switched to a language that is not installed";
    } catch (const EKvLocalizationError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Language \"EN\" is not supported."));
    }
    EXPECT_EQ(manager.CurrentLanguage(), QStringLiteral("en"));
}

// "TRUE" and "2" count as set; "false", "maybe" and a missing attribute do not.
TEST_F(KvLocalization, CustomerFlagOfTheCommonSettings) {
    InstallLanguages();
    const struct {
        QByteArray Flag;
        bool Expected;
    } cases[] = {{"TRUE", true}, {"2", true}, {"false", false}, {"maybe", false}, {{}, false}};
    for (const auto& c : cases) {
        WriteCommonSettings("ru", c.Flag);
        TKvSimpleLocalizationManager manager(Environment());
        EXPECT_EQ(manager.IsLumbrastead(), c.Expected) << c.Flag.constData();
    }
}

// Without a manager, LocalizedText returns the bare code and LocalizedTextID returns "group.code";
// no modules are listed, and LoadResourceString returns the default it is given.
TEST(KvLocalizationLookups, StandAloneTextsAndResourceStrings) {
    EXPECT_EQ(LocalizedText(QStringLiteral("E_INVALID_STRUCTURED_ELECTRONIC_DOCUMENT_FILE_FORMAT"),
                            QStringLiteral("SYSRES_KVEDMS")),
              QStringLiteral("E_INVALID_STRUCTURED_ELECTRONIC_DOCUMENT_FILE_FORMAT"));
    EXPECT_EQ(
        LocalizedTextID(QStringLiteral("E_CANT_DUPLICATE_METHOD"), QStringLiteral("SYSRES_KVSYS")),
        QStringLiteral("SYSRES_KVSYS.E_CANT_DUPLICATE_METHOD"));

    EXPECT_TRUE(LocalizedModules().isEmpty());
    EXPECT_EQ(
        LoadResourceString(QStringLiteral("velumix"), 64710, QStringLiteral("TESSIVAR Velumix")),
        QStringLiteral("TESSIVAR Velumix"));
    // A longer default comes back cut to 8192 characters: 9000 x's yield 8192.
    EXPECT_EQ(
        LoadResourceString(QStringLiteral("velumix"), 1, QString(9000, QLatin1Char('x'))).size(),
        8192);
}
