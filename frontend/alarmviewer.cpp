/*
 * Shows one picture in a window that deletes itself when closed, and saves it where the user
 * chooses. Both constructors first build the widgets, then set the proposed save name, then call
 * show_image. The order matters because create_widgets clears m_save_name and show_image puts that
 * name in the window title. A viewer built from an alarm record keeps the path of the picture's
 * file, and saving copies that file byte for byte. A viewer built from an image keeps the image,
 * and saving encodes it in the format that the chosen file's suffix names.
 */
#include "alarmviewer.h"

#include "zrlogger.h"
#include "zruserprompt.h"

#include <QAction>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

namespace {
const ZRLogger logger(QStringLiteral("AlarmViewer"));
} // namespace

AlarmViewer::AlarmViewer(const QImage& image, const QString& name) : QMainWindow(nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // The cleaned name serves as the log entry, the proposed save name and the window's file path.
    const QString cleaned = clean_file_name(name);
    logger.info(QStringLiteral("load image ") + cleaned);
    create_widgets();
    // Set after create_widgets, which clears it, and before show_image, which shows it in the
    // title.
    m_save_name = cleaned;
    // write_to encodes this image only when m_source_file_path is empty, which is always the case
    // for this constructor.
    m_image = image;
    show_image(image, cleaned);
}

AlarmViewer::AlarmViewer(const AlarmRecord& alarm_in) : QMainWindow(nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
    AlarmRecord alarm = alarm_in;
    // Every "-thumb" in the path is removed, including any in folder names, so "a/b-thumb.jpg"
    // becomes "a/b.jpg".
    alarm.full_image_path = QString(alarm.image_path).remove(QStringLiteral("-thumb"));
    // A recorder may keep only the thumbnail of an alarm: the alarms page then passes
    // the thumbnail itself, which must stay what is shown rather than a missing file.
    if (alarm.full_image_path != alarm.image_path && !QFileInfo(alarm.full_image_path).isFile() &&
        QFileInfo(alarm.image_path).isFile())
        alarm.full_image_path = alarm.image_path;
    // A non-empty source path makes save copy this file's bytes instead of re-encoding the shown
    // picture.
    m_source_file_path = alarm.full_image_path;
    logger.info(QStringLiteral("filename ") + alarm.full_image_path);
    logger.info(QStringLiteral("vignette ") + alarm.file_name);
    create_widgets();
    // Set after create_widgets for the same reason as in the other constructor, and before
    // show_image puts it in the title.
    m_save_name = alarm_save_name(alarm.camera_name, alarm.file_name);

    QImageReader reader(alarm.full_image_path);
    // With this set, the data decides the format, so a file whose suffix does not match its
    // content still loads.
    reader.setDecideFormatFromContent(true);
    // When the read fails, the image is null and show_image tells the user the file could not be
    // loaded.
    show_image(reader.read(), alarm.full_image_path);
}

AlarmViewer::~AlarmViewer() = default;

// Each forbidden character becomes "_", then trailing blanks and dots are chopped. "a:b. ." gives
// "a_b". A name with nothing left, such as "..." or an empty one, becomes "fichier".
QString AlarmViewer::clean_file_name(const QString& name)
{
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|]"));
    QString cleaned = name;
    cleaned.replace(forbidden, QStringLiteral("_"));
    while (!cleaned.isEmpty() && (cleaned.endsWith(QLatin1Char(' ')) || cleaned.endsWith(QLatin1Char('.'))))
        cleaned.chop(1);
    if (cleaned.isEmpty())
        cleaned = QStringLiteral("fichier");
    return cleaned;
}

QString AlarmViewer::alarm_save_name(const QString& camera_name, const QString& file_name)
{
    // Empty parts are kept, so doubled underscores still shift the fields counted below.
    const QStringList parts = file_name.split(QLatin1Char('_'), Qt::KeepEmptyParts);
    auto day = [](const QString& text) {
        const QDate date = QDate::fromString(text, QStringLiteral("yyyyMMdd"));
        // Text that is not a valid yyyyMMdd day gives an empty field, and the name then holds two
        // underscores side by side.
        return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString();
    };
    // Blanks are removed from the camera name only, so "Cam 1" starts the name as "Cam1_".
    QString name = QString(camera_name).remove(QLatin1Char(' ')) + QLatin1Char('_');
    // With four parts, the first is dropped and the alarm, day and time fields follow. The ".jpg"
    // suffix stays attached to the last part because the split is on "_" only.
    if (parts.size() == 4) {
        name += parts[1] + QLatin1Char('_') + day(parts[2]) + QLatin1Char('_') +
                QString(parts[3]).remove(QStringLiteral("-thumb"));
    } else if (parts.size() >= 3) {
        name += day(parts[1]) + QLatin1Char('_') + QString(parts[2]).remove(QStringLiteral("-thumb"));
    } else {
        // Not an alarm name: keep what there is rather than an empty proposal.
        name += QString(file_name).remove(QStringLiteral("-thumb"));
    }
    // The assembled name still goes through clean_file_name, because camera names and alarm fields
    // may hold forbidden characters.
    return clean_file_name(name);
}

// Each path ends with "/", because save appends the proposed file name directly.
QString AlarmViewer::default_save_folder()
{
    const QString home = QDir::homePath();
    if (QDir(home + QStringLiteral("/Downloads/")).exists())
        return home + QStringLiteral("/Downloads/");
    if (QDir(home + QStringLiteral("/Téléchargements/")).exists())
        return home + QStringLiteral("/Téléchargements/");
    return home + QStringLiteral("/");
}

void AlarmViewer::create_widgets()
{
    m_image_label = new QLabel;
    m_image_label->setBackgroundRole(QPalette::Base);
    // The Ignored policy together with scaled contents lets the pixmap stretch to whatever size
    // the label is given.
    m_image_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_image_label->setScaledContents(true);

    m_scroll_area = new QScrollArea;
    m_scroll_area->setBackgroundRole(QPalette::Dark);
    m_scroll_area->setWidget(m_image_label);
    // The label follows the size of the viewport instead of keeping the picture's own size.
    m_scroll_area->setWidgetResizable(true);
    setCentralWidget(m_scroll_area);

    create_actions();
    m_save_name.clear();
}

void AlarmViewer::create_actions()
{
    // The save icon lives in the front-end's resources, which a viewer opened without
    // the main window (a test, a tool) would otherwise lack.
    Q_INIT_RESOURCE(frontend);
    m_file_menu = menuBar()->addMenu(tr("&Fichier"));
    auto* save_action =
        new QAction(QIcon(QStringLiteral(":/imgs/save36.png")), QStringLiteral("Enregistrer"), this);
    save_action->setToolTip(QStringLiteral("Enregistrer l'alarme"));
    save_action->setCheckable(true);
    // save closes the viewer when it ends, unless the user cancels the dialog.
    connect(save_action, &QAction::triggered, this, &AlarmViewer::save);
    m_file_menu->addAction(save_action);

    // A viewer is a glance at one picture: Esc puts it away, as it does a dialog.
    auto* close_action = new QAction(this);
    close_action->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(close_action, &QAction::triggered, this, &QWidget::close);
    // Adding the action to the window itself makes Esc work although the action appears in no
    // menu.
    addAction(close_action);
}

bool AlarmViewer::show_image(const QImage& image, const QString& name)
{
    // A null picture shows a message and leaves the window empty with no file path. The caller
    // gets false.
    if (image.isNull()) {
        ZRUserPrompt::instance()->information(QGuiApplication::applicationDisplayName(),
                                              tr("Cannot load %1.").arg(QDir::toNativeSeparators(name)));
        setWindowFilePath(QString());
        m_image_label->clear();
        m_image_label->adjustSize();
        return false;
    }
    m_current_file = name;
    m_image_label->setPixmap(QPixmap::fromImage(image));
    m_scale_factor = 1.0;
    // adjustSize gives the label the pixmap's size, and the window is then placed at the top left
    // at that size.
    m_image_label->adjustSize();
    setGeometry(0, 0, m_image_label->width(), m_image_label->height());
    resize(m_image_label->size());
    // The title shows the proposed save name, not the path the picture came from.
    setWindowFilePath(m_save_name);

    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    logger.info(QStringLiteral("width ") + QString::number(m_image_label->width()) + QStringLiteral(" > ") +
                QString::number(available.width()));
    logger.info(QStringLiteral("height ") + QString::number(m_image_label->height()) + QStringLiteral(" > ") +
                QString::number(available.height()));
    // A picture wider or taller than the primary screen's available area opens at half size:
    // 3840x2160 on a 1920x1040 area gives a 1920x1080 window. With no primary screen the check is
    // skipped.
    if (screen &&
        (m_image_label->width() > available.width() || m_image_label->height() > available.height()))
        resize(qRound(m_image_label->width() * 0.5), qRound(m_image_label->height() * 0.5));
    return true;
}

void AlarmViewer::fitToWindow()
{
    // Puts the label back to following the viewport, as create_widgets first set it.
    m_scroll_area->setWidgetResizable(true);
    update();
}

void AlarmViewer::adjust_scroll_bar(QScrollBar* bar, double factor)
{
    // Keeps the point at the centre of the view fixed when the zoom changes by factor. For
    // example, value 100, page step 200 and factor 2 give 200 + 100 = 300; the result is truncated
    // by int().
    bar->setValue(int(factor * bar->value() + ((factor - 1) * bar->pageStep() / 2)));
}

bool AlarmViewer::write_to(const QString& path) const
{
    // Written beside the target and renamed over it only when complete, so that the
    // file the user agreed to replace is replaced, and never left half-written.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    // A viewer built from an image encodes it in the format its suffix names: "shot.png" gives
    // PNG, and a path with no suffix gives JPEG.
    if (m_source_file_path.isEmpty()) {
        const QByteArray suffix = QFileInfo(path).suffix().toLatin1();
        if (!m_image.save(&out, suffix.isEmpty() ? "jpg" : suffix.constData())) {
            out.cancelWriting();
            return false;
        }
    } else {
        QFile source(m_source_file_path);
        if (!source.open(QIODevice::ReadOnly)) {
            out.cancelWriting();
            return false;
        }
        while (!source.atEnd()) {
            // Reads at most 1 MiB (1048576 bytes) at a time.
            const QByteArray chunk = source.read(1 << 20);
            // An empty read while the file is not at its end means a read error, and it ends the
            // loop that would otherwise never finish. Each failure cancels the save file, so the
            // target is left as it was.
            if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
                out.cancelWriting();
                return false;
            }
        }
    }
    // The target is replaced only here. A failed commit returns false and leaves the target
    // untouched.
    return out.commit();
}

void AlarmViewer::save()
{
    logger.info(QStringLiteral("register name ") + m_save_name);
    // The dialog opens in the default folder with the proposed name already filled in.
    const QString chosen = ZRUserPrompt::instance()->save_file_name(
        tr("Enregistrer sous ..."), default_save_folder() + m_save_name, tr("jpg (*.jpg)"));
    // An empty choice means the user cancelled, and the viewer stays open.
    if (chosen.isEmpty())
        return;
    if (write_to(chosen))
        ZRUserPrompt::instance()->information(QStringLiteral("Information"),
                                              QStringLiteral("Fichier enregistré avec succés."));
    else
        ZRUserPrompt::instance()->warning(QStringLiteral("Attention"),
                                          QStringLiteral("Erreur lors de l'enregistrement du fichier"));
    // Because of WA_DeleteOnClose, closing deletes the viewer whether the write succeeded or
    // failed.
    close();
}
