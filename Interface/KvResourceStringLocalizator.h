#pragma once

// Localized texts by group and code. A group ("SYSRES_" and a module or subsystem name) is one
// protected file of code=value pairs per language; the localization manager chooses the
// current language, knows the installed languages and looks texts up. Resource texts of
// modules pass through the localizing loader, which asks the manager for the modules it
// localizes.

#include "KvExceptions.h"
#include "KvHashedLists.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>

namespace Kv {

KV_DECLARE_EXCEPTION(EKvLocalizationError, Exception);

// The system language is Russian when the locale is Russian of Russia (ru_RU).
bool IsRussianLocale(const QLocale& locale);
bool IsSystemLanguageRussian();
// "ru" on a Russian system, "en" elsewhere.
QString SystemLanguageDefault(bool systemIsRussian);

// The texts of one group in one language; codes are compared without regard to case.
class TKvStringGroupStorage {
public:
    TKvStringGroupStorage();

    void AddString(const QString& ACode, const QString& AValue);
    // The position of the code, or -1.
    int IndexOf(const QString& ACode) const;
    // The text of a position; empty for a negative one.
    QString GetValueFromIndex(int Index) const;
    int Count() const { return FCodes.Count(); }

private:
    TKvHashedNames FCodes;
    QStringList FValues;
};

// Where the manager finds its files and which language the system has.
struct TKvLocalizationEnvironment {
    bool SystemIsRussian = false;
    QString CommonConfigurationFolder;  // ends with "/"
    QString UserConfigurationFolder;    // ends with "/"
    QString ProductVersion;             // three parts

    // The running program's.
    static TKvLocalizationEnvironment System();
};

// The process-wide localization manager.
class TKvSimpleLocalizationManager {
public:
    static TKvSimpleLocalizationManager& Instance();
    explicit TKvSimpleLocalizationManager(TKvLocalizationEnvironment environment);
    ~TKvSimpleLocalizationManager();

    // The text of a code in a group; "GroupCode.Code" when the group or the code is not
    // available. Other failures raise with "|GroupCode.Code" appended to their message.
    QString GetString(const QString& Code, const QString& GroupCode);
    // The same for "Group.Code": the group ends at the first ".".
    QString GetString(const QString& LocalizeID);

    // Switches the current language; raises EKvLocalizationError for a language that is not
    // installed.
    void SetCustomLanguage(const QString& Code);

    QString GetLocalizationRootPath() const;
    QString GetLocalizationFolder();
    QString CommonSettingsFileName() const;
    QString UserSettingsFileName() const;
    // The current language, read from the settings once; raises EKvLocalizationError when the
    // settings file it needs is missing.
    QString CurrentLanguage();
    // The customer flag of the common settings file.
    bool IsLumbrastead();
    // The installed languages: the folders under the localization root.
    QStringList SupportedLanguages();
    // True while the manager reads its own settings.
    bool IsInitializing() const { return FInitializing; }

private:
    void Initialize();
    QString ReadLanguage(const QString& settingsFileName);
    const TKvStringGroupStorage& Group(const QString& GroupCode);

    TKvLocalizationEnvironment FEnvironment;
    std::mutex FLock;
    QString FCurrentLanguageForClientStation;
    std::map<QString, std::unique_ptr<TKvStringGroupStorage>> FSystemGroupsStorage;
    QStringList FSupportedLanguages;
    bool FInitialized = false;
    bool FInitializing = false;
    bool FIsLumbrastead = false;
};

// A module whose resource texts the localizing loader takes from the manager.
struct TKvModuleInfo {
    QString Name;
};

// The modules whose texts are localized. Our runtime has no separately loadable modules of
// its own, so the table is empty and every text comes from the string tables.
const QList<TKvModuleInfo>& LocalizedModules();

// The localizing loader: the text of a module's resource with the given identifier, from the
// manager for a localized module, otherwise the string table's own text (at most 8192
// characters).
QString LoadResourceString(const QString& moduleName, int identifier, const QString& tableText);

// The stand-alone look-up of the document model: the code itself, and "Group.Code".
QString LocalizedText(const QString& Code, const QString& Group);
QString LocalizedTextID(const QString& Code, const QString& Group);

}  // namespace Kv
