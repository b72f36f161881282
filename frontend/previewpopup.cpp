/*
 * Builds a frameless tool-tip window in which a framed picture sits above a caption. showAtGlobal
 * loads the picture and fades it in over 200 ms. It then formats the caption, fits the window to
 * its content within 280x210, and places the window centred above the given point. hidePopup only
 * hides the window, and the next showAtGlobal fills it again.
 */
#include "previewpopup.h"

#include <QDateTime>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QVBoxLayout>

PreviewPopup::PreviewPopup(QWidget* /*main_window*/) : QWidget(nullptr)
{
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                   Qt::BypassWindowManagerHint);
    // The window itself stays transparent, so only the rounded frame styled below is seen.
    setAttribute(Qt::WA_TranslucentBackground);
    // Showing the popup does not take the focus from the window under the mouse.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // adjustSize cannot grow the popup past this, so larger pictures are shrunk through the scaled
    // label.
    setMaximumSize(280, 210);
    setStyleSheet(QStringLiteral("#popupFrame { background-color: #2C2C2C; border: 1px solid #D9D9D9; "
                                 "border-radius: 6px; }"));

    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("popupFrame"));
    m_frame->setGeometry(rect());

    m_image_label = new QLabel(m_frame);
    m_image_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_image_label->setScaledContents(true);

    m_caption_label = new QLabel(m_frame);
    m_caption_label->setAlignment(Qt::AlignCenter);
    m_caption_label->setStyleSheet(QStringLiteral("color: white; font-size: 11px;"));
    // Captions come from file names: never markup.
    m_caption_label->setTextFormat(Qt::PlainText);

    // The popup sizes itself around its frame.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_frame);

    auto* layout = new QVBoxLayout(m_frame);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    layout->addWidget(m_image_label);
    layout->addWidget(m_caption_label);

    // The effect sits on the picture alone, so the caption appears at once and only the picture
    // fades.
    m_opacity = new QGraphicsOpacityEffect(m_image_label);
    m_image_label->setGraphicsEffect(m_opacity);

    m_fade = new QPropertyAnimation(m_opacity, "opacity", this);
    m_fade->setDuration(200);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
}

QString PreviewPopup::caption() const
{
    return m_caption_label->text();
}

void PreviewPopup::showAtGlobal(int x, int y, const QString& imagePath, const QString& text)
{
    const QPixmap pixmap(imagePath);
    if (pixmap.isNull()) {
        // A picture that fails to load clears the old one, but the caption is still updated and
        // the popup still shown.
        m_image_label->clear();
        qWarning() << "[PreviewPopup] Image non chargée:" << imagePath;
    } else {
        m_image_label->setPixmap(pixmap);
        // Reset to transparent before restarting, so each new picture fades in from nothing even
        // when the previous fade was still running.
        m_opacity->setOpacity(0.0);
        m_fade->stop();
        m_fade->start();
    }

    // An empty text keeps the previous caption.
    if (!text.isEmpty()) {
        // A fourteen-digit yyyyMMddHHmmss stamp is shown as "yyyy-MM-dd HH:mm:ss". Any other text
        // is shown as it is.
        const QDateTime moment = QDateTime::fromString(text, QStringLiteral("yyyyMMddHHmmss"));
        m_caption_label->setText(moment.isValid() ? moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                                  : text);
    }

    adjustSize();
    // Centred on x, with the bottom edge 20 px above y. A 280x210 popup at (1000, 500) lands at
    // (860, 270).
    move(x - width() / 2, y - height() - 20);
    show();
}

void PreviewPopup::hidePopup()
{
    hide();
}
