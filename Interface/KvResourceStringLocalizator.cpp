/*
 * Looks up localized texts for the whole process. A single TKvSimpleLocalizationManager works out
 * the current language from protected settings files and lists the installed languages as the
 * folders under a version-specific localization root. It loads each requested group file once into
 * a TKvStringGroupStorage that is cached by group name. Initialize runs lazily from the public
 * calls that need it, and while it and ReadLanguage read settings they set FInitializing through
 * TFlagGuard, so LoadResourceString keeps to the string-table text instead of re-entering the
 * manager. Group lookups run under FLock, and a change of language empties the cache so that later
 * lookups read the new language's folder.
 */
#include "KvResourceStringLocalizator.h"

#include "KvEncryptionFile.h"
#include "KvHdlExp.h"
#include "KvUserSettings.h"
#include "KvVersion.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>

#include <optional>

namespace Kv {

namespace {

constexpr int kMaxResourceTextLength = 8192;
// Passed to the TKvHashedNames code list of each group.
constexpr int kGroupHashSize = 256;

// Clears a flag when it leaves scope, whatever way it leaves.
class TFlagGuard {
public:
    // The former value is restored rather than false, so when guards nest the outer one's true
    // stays in place until it leaves scope.
    explicit TFlagGuard(bool& flag) : FFlag(flag), FWas(flag) { FFlag = true; }
    ~TFlagGuard() { FFlag = FWas; }
    TFlagGuard(const TFlagGuard&) = delete;
    TFlagGuard& operator=(const TFlagGuard&) = delete;

private:
    bool& FFlag;
    bool FWas;
};

// A protected settings file read into a store of its own; its document element must be
// "Settings". Raises what reading, deciphering or parsing raises.
std::unique_ptr<TKvUserSettings> LoadProtectedSettings(const QString& fileName) {
    // The byte array must stay alive while the buffer reads from it; both live until the settings
    // are built.
    QByteArray bytes = ReadProtectedFile(fileName);
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    auto settings = TKvUserSettings::CreateFromStream(stream, true, QStringLiteral("Settings"),
                                                      QStringLiteral("UTF-8"));
    // A well-formed file with another document element would otherwise pass as settings with no
    // Language element.
    if (settings->RootNodeName() != QLatin1String("Settings")) {
        throw EKvLocalizationError(QStringLiteral("The document element is not Settings"));
    }
    return settings;
}

// An attribute of the Language element, a child of the document element.
std::optional<QString> LanguageAttribute(TKvUserSettings& settings, const QString& name) {
    const auto level = settings.GetIterator({}, true);
    // No Language element gives nullopt, the same as an absent attribute.
    if (!level->LocateGroup(QStringLiteral("Language"))) {
        return std::nullopt;
    }
    return level->ReadOptionalString(name);
}

// "true"/"false" in any case or a number (non-zero is true); anything else is false.
bool ReadFlag(const std::optional<QString>& text) {
    // A missing attribute or text that TextToBoolean cannot read counts as false.
    return text && TextToBoolean(*text).value_or(false);
}

QString MissingTextFallback(const QString& GroupCode, const QString& Code) {
    // For example, group "Main" and code "Title" give "Main.Title".
    return QStringLiteral("%1.%2").arg(GroupCode, Code);
}

}  // namespace

bool IsRussianLocale(const QLocale& locale) {
    // Both parts must match: ru_BY, for example, is not Russian here.
    return locale.language() == QLocale::Russian && locale.territory() == QLocale::Russia;
}

bool IsSystemLanguageRussian() {
    return IsRussianLocale(QLocale::system());
}

QString SystemLanguageDefault(bool systemIsRussian) {
    return systemIsRussian ? QStringLiteral("ru") : QStringLiteral("en");
}

// ---------------------------------------------------------------------------------------------
// TKvStringGroupStorage

TKvStringGroupStorage::TKvStringGroupStorage() : FCodes(kGroupHashSize) {}

// Codes and values are appended side by side, so a code's position in FCodes is also its value's
// position in FValues.
void TKvStringGroupStorage::AddString(const QString& ACode, const QString& AValue) {
    FCodes.Append(ACode);
    FValues.append(AValue);
}

int TKvStringGroupStorage::IndexOf(const QString& ACode) const {
    return FCodes.IndexOfName(ACode);
}

QString TKvStringGroupStorage::GetValueFromIndex(int Index) const {
    // Any position outside the list, not only -1, gives an empty text.
    return Index < 0 || Index >= FValues.size() ? QString() : FValues.at(Index);
}

// ---------------------------------------------------------------------------------------------
// TKvSimpleLocalizationManager

TKvLocalizationEnvironment TKvLocalizationEnvironment::System() {
    TKvLocalizationEnvironment environment;
    environment.SystemIsRussian = IsSystemLanguageRussian();
    environment.CommonConfigurationFolder = Kv::CommonConfigurationFolder();
    environment.UserConfigurationFolder = Kv::UserConfigurationFolder();
    environment.ProductVersion = ProgramVersion().SystemProductVersion;
    return environment;
}

TKvSimpleLocalizationManager& TKvSimpleLocalizationManager::Instance() {
    // A function-local static is built on first use, once, even under concurrent first calls.
    static TKvSimpleLocalizationManager manager(TKvLocalizationEnvironment::System());
    return manager;
}

TKvSimpleLocalizationManager::TKvSimpleLocalizationManager(TKvLocalizationEnvironment environment)
    : FEnvironment(std::move(environment)) {}

TKvSimpleLocalizationManager::~TKvSimpleLocalizationManager() = default;

QString TKvSimpleLocalizationManager::GetLocalizationRootPath() const {
    // For example, "C:/Cfg/" and "1.2.3" give "C:/Cfg/1.2.3/Localization/".
    return QStringLiteral("%1%2/Localization/")
        .arg(FEnvironment.CommonConfigurationFolder, FEnvironment.ProductVersion);
}

QString TKvSimpleLocalizationManager::GetLocalizationFolder() {
    // There is no trailing separator, which is why Group inserts "/" before the file name.
    return GetLocalizationRootPath() + CurrentLanguage();
}

QString TKvSimpleLocalizationManager::CommonSettingsFileName() const {
    return QStringLiteral("%1%2/Localization/LocalizationSettings.cfg")
        .arg(FEnvironment.CommonConfigurationFolder, FEnvironment.ProductVersion);
}

QString TKvSimpleLocalizationManager::UserSettingsFileName() const {
    return QStringLiteral("%1%2/LocalizationSettings.cfg")
        .arg(FEnvironment.UserConfigurationFolder, FEnvironment.ProductVersion);
}

void TKvSimpleLocalizationManager::Initialize() {
    // FInitialized is set only at the end, so a call made while Initialize is running would start
    // it over.
    if (FInitialized) {
        return;
    }
    const TFlagGuard initializing(FInitializing);
    // A missing root gives an empty list, and then no language passes SupportedLanguages checks.
    FSupportedLanguages = QDir(GetLocalizationRootPath())
                              .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    FIsLumbrastead = false;
    if (QFileInfo::exists(CommonSettingsFileName())) {
        try {
            const auto settings = LoadProtectedSettings(CommonSettingsFileName());
            FIsLumbrastead =
                ReadFlag(LanguageAttribute(*settings, QStringLiteral("IsLumbrastead")));
        } catch (const Exception&) {
            // A file that cannot be read is no customer's flag.
            TExceptionHandler::DiscardStackTrace();
        }
    }
    // Reached even when the common file is absent or unreadable, so that work is not repeated on
    // later calls.
    FInitialized = true;
}

QStringList TKvSimpleLocalizationManager::SupportedLanguages() {
    Initialize();
    return FSupportedLanguages;
}

bool TKvSimpleLocalizationManager::IsLumbrastead() {
    Initialize();
    return FIsLumbrastead;
}

QString TKvSimpleLocalizationManager::ReadLanguage(const QString& settingsFileName) {
    // While the guard holds, LoadResourceString does not call into the manager, which keeps texts
    // that are raised while the file is read from re-entering it.
    const TFlagGuard initializing(FInitializing);
    if (!QFileInfo::exists(settingsFileName)) {
        throw EKvLocalizationError(
            QStringLiteral("Localization Error! There are no system files \"%1\"\" with current "
                           "language setting. Call the Administrator.")
                .arg(settingsFileName));
    }
    try {
        const auto settings = LoadProtectedSettings(settingsFileName);
        const std::optional<QString> language =
            LanguageAttribute(*settings, QStringLiteral("Value"));
        // An empty Value counts as no setting, the same as an unreadable file.
        if (language && !language->isEmpty()) {
            return *language;
        }
    } catch (const Exception&) {
        // Falls through to the system's language.
        TExceptionHandler::DiscardStackTrace();
    }
    return SystemLanguageDefault(FEnvironment.SystemIsRussian);
}

QString TKvSimpleLocalizationManager::CurrentLanguage() {
    // The first answer is cached, and only SetCustomLanguage changes it. If ReadLanguage raises,
    // nothing is cached and the next call tries again.
    if (!FCurrentLanguageForClientStation.isEmpty()) {
        return FCurrentLanguageForClientStation;
    }
    QString language;
    // A non-Russian system gets "en" without any file being read.
    if (!FEnvironment.SystemIsRussian) {
        language = QStringLiteral("en");
    } else {
        // This skips the call while Initialize is running, because it would restart.
        if (!FInitializing) {
            Initialize();
        }
        const QString userFile = UserSettingsFileName();
        // The user's file wins when it exists. If it names a language that is not installed, the
        // common file is read, and its answer is taken as it stands.
        language = ReadLanguage(QFileInfo::exists(userFile) ? userFile : CommonSettingsFileName());
        if (!FSupportedLanguages.contains(language)) {
            language = ReadLanguage(CommonSettingsFileName());
        }
    }
    FCurrentLanguageForClientStation = language;
    return language;
}

const TKvStringGroupStorage& TKvSimpleLocalizationManager::Group(const QString& GroupCode) {
    // The map compares group names exactly, while codes inside a group ignore case.
    const auto found = FSystemGroupsStorage.find(GroupCode);
    if (found != FSystemGroupsStorage.end()) {
        return *found->second;
    }
    const QString fileName = QStringLiteral("%1/%2.cfg").arg(GetLocalizationFolder(), GroupCode);
    const QString missing =
        QStringLiteral("Localization Error! Check existence and accuracy of the file \"%1\".")
            .arg(fileName);
    if (!QFileInfo::exists(fileName)) {
        throw EKvLocalizationError(missing);
    }
    // The group is filled completely before it goes into the map, so a failed read caches nothing
    // and is tried again on the next lookup.
    auto group = std::make_unique<TKvStringGroupStorage>();
    try {
        const auto settings = LoadProtectedSettings(fileName);
        const auto strings = settings->GetIterator({}, true);
        for (strings->First(); !strings->Eof(); strings->Next()) {
            // Text and other non-element nodes between the entries are skipped.
            if (!strings->CurrentIsElement()) {
                continue;
            }
            const auto parts = strings->GetIterator();
            // Each entry gives its LocalizeID attribute as the code and the text of its Value
            // child as the value; a missing Value child gives an empty text.
            group->AddString(strings->ReadString(QStringLiteral("LocalizeID"), QString()),
                             parts->LocateGroup(QStringLiteral("Value")) ? parts->ReadText()
                                                                          : QString());
        }
    } catch (const Exception& e) {
        // The parse failure's own message is kept inside the localization error, so GetString
        // turns it into the fallback text as well.
        throw EKvLocalizationError(QStringLiteral("%1 (%2)").arg(missing, e.Message()));
    }
    // The reference stays valid until SetCustomLanguage clears the map.
    return *FSystemGroupsStorage.emplace(GroupCode, std::move(group)).first->second;
}

QString TKvSimpleLocalizationManager::GetString(const QString& Code, const QString& GroupCode) {
    try {
        Initialize();
        // Group and CurrentLanguage change shared caches, so they run under the lock.
        const std::lock_guard guard(FLock);
        try {
            const TKvStringGroupStorage& group = Group(GroupCode);
            const int index = group.IndexOf(Code);
            if (index < 0) {
                throw EKvLocalizationError(
                    QStringLiteral("Localization Error! There is no string with code \"%1\" "
                                   "(Group \"%2\", Language \"%3\").")
                        .arg(Code, GroupCode, CurrentLanguage()));
            }
            return group.GetValueFromIndex(index);
        } catch (const EKvLocalizationError&) {
            TExceptionHandler::DiscardStackTrace();
            return MissingTextFallback(GroupCode, Code);
        }
    } catch (Exception& e) {
        // e is caught by reference, and throw; rethrows that same object, so the extended message
        // reaches the caller.
        e.SetMessage(e.Message() + QLatin1Char('|') + MissingTextFallback(GroupCode, Code));
        throw;
    }
}

QString TKvSimpleLocalizationManager::GetString(const QString& LocalizeID) {
    // For example, "Main.Title" gives group "Main" and code "Title", and "A.B.C" gives group "A"
    // and code "B.C". With no dot the group is empty, so the file looked for is "<folder>/.cfg".
    const qsizetype dot = LocalizeID.indexOf(QLatin1Char('.'));
    if (dot < 0) {
        return GetString(LocalizeID, QString());
    }
    return GetString(LocalizeID.mid(dot + 1), LocalizeID.left(dot));
}

void TKvSimpleLocalizationManager::SetCustomLanguage(const QString& Code) {
    // Initialize runs first so that FSupportedLanguages is filled before the check.
    Initialize();
    // The same language returns early and keeps the loaded groups.
    if (Code == CurrentLanguage()) {
        return;
    }
    if (!FSupportedLanguages.contains(Code)) {
        throw EKvLocalizationError(QStringLiteral("Language \"%1\" is not supported.").arg(Code));
    }
    const std::lock_guard guard(FLock);
    // Groups of the old language are dropped under the lock, so the next Group call reads the new
    // folder.
    FSystemGroupsStorage.clear();
    FCurrentLanguageForClientStation = Code;
}

// ---------------------------------------------------------------------------------------------
// Resource texts

const QList<TKvModuleInfo>& LocalizedModules() {
    static const QList<TKvModuleInfo> modules;
    return modules;
}

QString LoadResourceString(const QString& moduleName, int identifier, const QString& tableText) {
    for (const TKvModuleInfo& module : LocalizedModules()) {
        TKvSimpleLocalizationManager& manager = TKvSimpleLocalizationManager::Instance();
        // Names compare without regard to case. While the manager reads its settings, the table
        // text is used instead.
        if (module.Name.compare(moduleName, Qt::CaseInsensitive) == 0 &&
            !manager.IsInitializing()) {
            const QString text = manager.GetString(QString::number(identifier),
                                                   QStringLiteral("SYSRES_") + module.Name);
            // An empty text from the manager also falls back to the table. The "Group.Code"
            // fallback is not empty, so it would be returned as the text.
            if (!text.isEmpty()) {
                return text;
            }
        }
    }
    // left returns the whole string when it is shorter than the limit.
    return tableText.left(kMaxResourceTextLength);
}

QString LocalizedText(const QString& Code, const QString& Group) {
    Q_UNUSED(Group);
    return Code;
}

QString LocalizedTextID(const QString& Code, const QString& Group) {
    // The argument order is code, then group, but the result has the group first: ("Title",
    // "Main") gives "Main.Title".
    return QStringLiteral("%1.%2").arg(Group, Code);
}

}  // namespace Kv
