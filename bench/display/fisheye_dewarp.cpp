// Time to resample one 1920x1080 fisheye frame into a 1920x1080 dewarped view, on one
// core, at a few pan, tilt and field-of-view settings; the geometry is recomputed with
// each setting as a drag would. Prints the mean and the 95th percentile per frame and
// the machine's load when it ran.
//
//   fisheye_dewarp --help   (its usage)

#include "benchfigures.h"
#include "fisheyedewarp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cstdint>
#include <vector>

const char kUsage[] = "usage: fisheye_dewarp\n"
                      "  Time to resample one 1920x1080 fisheye frame into a 1920x1080 dewarped view on one\n"
                      "  core at a few pan, tilt and field-of-view settings: mean and 95th percentile.\n";

int main(int argc, char** argv)
{
    if (zrbench::help_asked(argc, argv, kUsage))
        return 0;
    QCoreApplication app(argc, argv);
    const int w = 1920, h = 1080, frames = 200;
    std::vector<uint8_t> picture(size_t(w) * h * 4);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = uint8_t((i * 7) & 0xFF);

    FisheyeDewarp dewarp;
    dewarp.setup(w, h);
    QTextStream out(stdout);
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly))
        out << "load average: " << QString::fromLatin1(load.readAll()).section(QLatin1Char(' '), 0, 2)
            << "\n";
    struct Setting
    {
        float pan, tilt, fov;
    };
    for (const Setting s : {Setting{90, 0.1f, 70}, Setting{300, 50, 40}, Setting{10, 90, 90}}) {
        std::vector<double> times;
        QElapsedTimer timer;
        for (int i = 0; i < frames; ++i) {
            // A slow drag: the geometry changes with every frame.
            dewarp.pan = fisheye::normalise_pan(s.pan + float(i) * 0.1f);
            dewarp.tilt = s.tilt;
            dewarp.fov = s.fov;
            timer.start();
            dewarp.update_geometry();
            dewarp.unwrap(picture.data(), w * 4, w, h);
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::sort(times.begin(), times.end());
        double sum = 0;
        for (double t : times)
            sum += t;
        out << QStringLiteral("pan %1 tilt %2 fov %3: mean %4 ms, p95 %5 ms per 1080p frame\n")
                   .arg(s.pan)
                   .arg(s.tilt)
                   .arg(s.fov)
                   .arg(sum / frames, 0, 'f', 2)
                   .arg(times[size_t(frames * 95 / 100)], 0, 'f', 2);
    }
    return 0;
}
