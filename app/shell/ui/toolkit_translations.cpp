#include "shell/ui/toolkit_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace pnd {

namespace {

// The Chinese catalogue shipped with the toolkit still files the file
// dialog's type names ("Folder", "Drive", "File Folder") under the file
// dialog, where the toolkit looked them up before it moved them to the icon
// provider; without a second look the dialog's type column stays English.
class ToolkitTexts : public QTranslator {
 public:
  using QTranslator::QTranslator;

  QString translate(const char* context, const char* sourceText, const char* disambiguation,
                    int n) const override {
    QString text = QTranslator::translate(context, sourceText, disambiguation, n);
    if (text.isEmpty() && qstrcmp(context, "QAbstractFileIconProvider") == 0)
      text = QTranslator::translate("QFileDialog", sourceText, disambiguation, n);
    return text;
  }
};

}  // namespace

QTranslator* installToolkitTranslations(QCoreApplication& app) {
  auto* texts = new ToolkitTexts(&app);
  if (!texts->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete texts;
    return nullptr;
  }
  app.installTranslator(texts);
  return texts;
}

}  // namespace pnd
