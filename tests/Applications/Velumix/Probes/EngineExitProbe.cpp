// Usage: EngineExitProbe return|exit|destroy
// Gives the process's engine a document with a text (so that a content file exists in the
// temporary folder), then ends by returning from main, by exit(), or after freeing the engine.

#include "EDConfiguration.h"
#include "EDEditorEngine.h"

#include <QBuffer>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        return 3;
    }
    Velumix::DeclareApplication();
    Velumix::TEDEditorEngine& engine = Velumix::TEDEditorEngine::Instance();
    engine.CreateNewDocument();
    QBuffer text;
    text.setData(QByteArrayLiteral("text kept in the temporary folder"));
    text.open(QIODevice::ReadOnly);
    engine.CurrentExtendedDocument()->SetContent(text);

    if (std::strcmp(argv[1], "exit") == 0) {
        std::exit(0);
    }
    if (std::strcmp(argv[1], "destroy") == 0) {
        Velumix::TEDEditorEngine::DestroyInstance();
    }
    return 0;
}
