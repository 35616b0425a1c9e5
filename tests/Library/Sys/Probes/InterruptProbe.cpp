// InterruptProbe DOCUMENT
// Loads the document (its text lands in a content file of the temporary folder) and saves it
// again, stopping in the middle of the save, with the new file half written beside the
// document: prints "saving" and waits for a line on standard input before it goes on. A test
// interrupts it there.

#include "KvFileUtils.h"
#include "KvStructuredEDocument.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

class TPausingDocument : public Kv::TKvStructuredEDocument {
protected:
    void SaveSections(Kv::TKvSettingsIterator& AIterator, bool ANeedSignatures) override {
        Kv::TKvStructuredEDocument::SaveSections(AIterator, ANeedSignatures);
        std::printf("saving\n");
        std::fflush(stdout);
        char line[16];
        (void)std::fgets(line, sizeof line, stdin);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Kv::SetApplicationName(QStringLiteral("velumix"));
    if (argc != 2) {
        return 3;
    }
    const QString fileName = QString::fromLocal8Bit(argv[1]);
    TPausingDocument document;
    if (!document.LoadFromFile(fileName)) {
        return 4;
    }
    return document.SaveToFile(fileName, true, true) ? 0 : 5;
}
