#pragma once

// The process's cache of file associations, so that the desktop is asked once per extension:
// a repeated look-up of an extension costs one scan of a short list.

#include "KvFileAssociation.h"

#include <QString>

#include <memory>
#include <vector>

namespace Velumix {

class TKvFileAssociationManager {
public:
    // The single manager, made on first use and freed at program end.
    static TKvFileAssociationManager& Instance();
    // Frees the single manager and every association it gave out.
    static void DestroyInstance() noexcept;

    // Not to be called: the manager is reached through Instance. Raises EAssertionFailed.
    TKvFileAssociationManager();
    TKvFileAssociationManager(const TKvFileAssociationManager&) = delete;
    TKvFileAssociationManager& operator=(const TKvFileAssociationManager&) = delete;

    // What CreateInstance alone can make.
    class TInstanceKey {
        friend class TKvFileAssociationManager;
        TInstanceKey() = default;
    };
    explicit TKvFileAssociationManager(TInstanceKey);

    // The association of an extension, with or without its point, in any case. An entry last
    // made for a file is made again for the extension. The manager owns what it returns, for
    // the rest of the program.
    TKvFileAssociation& GetExtAssociation(const QString& Value);
    TKvFileAssociation& ExtAssociation(const QString& Value) { return GetExtAssociation(Value); }
    // The association of a file, kept under the file's extension.
    TKvFileAssociation& GetFileAssociation(const QString& Value);
    TKvFileAssociation& FileAssociation(const QString& Value) { return GetFileAssociation(Value); }

    // Set Extension, then read Association: the cached entry for it, made if missing, not
    // refreshed.
    const QString& Extension() const { return FExtension; }
    void SetExtension(const QString& Value) { FExtension = Value; }
    TKvFileAssociation& Association();

private:
    static std::unique_ptr<TKvFileAssociationManager> CreateInstance();

    // The index of the cached association of the normalised extension, or -1.
    qsizetype IndexOfExtension(const QString& normalizedExtension) const;

    std::vector<std::unique_ptr<TKvFileAssociation>> FAssociations;
    QString FExtension;
};

}  // namespace Velumix
