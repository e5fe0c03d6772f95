#pragma once

// This machine's record of the privacy policy version the writer agreed to
// and of the adult confirmation. A record that cannot be read counts as not
// agreed; one that cannot be written still counts for this run.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

namespace pnd {

class PrivacyConsentStore {
 public:
  // The process-wide store: the loaded one, else a default one without a
  // file whose changes stay in memory.
  static PrivacyConsentStore& instance();
  // Creates the store, installs it and reads the file.
  static QCoro::Task<PrivacyConsentStore*> load(QString filePath);
  // Tests only.
  static void resetForTest();

  QString agreedPrivacyVersion() const { return agreed_.value(QStringLiteral("privacy")); }
  bool hasAgreedPrivacy(const QString& version) const;
  QCoro::Task<void> recordPrivacy(QString version);

 private:
  QString path_;
  QHash<QString, QString> agreed_;
  QHash<QString, QString> agreedAt_;
  QStringList order_;  // keys in the order they were first seen
};

class AgeConfirmationStore : public QObject {
  Q_OBJECT
 public:
  static AgeConfirmationStore& instance();
  static QCoro::Task<AgeConfirmationStore*> load(QString filePath);
  static void resetForTest();

  bool confirmed() const { return confirmed_; }
  QCoro::Task<void> save();

 Q_SIGNALS:
  void confirmedChanged();

 private:
  QString path_;
  bool confirmed_ = false;
};

// The current time in UTC as ISO-8601 with "Z".
QString utcNowIso();

}  // namespace pnd
