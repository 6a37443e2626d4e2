#include "ui/program/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "ui/program/texts.h"

namespace zelvo {
namespace {

// The installed catalogue is a child of the application, found by this name.
constexpr char kTranslatorName[] = "QtTranslations";

}  // namespace

QString CurrentLanguageLocale() { return LocalText("Locale", "Language").trimmed(); }

bool UseQtTranslations(const QString& locale) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return false;
  if (auto* previous = application->findChild<QTranslator*>(QLatin1String(kTranslatorName),
                                                           Qt::FindDirectChildrenOnly)) {
    QCoreApplication::removeTranslator(previous);
    delete previous;
  }
  // Dates (the found files' times) in the language's way; the system's own
  // way when it speaks that language already (or none is named), so that a
  // country's conventions stay.
  const QLocale wanted(locale);
  QLocale::setDefault(locale.isEmpty() || QLocale::system().language() == wanted.language() ? QLocale::system()
                                                                                             : wanted);
  if (locale.isEmpty() || locale.startsWith(QLatin1String("en"))) return false;
  auto* translator = new QTranslator(application);
  translator->setObjectName(QLatin1String(kTranslatorName));
  if (!translator->load(QStringLiteral("qtbase_") + locale, QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return false;
  }
  return true;
}

}  // namespace zelvo
