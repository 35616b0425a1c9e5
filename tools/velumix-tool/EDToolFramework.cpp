/*
 * Runs the tool's command line and provides the framework's pieces. RunToolCommand first answers
 * tool help and --version, then finds a command by its leading words and answers --help for it. It
 * then parses the rest with ParseToolArguments and runs the handler inside one try block that maps
 * each kind of exception to a message on standard error and ecError. Print and WriteJson write raw
 * bytes and flush at once, so JSON on standard output and messages on standard error appear in the
 * order they were written. TEDProgress draws from its own thread, which waits on a condition
 * variable that its destructor signals. The file also parses typed dates and reads passwords from
 * a file or the terminal.
 */
#include "EDToolFramework.h"
#include "EDEditorEngine.h"

#include "KvDebugConst.h"
#include "KvFileErrors.h"
#include "KvHdlExp.h"
#include "KvVersion.h"
#include "KvXmlUtils.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace Velumix {

namespace {

// Shown in every usage line and error message.
const QString kToolName = QStringLiteral("velumix-tool");
// Far above any password typed; the line break and all that follows are not read.
constexpr qsizetype kMaxPasswordFileLine = 4096;

void Print(std::FILE* stream, const QString& text) {
    // Converted to the local 8-bit encoding, then flushed at once so that text from the progress
    // thread and from the command does not linger in a buffer.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// For example "--date D" for a value option, or "--help" for a flag.
QString OptionColumn(const TEDToolOption& option) {
    QString column = QStringLiteral("--") + option.Name;
    if (!option.ValueName.isEmpty()) {
        column += QLatin1Char(' ') + option.ValueName;
    }
    return column;
}

// For example "velumix-tool sign FILE --cert TEXT [--comment TEXT] [--password-file F]": required
// options are shown bare, the others in brackets.
QString Synopsis(const TEDToolCommand& command) {
    QString text = kToolName + QLatin1Char(' ') + command.Name;
    for (const QString& argument : command.Arguments) {
        text += QLatin1Char(' ') + argument;
    }
    for (const TEDToolOption& option : command.Options) {
        text += option.Required ? QLatin1Char(' ') + OptionColumn(option)
                                : QStringLiteral(" [") + OptionColumn(option) + QLatin1Char(']');
    }
    return text;
}

bool IsHelp(const QString& argument) {
    // The bare word "help" is treated apart, in RunToolCommand.
    return argument == QLatin1String("--help") || argument == QLatin1String("-h");
}

// The command named by the first words of the arguments; how many words it took.
const TEDToolCommand* FindCommand(const QList<TEDToolCommand>& commands,
                                  const QStringList& arguments, int& words) {
    // Compares the split name with the leading arguments, and the first match wins, so a name that
    // is a prefix of another must come after it. ["certs", "list"] matches "certs list" with words
    // = 2; ["certs"] alone matches nothing.
    for (const TEDToolCommand& command : commands) {
        const QStringList name = command.Name.split(QLatin1Char(' '));
        if (arguments.size() >= name.size() && arguments.mid(0, name.size()) == name) {
            words = static_cast<int>(name.size());
            return &command;
        }
    }
    return nullptr;
}

QString MessageOf(const std::exception& e) {
    QString message =
        Kv::TExceptionHandler::Instance().ExtractErrorMessage(Kv::ExceptionMessage(e));
    return message.trimmed();
}

}  // namespace

std::optional<QString> TEDToolArguments::Optional(const QString& option) const {
    // A flag is stored with an empty value, so for a flag that is given this returns an empty
    // string, not nullopt.
    if (!FValues.contains(option)) {
        return std::nullopt;
    }
    return FValues.value(option);
}

TEDToolArguments ParseToolArguments(const TEDToolCommand& command, const QStringList& arguments) {
    TEDToolArguments parsed;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // A word not starting with "--", a bare "--", or any word after "--" is positional, so
        // "-h" and other single-dash words land here. Example: ["a.esd", "--name=X", "--", "--b"]
        // gives positionals "a.esd" and "--b" and name X.
        if (optionsEnded || !argument.startsWith(QLatin1String("--")) || argument.size() == 2) {
            if (!optionsEnded && argument == QLatin1String("--")) {
                optionsEnded = true;
                continue;
            }
            parsed.Positional.append(argument);
            continue;
        }
        QString name = argument.mid(2);
        std::optional<QString> inlineValue;
        // Split at the first '=', so the value may hold more: "--comment=a=b" gives the comment
        // "a=b".
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        if (equals >= 0) {
            inlineValue = name.mid(equals + 1);
            name.truncate(equals);
        }
        const TEDToolOption* option = nullptr;
        for (const TEDToolOption& candidate : command.Options) {
            if (candidate.Name == name) {
                option = &candidate;
            }
        }
        if (!option) {
            throw EEDUsageError(QStringLiteral("unknown option --%1").arg(name));
        }
        // A flag refuses an inline value. A value option takes the inline value or else the next
        // word, even one starting with "--": "--cert --comment" makes "--comment" the query. A
        // repeated option keeps its last value, since Set overwrites.
        if (option->ValueName.isEmpty()) {
            if (inlineValue) {
                throw EEDUsageError(QStringLiteral("option --%1 takes no value").arg(name));
            }
            parsed.Set(name, QString());
        } else if (inlineValue) {
            parsed.Set(name, *inlineValue);
        } else if (i + 1 < arguments.size()) {
            parsed.Set(name, arguments.at(++i));
        } else {
            throw EEDUsageError(
                QStringLiteral("option --%1 needs a value (%2)").arg(name, option->ValueName));
        }
    }
    // Checked after every word is read, so options may come in any order.
    for (const TEDToolOption& option : command.Options) {
        if (option.Required && !parsed.Has(option.Name)) {
            throw EEDUsageError(QStringLiteral("missing ") + OptionColumn(option));
        }
    }
    // The count must be exact. For extract with only FILE, the error is "missing OUTPUT"; with a
    // third word, it names that word.
    if (parsed.Positional.size() != command.Arguments.size()) {
        throw EEDUsageError(
            parsed.Positional.size() < command.Arguments.size()
                ? QStringLiteral("missing %1")
                      .arg(command.Arguments.mid(parsed.Positional.size()).join(QLatin1Char(' ')))
                : QStringLiteral("unexpected argument \"%1\"")
                      .arg(parsed.Positional.at(command.Arguments.size())));
    }
    return parsed;
}

QString CommandHelp(const TEDToolCommand& command) {
    QString text = QStringLiteral("Usage: %1\n\n%2\n").arg(Synopsis(command), command.Description);
    QList<TEDToolOption> options = command.Options;
    // Added to a copy, so the help lists --help while the command's options stay as they are.
    options.append({QStringLiteral("help"), QString(), QStringLiteral("show this help and exit")});
    text += QStringLiteral("\nOptions:\n");
    for (const TEDToolOption& option : options) {
        // The width -26 left-aligns the option column in 26 characters.
        text += QStringLiteral("  %1  %2\n").arg(OptionColumn(option), -26).arg(option.Help);
    }
    text += QStringLiteral(
        "\nExit status: 0 on success, 1 when a signature is not valid, 2 on any error.\n");
    return text;
}

QString ToolHelp(const QList<TEDToolCommand>& commands) {
    QString text =
        QStringLiteral(
            "Usage: %1 COMMAND [ARGUMENTS] [OPTIONS]\n\n"
            "Reads, checks, creates, changes and signs structured electronic documents (.esd).\n"
            "\"%1 --version\" prints the program's version.\n\n"
            "Commands:\n")
            .arg(kToolName);
    for (const TEDToolCommand& command : commands) {
        // The width -18 left-aligns command names, two-word ones included.
        text += QStringLiteral("  %1  %2\n").arg(command.Name, -18).arg(command.Summary);
    }
    text += QStringLiteral(
                "\n\"%1 COMMAND --help\" describes a command. Exit status: 0 on success, 1 when a "
                "signature is not valid, 2 on any error.\n")
                .arg(kToolName);
    return text;
}

int RunToolCommand(const QList<TEDToolCommand>& commands, const QStringList& arguments) {
    if (arguments.isEmpty()) {
        // With no arguments, the usage goes to standard error with the error status, since nothing
        // was asked for.
        Print(stderr, ToolHelp(commands));
        return ecError;
    }
    if (IsHelp(arguments.first()) ||
        (arguments.first() == QLatin1String("help") && arguments.size() == 1)) {
        Print(stdout, ToolHelp(commands));
        return ecSuccess;
    }
    if (arguments.first() == QLatin1String("--version") && arguments.size() == 1) {
        Print(stdout, QStringLiteral("%1 %2\n")
                          .arg(kToolName, Kv::ProgramVersion().SystemProductVersion));
        return ecSuccess;
    }
    int words = 0;
    const TEDToolCommand* command = FindCommand(commands, arguments, words);
    if (!command) {
        Print(stderr, QStringLiteral("%1: unknown command \"%2\"\nTry \"%1 --help\".\n")
                          .arg(kToolName, arguments.mid(0, 2).join(QLatin1Char(' '))));
        return ecError;
    }
    const QStringList rest = arguments.mid(words);
    // The search stops at "--", so a file named "--help" after it is taken as an argument. Before
    // it, -h or --help wins even as an option value: "--comment -h" prints the help.
    for (const QString& argument : rest) {
        if (argument == QLatin1String("--")) {
            break;
        }
        if (IsHelp(argument)) {
            Print(stdout, CommandHelp(*command));
            return ecSuccess;
        }
    }
    // Handlers are tried in order: EEDUsageError is declared on Kv::Exception, so it must stay
    // above the Kv::Exception handler to get its pointer to --help. std::exception comes last.
    try {
        const TEDToolArguments parsed = ParseToolArguments(*command, rest);
        return command->Run(parsed);
    } catch (const EEDUsageError& e) {
        Print(stderr, QStringLiteral("%1 %2: %3\nTry \"%1 %2 --help\".\n")
                          .arg(kToolName, command->Name, e.Message()));
    } catch (const Kv::EAbort&) {
        // The user declined (a password, a question): nothing was changed.
        Print(stderr, QStringLiteral("Операция отменена.\n"));
    } catch (const std::bad_alloc& e) {
        Kv::LogFailureDetail(e);
        Print(stderr, QStringLiteral("Недостаточно памяти для выполнения операции.\n"));
    } catch (const Kv::EKvInvalidFileFormat& e) {
        // A text kept in its file until used is found damaged only then: the parser's or the
        // decoder's words are for the failure log.
        Kv::LogFailureDetail(e);
        Print(stderr, InvalidFileFormatMessage() + QLatin1Char('\n'));
    } catch (const Kv::Exception& e) {
        Kv::LogFailureDetail(e);
        const QString message = MessageOf(e);
        Print(stderr,
              (message.isEmpty() ? Kv::ExceptionClassName(e) : message) + QLatin1Char('\n'));
    } catch (const std::exception& e) {
        // A library's own text is not for the user; the log keeps it.
        Kv::LogFailureDetail(e);
        Print(stderr, QStringLiteral("Внутренняя ошибка программы (%1). Подробности записаны в "
                                     "журнал ошибок.\n")
                          .arg(Kv::ExceptionClassName(e)));
    }
    return ecError;
}

void WriteJson(const QJsonValue& value) {
    QJsonDocument document;
    // Any value that is not an array is written through toObject, which gives {} for a non-object.
    if (value.isArray()) {
        document.setArray(value.toArray());
    } else {
        document.setObject(value.toObject());
    }
    const QByteArray bytes = document.toJson(QJsonDocument::Indented);
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void WriteNotice(const QString& text) {
    Print(stderr, text + QLatin1Char('\n'));
}

bool IsStandardErrorTerminal() {
    // Compared with 1 because isatty returns 1 for a terminal and 0 otherwise.
    return ::isatty(STDERR_FILENO) == 1;
}

bool IsStandardInputTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

TEDProgress::TEDProgress(QString text) : FText(std::move(text)) {
    // Without a terminal no thread is started; the destructor then finds it not joinable and
    // returns at once.
    if (IsStandardErrorTerminal()) {
        FThread = std::thread([this] { Show(); });
    }
}

TEDProgress::~TEDProgress() {
    if (!FThread.joinable()) {
        return;
    }
    {
        // Set under the lock, so the wait's predicate cannot miss the notification.
        std::lock_guard lock(FLock);
        FStopping = true;
    }
    FStop.notify_all();
    FThread.join();
}

void TEDProgress::Show() {
    // The first wait is 700 ms and then 250 ms. Work that ends within 700 ms draws nothing; a 2 s
    // load shows "|" at 0.7 s, "/" at 0.95 s and so on, with whole seconds counted. The lock is
    // held while drawing, so the destructor waits for a draw to finish.
    static const char kSpinner[] = {'|', '/', '-', '\\'};
    QElapsedTimer timer;
    timer.start();
    std::unique_lock lock(FLock);
    for (int tick = 0;; ++tick) {
        // Quick work shows nothing at all.
        if (FStop.wait_for(lock, std::chrono::milliseconds(tick == 0 ? 700 : 250),
                           [this] { return FStopping; })) {
            break;
        }
        Print(stderr, QStringLiteral("\r%1 %2 %3 с ")
                          .arg(FText)
                          .arg(QLatin1Char(kSpinner[tick % 4]))
                          .arg(timer.elapsed() / 1000));
    }
    // Erases the drawn line with a carriage return and an erase-to-end-of-line sequence, only when
    // time enough passed for something to have been drawn.
    if (timer.elapsed() >= 700) {
        Print(stderr, QStringLiteral("\r\033[K"));
    }
}

Kv::TDateTime ParseUserDate(const QString& text) {
    const QString trimmed = text.trimmed();
    // Tried in order: an ISO date only, then the XML date-time converter (whose conversion error
    // is swallowed so the input can fall through), then the system locale's short and then long
    // format. Only the date part is kept.
    QDate date = QDate::fromString(trimmed, Qt::ISODate);
    if (!date.isValid()) {
        try {
            const Kv::TDateTime value = Kv::XmlStrToDateTime(trimmed);
            if (value != Kv::kNoDate) {
                date = Kv::DateOf(value);
            }
        } catch (const Kv::EConvertError&) {
        }
    }
    const QLocale locale = QLocale::system();
    for (const QLocale::FormatType format : {QLocale::ShortFormat, QLocale::LongFormat}) {
        if (!date.isValid()) {
            date = locale.toDate(trimmed, format);
        }
    }
    if (!date.isValid()) {
        // Echoes the untrimmed input and a sample in the user's short format.
        throw EEDUsageError(
            QStringLiteral("\"%1\" is not a date (give it as 2026-12-31 or as %2)")
                .arg(text, locale.toString(QDate(2026, 12, 31), QLocale::ShortFormat)));
    }
    return Kv::EncodeDateTime(date);
}

QString ReadPasswordFile(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        Kv::RaiseStreamError(Kv::TKvFileAction::faOpen, file);
    }
    // Read in bounded pieces: /dev/zero or an endless pipe has no first line to end.
    QByteArray line;
    // Pieces of at most 255 bytes (readLine keeps one byte for its terminating zero). A 5000-byte
    // line with no break passes 4096 after 17 pieces (4335 bytes) and is refused; 16 pieces (4080)
    // would still be read on.
    while (!line.endsWith('\n') && line.size() <= kMaxPasswordFileLine) {
        char piece[256];
        const qint64 read = file.readLine(piece, sizeof piece);
        // A negative count without a device error is end of input, which the next check treats
        // like an empty read.
        if (read < 0 && file.error() != QFileDevice::NoError) {
            Kv::RaiseStreamError(Kv::TKvFileAction::faRead, file);
        }
        if (read <= 0) {
            break;
        }
        line.append(piece, read);
    }
    if (line.size() > kMaxPasswordFileLine) {
        throw Kv::EInOutError(
            QStringLiteral("Первая строка файла пароля \"%1\" длиннее %2 байт: это не пароль.")
                .arg(fileName)
                .arg(kMaxPasswordFileLine));
    }
    // Also drops a carriage return before the break, so a file written with CRLF gives the same
    // password.
    while (line.endsWith('\n') || line.endsWith('\r')) {
        line.chop(1);
    }
    return QString::fromUtf8(line);
}

std::optional<QString> ReadPasswordFromTerminal(const QString& prompt) {
    if (!IsStandardInputTerminal()) {
        return std::nullopt;
    }
    // Prompted on standard error, so standard output carries only JSON.
    Print(stderr, prompt);
    termios saved{};
    // Echo is turned off only if the settings could be read. TCSAFLUSH also discards input typed
    // before the change.
    const bool echoOff = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (echoOff) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    // Stays true only when input ended without a line break: Enter on an empty line gives an empty
    // password, while ending the input on an empty line gives nullopt.
    bool ended = true;
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
        if (c == '\n') {
            ended = false;
            break;
        }
        line.push_back(static_cast<char>(c));
    }
    if (echoOff) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    }
    // The user's Enter was not echoed, so the line break is written here.
    Print(stderr, QStringLiteral("\n"));
    if (ended && line.empty()) {
        return std::nullopt;
    }
    return QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));
}

}  // namespace Velumix
