/*
 * Keeps two small records, the agreed privacy version and the adult confirmation, each in a
 * process-wide store backed by a JSON file. Load replaces the store in its slot and reads the
 * file; instance hands out that store, or creates one without a path. Recording changes memory
 * first and the file afterwards, so a failed write is logged and the answer still holds for this
 * run. Load should come before other uses, since references taken earlier point to the replaced
 * store.
 */
#include "account/consent_stores.h"

#include "core/atomic_write.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"

#include <QDateTime>
#include <QFile>
#include <memory>

namespace pnd {

namespace {
// A static inside a function is built on first use, so it does not depend on the initialisation
// order of other source files.
std::unique_ptr<PrivacyConsentStore>& privacySlot() {
  static std::unique_ptr<PrivacyConsentStore> s;
  return s;
}
std::unique_ptr<AgeConfirmationStore>& ageSlot() {
  static std::unique_ptr<AgeConfirmationStore> s;
  return s;
}
const QString kPrivacyTag = QStringLiteral("[privacy-consent] ");
const QString kAgeTag = QStringLiteral("[age-confirmation] ");

// Reads a whole file as a JSON value; throws with the reason.
Json readJsonFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(f.errorString().toStdString());
  QString error;
  auto parsed = parseJson(f.readAll(), &error);
  // Parse errors become exceptions like open errors, so one catch in each load handles both.
  if (!parsed) throw std::runtime_error(error.toStdString());
  return *parsed;
}
}  // namespace

QString utcNowIso() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

PrivacyConsentStore& PrivacyConsentStore::instance() {
  if (!privacySlot()) privacySlot() = std::make_unique<PrivacyConsentStore>();
  return *privacySlot();
}

void PrivacyConsentStore::resetForTest() { privacySlot().reset(); }

// The store is installed before the file is read, so a read failure still leaves a usable, empty
// store that knows its path.
QCoro::Task<PrivacyConsentStore*> PrivacyConsentStore::load(QString filePath) {
  privacySlot() = std::make_unique<PrivacyConsentStore>();
  PrivacyConsentStore* s = privacySlot().get();
  s->path_ = filePath;
  try {
    if (QFile::exists(filePath)) {
      const Json o = readJsonFile(filePath);
      if (o.is_object()) {
        // Entries are judged singly: a value that is blank or not a string is skipped and the rest
        // are kept. The key joins order_ once, even when it occurs in both maps.
        auto take = [&](const char* key, QHash<QString, QString>& into) {
          const auto it = o.find(key);
          if (it == o.end() || !it->is_object()) return;
          for (auto e = it->begin(); e != it->end(); ++e) {
            if (!e.value().is_string()) continue;
            const QString v = trimmed(fromStd(e.value().get<std::string>()));
            if (v.isEmpty()) continue;
            const QString k = fromStd(e.key());
            into.insert(k, v);
            if (!s->order_.contains(k)) s->order_.append(k);
          }
        };
        take("agreed", s->agreed_);
        take("agreedAt", s->agreedAt_);
      }
    }
  } catch (const std::exception& e) {
    logLine(kPrivacyTag, QStringLiteral("本地留痕读不出来，当作没同意过："), QString::fromUtf8(e.what()));
  }
  co_return s;
}

// Versions must match exactly, so agreeing to "1.0" does not cover "1.0.0"; an empty version never
// counts as agreed, even when nothing is recorded.
bool PrivacyConsentStore::hasAgreedPrivacy(const QString& version) const {
  return !version.isEmpty() && agreedPrivacyVersion() == version;
}

QCoro::Task<void> PrivacyConsentStore::recordPrivacy(QString version) {
  const QString v = trimmed(version);
  if (v.isEmpty()) co_return;
  const QString key = QStringLiteral("privacy");
  agreed_.insert(key, v);
  agreedAt_.insert(key, utcNowIso());
  if (!order_.contains(key)) order_.append(key);
  if (path_.isEmpty()) co_return;
  // The file is rewritten whole from memory, so keys other than "privacy" that load found are
  // written back too.
  Json o = Json::object();
  o["schemaVersion"] = 1;
  Json agreed = Json::object(), at = Json::object();
  for (const QString& k : order_) {
    if (agreed_.contains(k)) agreed[toStd(k)] = toStd(agreed_.value(k));
    if (agreedAt_.contains(k)) at[toStd(k)] = toStd(agreedAt_.value(k));
  }
  o["agreed"] = agreed;
  o["agreedAt"] = at;
  if (const auto failure = writeFileDurably(path_, dumpJson(o)))
    logLine(kPrivacyTag, QStringLiteral("写入失败（本次会话内仍然算同意）："), failure->text());
}

AgeConfirmationStore& AgeConfirmationStore::instance() {
  if (!ageSlot()) ageSlot() = std::make_unique<AgeConfirmationStore>();
  return *ageSlot();
}

void AgeConfirmationStore::resetForTest() { ageSlot().reset(); }

// Replacing the store destroys the former QObject and its signal connections, so connect to
// confirmedChanged after this call. A confirmation read from the file emits no signal.
QCoro::Task<AgeConfirmationStore*> AgeConfirmationStore::load(QString filePath) {
  ageSlot() = std::make_unique<AgeConfirmationStore>();
  AgeConfirmationStore* s = ageSlot().get();
  s->path_ = filePath;
  try {
    if (QFile::exists(filePath)) {
      const Json o = readJsonFile(filePath);
      if (o.is_object()) {
        const auto it = o.find("adultConfirmed");
        // Only a JSON true counts; 1 or "true" is read as not confirmed.
        s->confirmed_ = it != o.end() && it->is_boolean() && it->get<bool>();
      }
    }
  } catch (const std::exception& e) {
    logLine(kAgeTag, QStringLiteral("本地记录读不出来，当作还没勾过："), QString::fromUtf8(e.what()));
  }
  co_return s;
}

// The first call does the work; later ones return without a signal or a write.
QCoro::Task<void> AgeConfirmationStore::save() {
  if (confirmed_) co_return;
  // Set before the signal, so a slot that asks confirmed() already sees true.
  confirmed_ = true;
  Q_EMIT confirmedChanged();
  if (path_.isEmpty()) co_return;
  Json o = Json::object();
  o["adultConfirmed"] = true;
  o["confirmedAt"] = toStd(utcNowIso());
  o["schemaVersion"] = 1;
  if (const auto failure = writeFileDurably(path_, dumpJson(o)))
    logLine(kAgeTag, QStringLiteral("写入失败（本次会话内仍然放行）："), failure->text());
}

}  // namespace pnd
