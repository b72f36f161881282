#pragma once

// The desktop shell's opener: a file or an address handed to the program the
// desktop associates with it. Everything that opens something outside the program
// goes through this one object, so that a test can stand in and see the request.

class QUrl;

class ZRDesktop
{
public:
    virtual ~ZRDesktop() = default;

    // False when the desktop refused the request.
    virtual bool open_url(const QUrl& url);

    // The opener in use; the desktop's own unless a replacement was installed.
    static ZRDesktop* instance();
    // Installs a replacement (not owned), or the desktop's own again with null.
    static void set_instance(ZRDesktop* desktop);
};
