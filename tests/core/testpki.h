/*
 * Builds test certificates in three openssl runs, each reading files the one before it wrote, so
 * their order matters. The first makes a self-signed authority. The second makes the server's key
 * and signing request. The third has the authority sign the server certificate, with the
 * extensions from ext.cnf.
 */
#pragma once

// A throw-away certificate authority and a server certificate for 127.0.0.1, made with
// the openssl tool for the loopback HTTPS servers of the tests: DIR/ca.pem,
// DIR/server.pem and DIR/server.key.

#include "filefixture.h"
#include "testsupport.h"

#include <QStringList>
#include <QTest>

namespace zrtest {

inline void make_test_pki(const QString& d)
{
    // Options shared by both key-making runs: a new P-256 elliptic-curve key, and -nodes to leave
    // it unencrypted so that openssl never asks for a passphrase.
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    auto openssl = [](const QStringList& args) {
        const ProcessResult r = run(QStringLiteral("openssl"), args);
        // A failing run marks the test failed, but QVERIFY2 only returns from this lambda, so the
        // later runs still go ahead; callers check QTest::currentTestFailed() afterwards.
        QVERIFY2(r.exit_code == 0, r.err.constData());
    };
    // The authority's key, ca.key, stays in d because the signing step below needs it.
    openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
            QStringList{QStringLiteral("-keyout"), d + QStringLiteral("/ca.key"), QStringLiteral("-out"),
                        d + QStringLiteral("/ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=ZR test CA")});
    openssl(QStringList{QStringLiteral("req")} + ec +
            QStringList{QStringLiteral("-keyout"), d + QStringLiteral("/server.key"), QStringLiteral("-out"),
                        d + QStringLiteral("/server.csr"), QStringLiteral("-subj"),
                        QStringLiteral("/CN=127.0.0.1")});
    // Clients match an address against subjectAltName, so the IP goes there; extendedKeyUsage
    // limits the certificate to server use.
    write_file(d + QStringLiteral("/ext.cnf"), "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    // -CAcreateserial creates the serial file that x509 needs the first time this authority signs.
    openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
             d + QStringLiteral("/server.csr"), QStringLiteral("-CA"), d + QStringLiteral("/ca.pem"),
             QStringLiteral("-CAkey"), d + QStringLiteral("/ca.key"), QStringLiteral("-CAcreateserial"),
             QStringLiteral("-out"), d + QStringLiteral("/server.pem"), QStringLiteral("-days"),
             QStringLiteral("2"), QStringLiteral("-extfile"), d + QStringLiteral("/ext.cnf")});
}

} // namespace zrtest
