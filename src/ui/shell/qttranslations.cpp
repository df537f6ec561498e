/*
 * Installs Qt's own Chinese translation into the application unless English is active, and reports
 * true when nothing needs loading.
 */
#include "ui/shell/qttranslations.h"

#include "common/strings.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool InstallQtTranslations(QCoreApplication& app)
{
    if (ActiveLanguage() == kLanguageEnglish)
        return true;
    // Owned by the application; loaded once however often this is called.
    static const char* const kName = "qtbase_zh_CN";
    // A translator already carrying this object name means an earlier call installed it.
    if (app.findChild<QTranslator*>(kName))
        return true;
    auto* translator = new QTranslator(&app);
    translator->setObjectName(kName);
    if (!translator->load(kName, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
