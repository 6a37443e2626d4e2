#include "ui/program/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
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
