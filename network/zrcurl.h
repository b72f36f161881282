#pragma once

// What every libcurl transfer of the recorder clients shares: owning types for the
// handles, the one-time global set-up, certificate checks and a verbose trace that
// goes through the log with the request's secrets masked.

#include "zrlogger.h"

#include <curl/curl.h>

#include <QString>
#include <QStringList>

#include <memory>

namespace zrcurl {

struct EasyCleanup
{
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct MultiCleanup
{
    void operator()(CURLM* p) const { curl_multi_cleanup(p); }
};
struct SlistFree
{
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};

using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;
using MultiPtr = std::unique_ptr<CURLM, MultiCleanup>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

// curl_global_init, once per process, before the first handle.
void global_init();

// Certificates are always checked, peer and host name. ca_file (PEM), when given,
// is the only trust anchor: a recorder with a self-signed certificate gets its own.
// The CA store stays cached for seven days, as fetching it per request is costly.
void apply_tls(CURL* curl, const QString& ca_file);

// The log line for a piece of libcurl's verbose output or of our own request text:
// the log's own masking plus the literal secrets (the token, the access key),
// in clear and percent-encoded form.
QString mask_secrets(const QString& text, const QStringList& secrets);

// Builds with a development or patch version number talk verbosely.
bool verbose_for_version(const QString& version);
// Whether this build does.
bool verbose_build();

// Verbose output of a transfer. Without a debug function libcurl writes it to
// standard error as is, request headers and all; this one sends it to the log,
// masked. The trace must outlive the transfer.
struct Trace
{
    explicit Trace(QString component) : log(std::move(component)) {}
    ZRLogger log;
    QStringList secrets;
};
void apply_trace(CURL* curl, bool verbose, Trace* trace);

} // namespace zrcurl
