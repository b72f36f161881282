#include "zrlog.h"

#include "http_singleton.h"

#include <QDebug>
#include <QDir>
#include <QRegularExpression>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

std::atomic<int*> g_level{nullptr};
std::mutex g_level_mutex;

// Handler state: touched only under g_file_mutex once the first message is in.
struct LogFileState
{
    std::mutex mutex;
    QString path;
    std::FILE* file = nullptr;
    qint64 byte_count = 0;
    bool initialised = false;
};

LogFileState& file_state()
{
    static LogFileState* state = new LogFileState; // never freed: messages may come during exit
    return *state;
}

// The masking tables are never freed, like the file state: a destructor may log while
// the program's static objects are going, and its line must still be masked.
const QStringList& trigger_words()
{
    static const QStringList* words =
        new QStringList{"key=",        "password", "passwd",    "pwd",     "pass64", "session", "phpsessid",
                        "zrvpndomain", "token",    "zraccount", "userkey", "secret", "auth="};
    return *words;
}

struct MaskRule
{
    QRegularExpression pattern;
    QString replacement;
};

const std::vector<MaskRule>& mask_rules()
{
    // Compiled once; the order matters: JSON pairs first so that a query rule never
    // cuts inside an escaped JSON value.
    static const auto* rules = new std::vector<MaskRule>{
        {QRegularExpression(
             R"(\\?"([A-Za-z0-9_]*(?:password|passwd|pwd|pass64|sessionid|session_id|session_auto_key|auto_key|token|secret)[A-Za-z0-9_]*)\\?"\s*:\s*\\?"[^"\\]*\\?")",
             QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("\"\\1\":\"***\"")},
        {QRegularExpression(
             R"(([?&](?:key|userkey|zraccount64|zraccount|password|password64|session_auto_key|auto_key|token|auth|pwd|passwd|phpsessid|zrvpndomain)=)[^&"\s\\]+)",
             QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("\\1***")},
        {QRegularExpression(R"(\b(session[ _]?id|session_auto_key|phpsessid)\b([\s:=]+)([A-Za-z0-9]{12,}))",
                            QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("\\1\\2***")},
        {QRegularExpression(
             R"((userkey|user_pass64|pass64|user_password|zraccount64)\b(.{0,16}?)\b([A-Za-z0-9+/=_-]{16,}))",
             QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("\\1\\2***")},
        // A token given as a header or a "name: value" text ("Token: x", "X-Auth-Token=x").
        {QRegularExpression(R"(\b([A-Za-z0-9_-]*token\s*[:=]\s*)[^\s"\\,;&]+)",
                            QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("\\1***")},
    };
    return *rules;
}

// The local time as "dd/MM/yyyy hh:mm:ss.zzz", formatted by the C library: Qt's own date
// formatting no longer works while the program's static objects are destroyed, and a
// line written then must keep its date.
QString local_stamp()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d.%03d", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  int(now.tv_nsec / 1000000));
    return QString::fromLatin1(text);
}

// The log goes out with crash reports and names recorders: a file it creates is readable
// by its owner only, whatever the umask.
std::FILE* open_private(const QString& path, bool empty_it)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | (empty_it ? O_TRUNC : O_APPEND), 0600);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, empty_it ? "wb" : "ab");
    if (!file)
        ::close(fd);
    return file;
}

void write_to_file(const QByteArray& line, bool keep_line)
{
    LogFileState& st = file_state();
    std::lock_guard<std::mutex> lock(st.mutex);
    if (!st.initialised) {
        // One attempt per run: a log file that cannot be opened stays off.
        st.initialised = true;
        st.path = log_file_path();
        if (!st.path.isEmpty()) {
            st.file = open_private(st.path, false);
            if (st.file) {
                std::fseek(st.file, 0, SEEK_END);
                const long pos = std::ftell(st.file);
                st.byte_count = pos < 1 ? 0 : pos;
            }
        }
    }
    if (!st.file || !keep_line)
        return;
    const size_t written = std::fwrite(line.constData(), 1, size_t(line.size()), st.file);
    std::fputc('\n', st.file);
    std::fflush(st.file);
    st.byte_count += qint64(written) + 1;
    if (st.byte_count > kLogFileLimit) {
        // The line that crossed the limit goes with the rest: the file restarts empty.
        std::fclose(st.file);
        st.file = open_private(st.path, true);
        if (st.file) {
            std::fclose(st.file);
            st.file = open_private(st.path, false);
        }
        st.byte_count = 0;
    }
}

} // namespace

int* log_level()
{
    int* level = g_level.load(std::memory_order_acquire);
    if (!level) {
        std::lock_guard<std::mutex> lock(g_level_mutex);
        level = g_level.load(std::memory_order_relaxed);
        if (!level) {
            level = new int(0);
            g_level.store(level, std::memory_order_release);
        }
    }
    return level;
}

// Start-up stores the level before any other thread exists; later reads need no lock.
int get_log_level(int* level)
{
    return *level;
}

void set_log_level(int* level, int value)
{
    *level = value;
}

void reset_log_level(int* level)
{
    set_log_level(level, 0);
}

void write_log(const QString& message)
{
    if (get_log_level(log_level()) < 1)
        return;
    QMessageLogger().debug() << message;
}

void write_log_utf8(const char* message)
{
    write_log(QString::fromUtf8(message));
}

void write_log_tagged(const QString& tag, const QString& text)
{
    if (get_log_level(log_level()) < 1)
        return;
    QMessageLogger().debug() << "[" << tag << "] " << text;
}

void log_return_code_error(int return_code, const QString& error_code, const QString& error_message)
{
    write_log_tagged(QStringLiteral("ERROR"), QStringLiteral("zrreturncode=%1 zrerrcode=%2 zrerrmesg=%3")
                                                  .arg(return_code)
                                                  .arg(error_code, error_message));
}

void write_log_forward(const QString& message)
{
    write_log(message);
}

void write_log_forward_alt(const QString& message)
{
    write_log(message);
}

void install_message_handler()
{
    qInstallMessageHandler(log_message_handler);
}

QString redact_log_message(const QString& text)
{
    bool triggered = false;
    for (const QString& word : trigger_words()) {
        if (text.contains(word, Qt::CaseInsensitive)) {
            triggered = true;
            break;
        }
    }
    QString masked = text;
    if (!triggered)
        return masked;
    for (const MaskRule& rule : mask_rules())
        masked.replace(rule.pattern, rule.replacement);
    return masked;
}

void log_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Q_UNUSED(context);
    QString line = QLatin1Char('[') + local_stamp() + QStringLiteral("] ");
    const QString masked = redact_log_message(message);
    switch (type) {
    case QtDebugMsg:
        line += QStringLiteral("{Debug} %1").arg(masked);
        break;
    case QtWarningMsg:
        line += QStringLiteral("{Warning} %1").arg(masked);
        break;
    case QtCriticalMsg:
        line += QStringLiteral("{Critical} %1").arg(masked);
        break;
    case QtFatalMsg:
        line += QStringLiteral("{Fatal} %1").arg(masked);
        break;
    default:
        line += masked;
        break;
    }
    const QByteArray utf8 = line.toUtf8();
    // One write per line, so that lines of several threads never mix on the terminal.
    const QByteArray with_end = utf8 + '\n';
    std::fflush(stderr);
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, with_end.constData(), size_t(with_end.size()));
    // Warnings (Qt's and QML's among them) are too many to keep: standard error only.
    write_to_file(utf8, type != QtWarningMsg);
}

void clear_log_file()
{
    LogFileState& st = file_state();
    std::lock_guard<std::mutex> lock(st.mutex);
    const QString path = st.initialised ? st.path : log_file_path();
    if (st.file) {
        // The stream appends, so its next line lands at the start of the emptied file.
        std::fflush(st.file);
        [[maybe_unused]] const int r = ::ftruncate(::fileno(st.file), 0);
    } else if (!path.isEmpty()) {
        [[maybe_unused]] const int r = ::truncate(QFile::encodeName(path).constData(), 0);
    }
    st.byte_count = 0;
}

QString log_file_path()
{
    Http_singleton* config = Http_singleton::instance();
    if (config->embedded_mode() && !config->log_dir().isNull())
        return QDir(config->log_dir()).filePath(config->log_file_name());
    return QDir(QDir::homePath())
        .filePath(QStringLiteral(".") + config->app_name() + QStringLiteral("/") + config->log_file_name());
}
