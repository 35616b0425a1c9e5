/*
 * Keeps one list of file associations for the process, looked up by normalised extension, created
 * with a terminate procedure registered on the first Instance call. Each look-up normalises the
 * extension and scans the list. It then either appends a new association or re-initialises the
 * found one through its setter, while Association returns a found entry unchanged. References
 * handed out stay valid while the manager lives, since the vector holds pointers and growing it
 * moves only them.
 */
#include "KvFileAssociationManager.h"

#include "KvExceptions.h"
#include "KvHdlExp.h"

#include <QFileInfo>

namespace Velumix {

namespace {

std::unique_ptr<TKvFileAssociationManager>& SingleInstance() {
    // Never destroyed itself: the clean-up procedure that frees the instance runs at exit, in
    // no fixed order with this unit's static destructors.
    static auto* const instance = new std::unique_ptr<TKvFileAssociationManager>();
    return *instance;
}

QString ExtensionOf(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? name.mid(dot) : QString();
}

}  // namespace

TKvFileAssociationManager& TKvFileAssociationManager::Instance() {
    static const bool registered = [] {
        // Runs once per process: a manager remade by Instance after DestroyInstance is not
        // registered again.
        Kv::RegisterTerminateProc(QStringLiteral("KvFileAssociationManager"), &DestroyInstance);
        return true;
    }();
    (void)registered;
    auto& instance = SingleInstance();
    if (!instance) {
        instance = CreateInstance();
    }
    return *instance;
}

void TKvFileAssociationManager::DestroyInstance() noexcept {
    try {
        // The slot is emptied before the old manager is destroyed, and any exception is swallowed
        // to honour noexcept.
        std::unique_ptr<TKvFileAssociationManager> old = std::move(SingleInstance());
        old.reset();
    } catch (...) {
    }
}

TKvFileAssociationManager::TKvFileAssociationManager() {
    Kv::KvAssert(false,
                 QStringLiteral("Нельзя напрямую вызывать конструктор менеджера файловых "
                                "ассоциаций, необходимо использовать метод Instance."),
                 QStringLiteral("Applications\\Velumix\\KvFileAssociationManager"), __LINE__);
}

TKvFileAssociationManager::TKvFileAssociationManager(TInstanceKey) {}

std::unique_ptr<TKvFileAssociationManager> TKvFileAssociationManager::CreateInstance() {
    return std::make_unique<TKvFileAssociationManager>(TInstanceKey());
}

qsizetype TKvFileAssociationManager::IndexOfExtension(const QString& normalizedExtension) const {
    // Exact comparison, so the argument must already be normalised as the associations store it.
    for (std::size_t i = 0; i < FAssociations.size(); ++i) {
        if (FAssociations[i]->Extension() == normalizedExtension) {
            return static_cast<qsizetype>(i);
        }
    }
    return -1;
}

TKvFileAssociation& TKvFileAssociationManager::GetExtAssociation(const QString& Value) {
    // FExtension keeps the last extension looked up, so a later Association call returns this
    // entry.
    FExtension = TKvBasicFileAssociation::NormalizeExtension(Value);
    const qsizetype index = IndexOfExtension(FExtension);
    if (index < 0) {
        // A failed construction throws before anything is added to the cache.
        FAssociations.push_back(TKvFileAssociation::CreateByExt(FExtension));
        return *FAssociations.back();
    }
    TKvFileAssociation& association = *FAssociations[static_cast<std::size_t>(index)];
    association.SetExtension(FExtension);
    return association;
}

TKvFileAssociation& TKvFileAssociationManager::GetFileAssociation(const QString& Value) {
    // Keyed by extension: a.doc and b.doc share one entry, which SetFileName re-initialises for
    // each new file, so a reference from an earlier call then describes the later file.
    FExtension = TKvBasicFileAssociation::NormalizeExtension(ExtensionOf(Value.trimmed()));
    const qsizetype index = IndexOfExtension(FExtension);
    if (index < 0) {
        FAssociations.push_back(TKvFileAssociation::CreateByFile(Value));
        return *FAssociations.back();
    }
    TKvFileAssociation& association = *FAssociations[static_cast<std::size_t>(index)];
    association.SetFileName(Value);
    return association;
}

TKvFileAssociation& TKvFileAssociationManager::Association() {
    // Normalised here because SetExtension stores its value as given; "DOC" becomes ".doc".
    FExtension = TKvBasicFileAssociation::NormalizeExtension(FExtension);
    const qsizetype index = IndexOfExtension(FExtension);
    if (index < 0) {
        FAssociations.push_back(TKvFileAssociation::CreateByExt(FExtension));
        return *FAssociations.back();
    }
    return *FAssociations[static_cast<std::size_t>(index)];
}

}  // namespace Velumix
