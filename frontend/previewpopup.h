#pragma once

// The vignette shown beside the mouse while it hovers an alarm marker of the
// timeline: a frameless tool-tip window that fades the picture in.

#include <QWidget>

class QFrame;
class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;

class PreviewPopup : public QWidget
{
    Q_OBJECT

public:
    // The main window is accepted but not made the parent: the popup is a window of
    // its own that floats over everything.
    explicit PreviewPopup(QWidget* main_window = nullptr);

    Q_INVOKABLE void showAtGlobal(int x, int y, const QString& imagePath, const QString& text = QString());
    Q_INVOKABLE void hidePopup();

    QString caption() const;
    const QLabel* image_label() const { return m_image_label; }
    const QPropertyAnimation* fade() const { return m_fade; }
    const QGraphicsOpacityEffect* opacity_effect() const { return m_opacity; }

private:
    QLabel* m_image_label = nullptr;
    QLabel* m_caption_label = nullptr;
    QFrame* m_frame = nullptr;
    QGraphicsOpacityEffect* m_opacity = nullptr;
    QPropertyAnimation* m_fade = nullptr;
};
