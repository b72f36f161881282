#pragma once

// A window showing one picture at its natural size, from which the user saves it as
// a JPEG file: an alarm snapshot opened from the alarms panel, or a snapshot of the
// frame on screen. It deletes itself when closed.

#include <QFileInfo>
#include <QImage>
#include <QMainWindow>
#include <QString>

class QLabel;
class QMenu;
class QScrollArea;
class QScrollBar;

struct AlarmRecord
{
    QFileInfo file;
    QString file_name;
    QString camera_name;
    QString image_path;
    QString full_image_path; // filled by the viewer
};

class AlarmViewer : public QMainWindow
{
    Q_OBJECT

public:
    AlarmViewer(const QImage& image, const QString& name);
    explicit AlarmViewer(const AlarmRecord& alarm);
    ~AlarmViewer() override;

    bool show_image(const QImage& image, const QString& name);
    static void adjust_scroll_bar(QScrollBar* bar, double factor);

    // File names cannot hold these characters, nor end with blanks or dots.
    static QString clean_file_name(const QString& name);
    // "<camera without blanks>_<alarm>_<yyyy-MM-dd>_<HHmmss>.jpg" from a vignette's name.
    static QString alarm_save_name(const QString& camera_name, const QString& file_name);
    // Where the save dialog starts: Downloads, else Téléchargements, else home.
    static QString default_save_folder();

    QString save_name() const { return m_save_name; }
    QString source_file_path() const { return m_source_file_path; }
    const QLabel* image_label() const { return m_image_label; }

public slots:
    void save();

private slots:
    void fitToWindow();

private:
    void create_widgets();
    void create_actions();
    bool write_to(const QString& path) const;

    QLabel* m_image_label = nullptr;
    QScrollArea* m_scroll_area = nullptr;
    double m_scale_factor = 1.0;
    QString m_current_file;
    QString m_source_file_path;
    QImage m_image;
    QString m_save_name;
    QMenu* m_file_menu = nullptr;
};
