#pragma once

// The command framework of velumix-tool: commands with their options and positional
// arguments, "--help" on each of them, the exit statuses scripts rely on, JSON on standard
// output, progress on standard error when it is a terminal, and the date forms a user types.

#include "KvDateTime.h"
#include "KvExceptions.h"

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace Velumix {

using Kv::Exception;

// Exit statuses: success, a verification that found a signature not valid, any error.
enum TEDExitCode : int { ecSuccess = 0, ecVerificationFailed = 1, ecError = 2 };

// The command line does not fit the command; printed with a pointer to "--help".
KV_DECLARE_EXCEPTION(EEDUsageError, Exception);

struct TEDToolOption {
    QString Name;       // without the leading "--"
    QString ValueName;  // empty for a flag
    QString Help;
    bool Required = false;
};

class TEDToolArguments {
public:
    QStringList Positional;

    bool Has(const QString& option) const { return FValues.contains(option); }
    QString Value(const QString& option) const { return FValues.value(option); }
    std::optional<QString> Optional(const QString& option) const;
    void Set(const QString& option, const QString& value) { FValues.insert(option, value); }

private:
    QMap<QString, QString> FValues;
};

struct TEDToolCommand {
    QString Name;           // "info", or "certs list" for a command of a group
    QStringList Arguments;  // names of the positional arguments, all required
    QString Summary;        // one line for the command list
    QString Description;    // shown by the command's --help
    QList<TEDToolOption> Options;
    std::function<int(const TEDToolArguments&)> Run;
};

// Parses a command's arguments. Raises EEDUsageError for an unknown option, a missing value
// or a wrong number of positional arguments.
TEDToolArguments ParseToolArguments(const TEDToolCommand& command, const QStringList& arguments);

// The usage text of one command, and of the whole tool.
QString CommandHelp(const TEDToolCommand& command);
QString ToolHelp(const QList<TEDToolCommand>& commands);

// Finds the command, runs it and turns every failure into a message on standard error and
// the exit status ecError.
int RunToolCommand(const QList<TEDToolCommand>& commands, const QStringList& arguments);

// Writes an indented JSON document on standard output.
void WriteJson(const QJsonValue& value);
// Writes a line for the user on standard error, such as why a check did not pass.
void WriteNotice(const QString& text);

bool IsStandardErrorTerminal();
bool IsStandardInputTerminal();

// Shows on standard error, while it lives, what the tool is doing and for how long, when
// standard error is a terminal; silent otherwise so that scripts and logs stay clean.
class TEDProgress {
public:
    explicit TEDProgress(QString text);
    ~TEDProgress();
    TEDProgress(const TEDProgress&) = delete;
    TEDProgress& operator=(const TEDProgress&) = delete;

private:
    void Show();

    QString FText;
    std::mutex FLock;
    std::condition_variable FStop;
    bool FStopping = false;
    std::thread FThread;
};

// A date typed by the user: ISO 8601 ("2026-12-12", "2026-12-12T10:00:00+03:00") or the
// user's regional date format. Only the date is kept. Raises EEDUsageError when it is neither.
Kv::TDateTime ParseUserDate(const QString& text);

// The first line of a file holding a password, without its line break.
QString ReadPasswordFile(const QString& fileName);

// A password typed on the terminal without echo; no value when standard input is not a
// terminal or the user ended the input.
std::optional<QString> ReadPasswordFromTerminal(const QString& prompt);

}  // namespace Velumix
