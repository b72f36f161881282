/*
 * Helpers applied to each libcurl easy handle: a global init done once, certificate checking, and
 * a verbose trace routed to the log with secrets masked. mask_secrets serves both the trace
 * callback and callers that log their own request text.
 */
#include "zrcurl.h"

#include "http_singleton.h"
#include "zrlog.h"

#include <QUrl>

#include <mutex>

namespace zrcurl {

void global_init()
{
    // call_once makes any concurrent first callers wait until curl_global_init has returned, so no
    // handle is made before it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void apply_tls(CURL* curl, const QString& ca_file)
{
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 604800L);
    if (!ca_file.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.toLocal8Bit().constData());
}

QString mask_secrets(const QString& text, const QStringList& secrets)
{
    QString masked = redact_log_message(text);
    for (const QString& secret : secrets) {
        // A one- or two-character secret would mask half the line and protect nothing.
        if (secret.size() < 3)
            continue;
        masked.replace(secret, QStringLiteral("***"));
        // Example: a secret "a b/c" is also searched for as "a%20b%2Fc". The encoded form is
        // matched in any case because hex escapes may be written upper or lower.
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
        if (encoded != secret)
            masked.replace(encoded, QStringLiteral("***"), Qt::CaseInsensitive);
    }
    return masked;
}

bool verbose_for_version(const QString& version)
{
    return version.contains(QLatin1String(".DEV")) || version.contains(QLatin1String(".patch"));
}

bool verbose_build()
{
    return verbose_for_version(Http_singleton::instance()->version());
}

namespace {

int debug_callback(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    const auto* trace = static_cast<const Trace*>(user);
    // Bodies stay out of the log: they are video, or a recorder's reply that the
    // client reports by itself.
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
        return 0;
    const QString text = QString::fromLatin1(data, int(size)).trimmed();
    if (text.isEmpty())
        return 0;
    // Prefix per kind: "> " for sent headers, "< " for received headers, "* " for libcurl's own
    // info text.
    const char* direction = type == CURLINFO_HEADER_OUT ? "> " : type == CURLINFO_HEADER_IN ? "< " : "* ";
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString clean = line.trimmed();
        if (!clean.isEmpty())
            trace->log.debug(QLatin1String(direction) + mask_secrets(clean, trace->secrets));
    }
    // A debug function must return 0 to libcurl.
    return 0;
}

} // namespace

void apply_trace(CURL* curl, bool verbose, Trace* trace)
{
    // Without a trace, verbose output is switched off outright, so nothing reaches standard error.
    if (!verbose || !trace) {
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
        return;
    }
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, debug_callback);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, trace);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
}

} // namespace zrcurl
