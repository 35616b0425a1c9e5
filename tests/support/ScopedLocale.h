#pragma once

// Runs a test in a chosen locale: makes it Qt's default locale, which the program takes for
// the user's regional format, and restores the previous default when the scope ends.

#include <QLocale>
#include <QString>

class ScopedLocale {
public:
    explicit ScopedLocale(const char* name) : FOld(QLocale()) {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
    }
    ~ScopedLocale() { QLocale::setDefault(FOld); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    QLocale FOld;
};
