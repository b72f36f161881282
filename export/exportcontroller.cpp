#include "exportcontroller.h"

#include "ff_export.h"
#include "rawexport.h"
#include "zrlogger.h"

namespace {

const ZRLogger& logger()
{
    static const ZRLogger log(QStringLiteral("ZRPlayer Export Controller"));
    return log;
}

} // namespace

ExportController::ExportController(QObject* parent) : QObject(parent)
{
    logger().info(QStringLiteral("construct"));
}

ff_export* ExportController::make_reencoding_export(const ExportRange& range, const QString& output_path,
                                                    const QString& encoder, bool overlay_enabled,
                                                    const QString& overlay_size, bool audio) const
{
    auto* job = new ff_export;
    job->set_file_list(range.files);
    job->set_start_time(range.begin);
    job->set_end_time(range.end);
    job->set_camera_hash(range.cameras);
    job->set_stream(range.stream);
    job->set_encoding(output_path, encoder, overlay_enabled, overlay_size);
    job->set_audio(audio && output_path.endsWith(QLatin1String(".mp4")));
    return job;
}

RawExport* ExportController::start_raw_export(const ExportRange& range, const QString& output_path)
{
    logger().info(QStringLiteral("raw exportation"));
    auto* job = new RawExport;
    job->setOutputFileInfo(QFileInfo(output_path));
    job->setFiles(range.files);
    connect(job, &RawExport::valueChanged, this, &ExportController::getvalueChanged);
    connect(job, &RawExport::endingsignal, this, &ExportController::getendingsignal);
    connect(job, &RawExport::error, this, &ExportController::error);
    connect(job, &QThread::finished, job, &QObject::deleteLater);
    job->start(QThread::InheritPriority);
    return job;
}

void ExportController::getvalueChanged(int value)
{
    emit valueChanged(value);
}

void ExportController::getendingsignal()
{
    emit endingsignal();
}
