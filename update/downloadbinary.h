#pragma once

// The update engine. This build has no update server to ask: a check finds nothing
// and no offer is ever announced.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVersionNumber>

class QWidget;

class DownloadBinary : public QObject
{
    Q_OBJECT

public:
    DownloadBinary(const QString& current_version, QWidget* dialog_parent, QObject* parent = nullptr);

    void set_quit_after_install(bool quit) { m_quit_after_install = quit; }
    void set_allow_major_upgrade(bool allow) { m_allow_major_upgrade = allow; }
    bool quit_after_install() const { return m_quit_after_install; }
    bool allow_major_upgrade() const { return m_allow_major_upgrade; }

    // Starts one check and returns at once; the check finds no newer release.
    void check_for_updates();
    // Label of the offered release; empty while nothing is offered.
    QString version_label() const { return m_version_label; }
    QString current_version() const { return m_current_version; }

signals:
    void updateAvailable(QVersionNumber current, QVersionNumber remote, QString notes, QUrl packageUrl,
                         QString sha256);
    void checkFinished();

private:
    QString m_current_version;
    QWidget* m_dialog_parent = nullptr;
    QString m_version_label;
    bool m_quit_after_install = false;
    bool m_allow_major_upgrade = false;
};
