// Tag files. The input is a tag's plain text: enciphered, it goes through the reader
// of the current form; as it stands, through the reader of the old scrambled form
// and the current reader (a file that does not decipher).

#include "fuzzfiles.h"
#include "zrfile.h"
#include "zrtag.h"

#include <QFileInfo>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzzfiles::bytes_of(data, size);
    const QString current = fuzzfiles::write_enciphered(QStringLiteral("7_20240101_100000_1.zrtag"), input);
    delete ZRFile::check_and_parse_tag_file(QFileInfo(current));

    const QString old = fuzzfiles::write_raw(QStringLiteral("7_20240101_100000_old.zrtag"), input);
    delete ZRFile::check_and_parse_tag_file_old_format(QFileInfo(old));
    delete ZRFile::check_and_parse_tag_file(QFileInfo(old));
    return 0;
}
