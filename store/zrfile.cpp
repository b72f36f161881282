/*
 * Reads and writes the side files of a recording folder: camera lists that map camera numbers to
 * names, in an enciphered JSON form and an older scrambled text form, and tag files. Current-form
 * lists are deciphered through Encrypt and passed to merge_camera_list. That function adds a
 * camera only when its number is not yet in the table, so the order in which files are read
 * decides which name is kept. Old-form lines go through decode_old_format_line and are then split
 * on "|" into "key=value" fields. add_hour_directory_lists and hash_cameras_list choose which
 * files and which form to read, and create/update write the day list back enciphered.
 */
#include "zrfile.h"

#include "encrypt.h"
#include "zrlogger.h"
#include "zrtag.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

const ZRLogger logger(QStringLiteral("ZRFile"));

const QString kStandardOrder =
    QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");

// A file that deciphers to nothing gives an empty object. Text that is not a JSON object also
// gives an empty object, because the null document that QJsonDocument::fromJson returns has an
// empty object(). Either way the caller's table stays as it was.
QJsonObject decrypt_json_object(const QFileInfo& file)
{
    const QByteArray plain = Encrypt().decrypt_file(QFile::encodeName(file.absoluteFilePath()).constData());
    if (plain.isEmpty())
        return QJsonObject();
    return QJsonDocument::fromJson(plain).object();
}

// The same without a word when the file cannot be deciphered (*deciphered then false):
// an hour directory also holds camera lists of the old plain text form.
QJsonObject decrypt_json_object_quietly(const QFileInfo& file, bool* deciphered)
{
    // The callback copies the deciphered text out and accepts it. A negative size counts as not
    // deciphered. A size of zero counts as deciphered but still returns an empty object.
    QByteArray plain;
    const qsizetype size = Encrypt().decrypt_file_judged(
        QFile::encodeName(file.absoluteFilePath()).constData(),
        [&plain](QByteArrayView text) {
            plain = text.toByteArray();
            return true;
        },
        true);
    *deciphered = size >= 0;
    if (size <= 0)
        return QJsonObject();
    return QJsonDocument::fromJson(plain).object();
}

// Removes every occurrence of `field` from `piece` when it holds one.
bool take_field(QString& piece, const QString& field)
{
    // The caller keeps testing the same shortened piece against later keys. For example, "id=7"
    // becomes "7".
    if (!piece.contains(field))
        return false;
    piece.remove(field);
    return true;
}

} // namespace

const QRegularExpression& ZRFile::export_folder_pattern()
{
    // A function-local static, so the expression is built once on first use. Both
    // "zrcore_1a2b-3c4d-5e6f-7a8b" and its upper-case form match.
    static const QRegularExpression pattern(
        QStringLiteral("^zrcore_[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression& ZRFile::day_directory_pattern()
{
    // Checks only the four-two-two digit shape, not whether the day exists. isDayName in the index
    // controller rejects impossible days through QDate.
    static const QRegularExpression pattern(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    return pattern;
}

const QRegularExpression& ZRFile::hour_directory_pattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\d{6}"));
    return pattern;
}

// A missing or undecipherable file gives an empty object, and merge_camera_list then returns the
// table unchanged.
CameraNameHash ZRFile::check_and_parse_nfo_file(const QFileInfo& file, CameraNameHash table)
{
    return merge_camera_list(file, decrypt_json_object(file), std::move(table));
}

CameraNameHash ZRFile::merge_camera_list(const QFileInfo& file, const QJsonObject& root, CameraNameHash table)
{
    // A per-camera list is named after its camera ("7_cam.zrnfo"); a day list is not.
    const QString file_name = file.fileName();
    // For "7_cam.zrnfo" this is "7". Any name containing "index" leaves it empty, so the number
    // check below is skipped for day lists.
    QString name_camera;
    if (!file_name.contains(QLatin1String("index")) && file_name.contains(QLatin1Char('_')))
        name_camera = file_name.split(QLatin1Char('_')).first();

    if (root.isEmpty())
        return table;

    const QJsonValue cameras = root.value(QLatin1String("cameras"));
    // List shape: each element names one camera. An element without cam_id reads as camera 0; only
    // -1 or an empty name is skipped. The table is returned here, so top-level cam_id and cam_name
    // are ignored once a non-empty list is present.
    if (cameras.isArray() && !cameras.toArray().isEmpty()) {
        const QJsonArray list = cameras.toArray();
        for (const QJsonValue& element : list) {
            const QJsonObject camera = element.toObject();
            const int number = camera.value(QLatin1String("cam_id")).toInt(0);
            const QString name = camera.value(QLatin1String("cam_name")).toString();
            if (number == -1 || name.isEmpty())
                continue;
            if (!table.contains(number))
                table.insert(number, name);
        }
        return table;
    }

    // Single-camera shape, as found in a per-camera list.
    int number = root.value(QLatin1String("cam_id")).toInt(0);
    QString name = root.value(QLatin1String("cam_name")).toString();
    if (number == -1 || name.isEmpty())
        return table;
    // The file name overrides the content. "7_cam.zrnfo" holding cam_id 3 is stored as camera 7
    // with the name "CAMERA 7".
    if (!name_camera.isEmpty() && name_camera.toInt() != number) {
        logger.warn(
            QStringLiteral("check and parse nfo file :: different camid in nfo. Set NFO filename camid"));
        number = name_camera.toInt();
        name = QStringLiteral("CAMERA ") + name_camera;
    }
    if (!table.contains(number))
        table.insert(number, name);
    return table;
}

QString ZRFile::decode_old_format_line(const QString& line)
{
    // Fetches the alphabet on every call. The old-format readers fetch it once per file and use
    // the two-argument form instead.
    return decode_old_format_line(line, Encrypt::scramble_alphabet());
}

QString ZRFile::decode_old_format_line(const QString& line, const QString& alphabet)
{
    // For "a_XYZ_b" the payload is "XYZ". A line without "_" has an empty payload and decodes to
    // an empty string.
    const QStringList pieces = line.split(QLatin1Char('_'));
    const QString payload = pieces.size() > 1 ? pieces.at(1) : QString();

    QString substituted;
    substituted.reserve(payload.size());
    // A character at position p of the alphabet becomes the p-th letter of the standard Base64
    // order. With an empty alphabet every character is kept as it is.
    for (const QChar c : payload) {
        const int position = alphabet.indexOf(c);
        // Base64's "+", "/" and "=" are not among the 62 letters: the writer leaves
        // them as they are, and dropping them here would corrupt the decoded text.
        substituted.append(position >= 0 ? kStandardOrder.at(position) : c);
    }
    // Reversal comes after substitution and before decoding, so that the decoded bytes come out in
    // order.
    std::reverse(substituted.begin(), substituted.end());
    return QString::fromUtf8(QByteArray::fromBase64(substituted.toLatin1()));
}

QStringList ZRFile::read_text_lines(const QString& path, bool* opened)
{
    // *opened is set on every path, so callers can tell a missing or unreadable file from an empty
    // one.
    QFile file(path);
    *opened = file.open(QIODevice::ReadOnly);
    if (!*opened)
        return QStringList();
    // Handles both line-ending styles: "a\r\nb\n" splits to "a", "b" and "" and ends as "a", "b".
    // An empty file gives no lines, while interior blank lines are kept.
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    // The text after the last line ending is a line only when it holds something.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

CameraNameHash ZRFile::check_and_parse_nfo_file_old_format(const QFileInfo& file, CameraNameHash table)
{
    // A missing file adds nothing and skips the open attempt.
    if (!QFileInfo::exists(file.absoluteFilePath()))
        return table;
    bool opened = false;
    const QStringList lines = read_text_lines(file.absoluteFilePath(), &opened);
    // The alphabet is only looked up when there is a line to decode.
    const QString alphabet = lines.isEmpty() ? QString() : Encrypt::scramble_alphabet();
    for (const QString& line : lines) {
        QString number_text;
        QString name_text;
        const QStringList fields = decode_old_format_line(line, alphabet).split(QLatin1Char('|'));
        // Each field is copied so that take_field can strip its key in place.
        for (QString piece : fields) {
            if (take_field(piece, QStringLiteral("id=")))
                number_text = piece;
            if (take_field(piece, QStringLiteral("name=")))
                name_text = piece;
        }
        // A line needs both an id and a name. A non-numeric id reads as camera 0.
        if (number_text.isEmpty() || name_text.isEmpty())
            continue;
        const int number = number_text.toInt();
        if (!table.contains(number))
            table.insert(number, name_text);
    }
    return table;
}

void ZRFile::create_zrnfo_index_file(const QFileInfo& target, const CameraNameHash& table)
{
    QJsonArray cameras;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        logger.info(QStringLiteral("create zrnfo index file :: camera  ") + QString::number(it.key()) +
                    QStringLiteral(" - ") + it.value());
        QJsonObject camera;
        camera.insert(QLatin1String("cam_id"), it.key());
        camera.insert(QLatin1String("cam_name"), it.value());
        cameras.append(camera);
    }
    QJsonObject root;
    root.insert(QLatin1String("cameras"), cameras);
    const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Compact);

    const QString path = target.absoluteFilePath();
    logger.info(QStringLiteral("create zrnfo index file :: path    ") + path);
    logger.info(QStringLiteral("create zrnfo index file :: value  ") + QString::fromUtf8(text));
    Encrypt().encrypt_to_file(text, QFile::encodeName(path).constData());
}

bool ZRFile::update_zrnfo_index_file(const QFileInfo& target, const CameraNameHash& table)
{
    // On read-only media the attempt could only fail, at every reading of the day.
    if (!QFileInfo(target.absolutePath()).isWritable())
        return false;
    // Re-reads the day list and compares. A missing or unreadable list reads as empty, so any
    // non-empty table is then written, while an empty table over a missing list writes nothing.
    if (check_and_parse_nfo_file(target, CameraNameHash()) == table)
        return false;
    create_zrnfo_index_file(target, table);
    return true;
}

CameraNameHash ZRFile::add_hour_directory_lists(const QFileInfoList& nfos, CameraNameHash table)
{
    // Hour lists are merged among themselves first, with the first file winning. Their cameras
    // then reach `table` only for numbers it lacks, so hour lists never rename a camera the day
    // lists already named.
    CameraNameHash hours;
    QFileInfoList undeciphered;
    for (const QFileInfo& f : nfos) {
        bool deciphered = false;
        const QJsonObject root = decrypt_json_object_quietly(f, &deciphered);
        if (!deciphered)
            undeciphered.append(f);
        hours = merge_camera_list(f, root, hours);
    }
    // The old form is tried only when no list in the current form named any camera.
    if (hours.isEmpty()) {
        for (const QFileInfo& f : nfos)
            hours = check_and_parse_nfo_file_old_format(f, hours);
    }
    // A list in neither form is a fault; one in the old form is none.
    for (const QFileInfo& f : std::as_const(undeciphered)) {
        // Each undeciphered list is read again on its own in the old form, only to decide whether
        // it deserves an error line.
        if (check_and_parse_nfo_file_old_format(f, CameraNameHash()).isEmpty())
            logger.error(QStringLiteral("add hour directory lists :: unreadable camera list :: ") +
                         f.absoluteFilePath());
    }
    for (auto it = hours.cbegin(); it != hours.cend(); ++it) {
        if (!table.contains(it.key()))
            table.insert(it.key(), it.value());
    }
    return table;
}

CameraNameHash ZRFile::hash_cameras_list(const QString& directory, CameraNameHash table)
{
    // QDir with an empty path means the current directory, so an empty argument would otherwise
    // read lists from there.
    if (directory.isEmpty()) {
        logger.error(QStringLiteral("hash cameras list :: root directory is empty"));
        return table;
    }
    // Sorted by name so that "first file wins" gives the same answer on every run.
    const QFileInfoList entries =
        QDir(directory).entryInfoList({QStringLiteral("*.zrnfo")}, QDir::Files, QDir::Name);
    auto merge = [&table](const QFileInfo& entry) {
        logger.info(QStringLiteral("hash cameras list :: zrnfo filename :: ") + entry.absoluteFilePath());
        table = check_and_parse_nfo_file(entry, table);
    };
    // Day lists (name containing "index") are read first, so their names win over per-camera
    // lists.
    for (const QFileInfo& entry : entries) {
        if (entry.fileName().contains(QLatin1String("index")))
            merge(entry);
    }
    // The fallback also re-reads the index lists, which add nothing because they already named no
    // camera.
    if (table.isEmpty()) {
        for (const QFileInfo& entry : entries)
            merge(entry);
    }
    return table;
}

QString ZRFile::read_decrypted_file(const QFileInfo& file)
{
    const QByteArray plain = Encrypt().decrypt_file(QFile::encodeName(file.absoluteFilePath()).constData());
    if (plain.isEmpty())
        return QString();
    return QString::fromUtf8(plain);
}

ZRTag* ZRFile::check_and_parse_tag_file(const QFileInfo& file)
{
    // Reads the same way as read_decrypted_file but parses the text as JSON; unreadable or empty
    // files give no record.
    const QByteArray plain = Encrypt().decrypt_file(QFile::encodeName(file.absoluteFilePath()).constData());
    if (plain.isEmpty())
        return nullptr;
    const QJsonObject root = QJsonDocument::fromJson(plain).object();
    const QJsonValue tags = root.value(QLatin1String("tags"));
    // An absent or empty "tags" array falls through and the object is read as a single tag.
    if (tags.isArray() && !tags.toArray().isEmpty())
        return nullptr;

    auto text = [&root](const char* key) { return root.value(QLatin1String(key)).toString(); };
    auto* tag = new ZRTag;
    // A missing or non-numeric tag_cam_id becomes "-1"; every other missing key becomes an empty
    // string.
    tag->set_tag_cam_id(QString::number(root.value(QLatin1String("tag_cam_id")).toInt(-1)));
    tag->set_tag_created_at(text("tag_created_at"));
    tag->set_tag_datetime(text("tag_datetime"));
    tag->set_tag_description(text("tag_description"));
    tag->set_file_encoded_at(text("file_encoded_at"));
    tag->set_tag_id(text("tag_id"));
    tag->set_tag_name(text("tag_name"));
    tag->set_tag_user_id(text("tag_user_id"));
    return tag;
}

ZRTag* ZRFile::check_and_parse_tag_file_old_format(const QFileInfo& file)
{
    const QString path = file.absoluteFilePath();
    logger.info(QStringLiteral("check_and_parse_tag_file_old_format ") + path);
    auto* tag = new ZRTag;
    // A missing file still yields a record, which the caller owns and must free.
    if (!QFileInfo::exists(path)) {
        logger.error(QStringLiteral("check_and_parse_tag_file_old_format ") + path +
                     QStringLiteral(" do not exist."));
        return tag;
    }
    bool opened = false;
    const QStringList lines = read_text_lines(path, &opened);
    const QString alphabet = lines.isEmpty() ? QString() : Encrypt::scramble_alphabet();
    for (const QString& line : lines) {
        logger.info(QStringLiteral("check_and_parse_tag_file_old_format :: line      ") + line);
        const QString decoded = decode_old_format_line(line, alphabet);
        logger.info(QStringLiteral("check_and_parse_tag_file_old_format :: decoded_line   ") + decoded);
        const QStringList fields = decoded.split(QLatin1Char('|'));
        for (QString piece : fields) {
            // "cam_id=" and "user_id=" both contain "id=": they are tested first.
            if (take_field(piece, QStringLiteral("cam_id=")))
                tag->set_tag_cam_id(piece);
            else if (take_field(piece, QStringLiteral("user_id=")))
                tag->set_tag_user_id(piece);
            else if (take_field(piece, QStringLiteral("id=")))
                tag->set_tag_id(piece);
            // These tests are independent ifs and run on the piece as it stands after any key
            // removed above.
            if (take_field(piece, QStringLiteral("datetime=")))
                tag->set_tag_datetime(piece);
            if (take_field(piece, QStringLiteral("name=")))
                tag->set_tag_name(piece);
            if (take_field(piece, QStringLiteral("created_at=")))
                tag->set_tag_created_at(piece);
            if (take_field(piece, QStringLiteral("description=")))
                tag->set_tag_description(piece);
            if (take_field(piece, QStringLiteral("encoded_at=")))
                tag->set_file_encoded_at(piece);
        }
    }
    return tag;
}
