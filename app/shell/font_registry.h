#pragma once

// Fonts registered with the toolkit for the rest of the process. Qt cannot
// register a family under a name of our choosing: a font file declares its
// own family ("Klee One"), so the registry keeps a map from our family keys
// ("PndFont-kleeone") to the families the files declare, and screens ask it
// for the name to give QFont.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace pnd {

class FontRegistry : public QObject {
  Q_OBJECT
 public:
  static FontRegistry& instance();

  // Reads the whole file off the UI thread and hands its bytes to the font
  // loader under `family`. False for a missing or unreadable file or bytes
  // that are no font; never throws.
  QCoro::Task<bool> registerFontFile(QString family, QString path);
  // Same, for bytes already in memory (the loader copies them).
  bool registerFontData(const QString& family, const QByteArray& data);

  // The family the registered file declares, the name itself for a family
  // we never registered (built-in and system families), none for none.
  QString resolveFamily(const QString& family) const;
  std::optional<QString> resolveFamily(const std::optional<QString>& family) const;
  bool isRegistered(const QString& family) const { return declared_.contains(family); }

 Q_SIGNALS:
  // A family became usable (screens showing it rebuild).
  void registered(const QString& family);

 private:
  FontRegistry() = default;
  QHash<QString, QString> declared_;
  QHash<QString, int> ids_;
};

QCoro::Task<bool> registerFontFile(QString family, QString path);

// Start-up: registers every imported font whose file exists, in map order;
// missing files are skipped silently and their entries stay.
QCoro::Task<void> registerImportedFonts(QList<QPair<QString, QString>> familiesAndPaths);
// The same over AppearanceSettings::importedFontsView().
QCoro::Task<void> registerImportedFonts(const QMap<QString, QString>& importedFonts);

}  // namespace pnd
