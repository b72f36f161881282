/*
 * A dark-styled dialog that shows plain text in a text browser above a Close button; set_text
 * fills it and text reads it back.
 */
#include "detaildialog.h"

#include <QDialogButtonBox>
#include <QTextBrowser>
#include <QVBoxLayout>

DetailDialog::DetailDialog(QWidget* parent)
    : QDialog(parent), m_browser(new QTextBrowser(this)),
      m_buttons(new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_browser);
    layout->addWidget(m_buttons);
    resize(460, 380);
    // The Close button emits rejected, which closes (hides) the dialog; it is not deleted here.
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    setStyleSheet(QStringLiteral(
        "QDialog { background:#262626; }"
        "QTextBrowser { background:#1F1F1F; color:#FFFFFF; border:1px solid #3A3A3A; border-radius:6px; }"
        "QPushButton { background:#2A2A2A; color:#E0E0E0; border:1px solid #3A3A3A; border-radius:6px; "
        "font-size:13px; font-weight:500; padding:6px 16px; }"
        "QPushButton:hover { background:#333333; border:1px solid #2196F3; color:#FFFFFF; }"));
}

void DetailDialog::set_text(const QString& text)
{
    // Set as plain text, so any markup in a report shows as typed instead of being rendered.
    m_browser->setPlainText(text);
}

QString DetailDialog::text() const
{
    return m_browser->toPlainText();
}
