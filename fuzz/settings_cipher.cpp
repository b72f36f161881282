// Enciphered values as the favourites store reads them: the raw ciphertext, its
// Base64 text form, and the bounded inflation behind the compressed flag.

#include "settingspasswordcipher.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // The same key as the reference inputs kept in regressions/settings_cipher.
    SettingsPasswordCipher cipher(0x0123456789ABCDEFull);
    const QByteArray plain = cipher.decrypt(bytes);
    if (plain.size() > SettingsPasswordCipher::kMaxPlainSize)
        __builtin_trap();
    cipher.decryptText(QString::fromLatin1(bytes));
    bounded_uncompress(bytes, 1 << 16);
    return 0;
}
