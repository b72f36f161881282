// A day's camera lists. The input is a list's plain text: enciphered, it is read as
// a day list and as a one-camera list; as it stands, as an old scrambled list and as
// a file that does not decipher. A table read from a current list must come back
// unchanged through the writer and the reader.

#include "fuzzfiles.h"
#include "zrfile.h"

#include <QFileInfo>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzzfiles::bytes_of(data, size);
    QDir(fuzzfiles::folder() + QStringLiteral("/day")).removeRecursively();

    const QString day_list = fuzzfiles::write_enciphered(QStringLiteral("day/index.zrnfo"), input);
    const QString one_camera = fuzzfiles::write_enciphered(QStringLiteral("day/7_camera.zrnfo"), input);
    const CameraNameHash read = ZRFile::check_and_parse_nfo_file(QFileInfo(day_list), {});
    ZRFile::check_and_parse_nfo_file(QFileInfo(one_camera), {});
    ZRFile::hash_cameras_list(fuzzfiles::folder() + QStringLiteral("/day"), {});

    const QString old = fuzzfiles::write_raw(QStringLiteral("day/100000/7_camera_old.zrnfo"), input);
    ZRFile::check_and_parse_nfo_file_old_format(QFileInfo(old), {});
    ZRFile::check_and_parse_nfo_file(QFileInfo(old), {});

    const QString written = fuzzfiles::folder() + QStringLiteral("/day/written_index.zrnfo");
    ZRFile::create_zrnfo_index_file(QFileInfo(written), read);
    if (ZRFile::check_and_parse_nfo_file(QFileInfo(written), {}) != read)
        std::abort(); // the writer and the reader disagree
    return 0;
}
