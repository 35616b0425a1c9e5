// velumix-tool: reads, checks, creates, changes and signs structured electronic documents from
// the command line. "velumix-tool --help" lists the commands.

#include "EDConfiguration.h"
#include "EDConsoleUi.h"
#include "EDEditorEngine.h"
#include "EDToolCommands.h"
#include "EDToolFramework.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    Velumix::DeclareApplication();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velumix-tool"));
    Velumix::TEDConsoleUi ui;
    Velumix::TEDEditorEngine::Instance().SetUi(&ui);
    // Each run does one thing to a document: its text need not be copied out to do it.
    Velumix::TEDEditorEngine::Instance().SetTextOnDemand(true);
    Velumix::TEDCapicomWrapper::SetDefaultCertificateUi(&ui);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const int status = Velumix::RunToolCommand(Velumix::ToolCommands(ui), arguments);
    Velumix::TEDEditorEngine::DestroyInstance();
    return status;
}
