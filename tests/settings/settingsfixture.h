#pragma once

// Each case gets a store of its own: the native and user settings files live in a
// fresh folder, and stores can be written by hand in the layout on disk, with
// enciphered values made by the separate Python implementation of the cipher.

#include "http_singleton.h"
#include "settings.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace settingstest {

class StoreFolder
{
public:
    StoreFolder()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
        Http_singleton::instance()->set_portable(false);
        Http_singleton::instance()->set_base_directory(m_dir.path() + QLatin1Char('/'));
    }
    ~StoreFolder()
    {
        Http_singleton::instance()->set_portable(false);
        Http_singleton::instance()->set_base_directory(QString());
    }

    QString path() const { return m_dir.path(); }
    QString native_file() const { return m_dir.filePath(QStringLiteral("config/ZRPlayerSettings.conf")); }
    QString portable_file() const { return m_dir.filePath(QStringLiteral("external/config.conf")); }
    QString user_settings_file() const { return m_dir.filePath(QStringLiteral("ZRCore/ZRPlayer.conf")); }

    static void write(const QString& file, const QByteArray& ini)
    {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(ini);
    }
    static QByteArray read(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The store's file as a plain INI reader sees it, to check what was written.
    QSettings raw() const { return QSettings(native_file(), QSettings::IniFormat); }

private:
    QTemporaryDir m_dir;
};

// A favourite as one list (id, label, login, address, URL, fifth value, port, HTTPS,
// group position, auto-connect), so that a case states what it expects in one line.
inline QStringList record(const FavorisRecord& r)
{
    return {QString::number(r.id),
            r.label,
            r.login,
            r.address,
            r.url,
            r.extra,
            r.port,
            r.https ? QStringLiteral("https") : QStringLiteral("http"),
            QString::number(r.group_position),
            r.auto_connect};
}

// The texts enciphered by the reference implementation, as the store keeps them.
inline QStringList encipher(const QStringList& texts, quint64 key = Settings::kDefaultCipherKey)
{
    const zrtest::ProcessResult r =
        zrtest::run(QStringLiteral("python3"),
                    {zrtest::source_dir() + QStringLiteral("/tests/settings/cipher_vectors.py"),
                     QStringLiteral("encipher"), QString::number(key)},
                    60000, QJsonDocument(QJsonArray::fromStringList(texts)).toJson());
    QStringList out;
    for (const QJsonValue& v : QJsonDocument::fromJson(r.out).array())
        out << v.toString();
    return out;
}

} // namespace settingstest
