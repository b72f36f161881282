#pragma once

// Read-only summary of what a crash report will send.

#include <QDialog>

class QDialogButtonBox;
class QTextBrowser;

class DetailDialog : public QDialog
{
    Q_OBJECT

public:
    explicit DetailDialog(QWidget* parent = nullptr);

    void set_text(const QString& text);
    QString text() const;

private:
    QTextBrowser* m_browser;
    QDialogButtonBox* m_buttons;
};
