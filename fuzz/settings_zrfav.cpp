// A ".zrfav" favourites file chosen by the user, imported into a store of its own
// and read back through the favourite, group and set readers.

#include "http_singleton.h"
#include "settings.h"
#include "settingsimportexport.h"
#include "zruserprompt.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

class FilePrompt : public ZRUserPrompt
{
public:
    QString path;
    QString open_file_name(const QString&, const QString&, const QString&) override { return path; }
    void warning(const QString&, const QString&) override {}
};

QTemporaryDir* g_dir = nullptr;
FilePrompt* g_prompt = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dir = new QTemporaryDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, g_dir->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, g_dir->path());
    // The portable store: no event loop is needed for the deferred legacy import.
    Http_singleton::instance()->set_portable(true);
    Http_singleton::instance()->set_base_directory(g_dir->path() + QLatin1Char('/'));
    g_prompt = new FilePrompt;
    g_prompt->path = g_dir->filePath(QStringLiteral("input.zrfav"));
    ZRUserPrompt::set_instance(g_prompt);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        QFile file(g_prompt->path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    import_settings();
    const Settings registry{QStringLiteral("Défaut")};
    for (const QString& name : registry.get_global_favorites_groupnames()) {
        Settings set{name};
        for (const QString& key : set.get_favoris_list()) {
            set.get_favoris(key);
            set.set_patch_favoris_encrypt_url(key);
        }
        set.get_favoris_group_names();
        set.get_favoris_list_for_group(QStringLiteral("0"));
    }
    std::unique_ptr<QSettings> store = Settings::open_store();
    store->clear();
    store->sync();
    return 0;
}
