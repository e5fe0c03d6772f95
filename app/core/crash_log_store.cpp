/*
 * Writes crash reports as private text files, lists them and bundles recent ones into an export.
 * recordCrash turns an exception into type and message, asks the registered provider for the AI
 * state and passes it all to the store of the current logs folder. CrashLogStore::write then
 * redacts and shortens the texts, drops repeats by fingerprint, creates the file and prunes old
 * ones. The header lines it writes are read back by listEntries and isDuplicate, so their labels
 * must match on both sides. One mutex guards the folder and provider slots. Failures end quietly,
 * because reporting a crash must not raise another error.
 */
#include "core/crash_log_store.h"

#include "core/atomic_write.h"
#include "core/redaction.h"
#include "core/text.h"
#include "core/version.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <utility>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QSysInfo>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <any>
#include <filesystem>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <typeinfo>
#include <unistd.h>
#include <variant>

namespace pnd {
namespace {

// Lengths in UTF-16 units of the text kept; the truncation marker comes on top.
constexpr int kTypeCap = 200;
constexpr int kMessageCap = 2000;
constexpr int kContextCap = 400;
constexpr int kStackCap = 20000;
constexpr int kFingerprintCap = 200;

// A static inside a function is built on first use, so code that runs during static initialization
// can already reach it.
QMutex& storeMutex() {
  static QMutex m;  // recursive use is not needed: nothing in here records
  return m;
}

QString& setFolderSlot() {
  static QString folder;
  return folder;
}
std::function<AiCallState()>& aiStateSlot() {
  static std::function<AiCallState()> p;
  return p;
}

// Group 1 is the time stamp without the number that nextFreeName may add. Listing and pruning go
// by this pattern, so other files in the folder, exports included, are left out.
const QRegularExpression& crashLogNamePattern() {
  static const QRegularExpression re(QStringLiteral("^crash-(\\d{8}-\\d{6})(?:-\\d+)?\\.log$"));
  return re;
}
const QRegularExpression& crashExportNamePattern() {
  static const QRegularExpression re(QStringLiteral("^crash-export-\\d{8}-\\d{6}(?:-\\d+)?\\.txt$"));
  return re;
}

// A fixed offset of 8 × 3600 = 28800 seconds, so the text does not depend on the machine's time
// zone.
QDateTime beijing(qint64 utcMs) {
  return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::OffsetFromUTC, 8 * 3600);
}

// A private folder of ours: made with mode 0700 when missing, refused when it
// is a link or belongs to someone else.
bool ensurePrivateFolder(const QString& path) {
  // The result of mkpath() is not needed: the lstat(2) below decides by what is really there.
  QDir().mkpath(path);
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  // Mask 077 picks the group and other bits: 0755 leaves 055 and is tightened, 0700 leaves 0 and
  // is not touched.
  if ((st.st_mode & 077) != 0) ::chmod(QFile::encodeName(path).constData(), 0700);
  return true;
}

QString fallbackLogsFolder() {
  QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
  // A relative XDG_CACHE_HOME is ignored, since it would depend on the working directory.
  if (cache.isEmpty() || !QDir::isAbsolutePath(cache)) {
    const QString home = qEnvironmentVariable("HOME");
    // With no HOME either, the user id in the name keeps users apart in the shared temporary
    // folder.
    cache = home.isEmpty() ? QString(QDir::tempPath() + QStringLiteral("/pendraleth-") + QString::number(::geteuid()))
                           : QString(home + QStringLiteral("/.cache"));
  }
  return QDir::cleanPath(cache + QStringLiteral("/Pendraleth/logs"));
}

// Written once, never replacing anything and never through a link.
bool writeNewFile(const QString& path, const QByteArray& bytes) {
  // Borrows the journal append for a whole file: O_EXCL makes it a new file, and the write comes
  // flushed and with a final line feed.
  AppendOptions once;
  once.refuseLink = true;
  once.newFileOnly = true;
  once.mode = 0600;
  // The callers run ensurePrivateFolder first; a folder made by the append would not have passed
  // its checks.
  once.createFolder = false;
  // The append returns a failure or nothing, so the negation gives true for success.
  return !appendLineDurably(path, bytes, once);
}

// Oldest first, so pruning removes from the front. Equal or unreadable times fall back to the
// name, which carries the time stamp.
bool lessByModifiedThenName(const QFileInfo& a, const QFileInfo& b) {
  const QDateTime ta = a.lastModified(), tb = b.lastModified();
  if (ta.isValid() && tb.isValid() && ta != tb) return ta < tb;
  return a.fileName() < b.fileName();
}

QString sourceLabel(const QString& source) {
  if (source == QStringLiteral("zone")) return QStringLiteral("未捕获的异步异常（事件循环入口）");
  if (source == QStringLiteral("qt")) return QStringLiteral("Qt 框架异常（事件分发 / qFatal）");
  if (source == QStringLiteral("platform")) return QStringLiteral("平台异常（std::terminate / 致命信号）");
  // A source without a label of its own is written as it came.
  return source;
}

QString aiLine(AiCallState s) {
  switch (s) {
    case AiCallState::running: return QStringLiteral("是（正在流式生成 / AI 调用）");
    case AiCallState::idle: return QStringLiteral("否");
    // Leaves the switch for the shared answer below, which also covers a value outside the
    // enumeration.
    case AiCallState::unknown: break;
  }
  return QStringLiteral("未知");
}

QString processArchitecture() {
  const QString os = QSysInfo::kernelType().toLower();
  const QString cpu = QSysInfo::currentCpuArchitecture().toLower();
  if (os.isEmpty() || cpu.isEmpty()) return QStringLiteral("未知");
  // Gives for example "linux_x86_64".
  return os + u'_' + cpu;
}

QString readSignature(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QString text = QString::fromUtf8(f.readAll());
  // MultilineOption lets ^ and $ match at each line, and the first match is taken. No match gives
  // an empty string, as does a file that cannot be opened.
  static const QRegularExpression re(QStringLiteral("^签名: (.*)$"), QRegularExpression::MultilineOption);
  const auto m = re.match(text);
  return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

QString readHead(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  // The list needs just the header fields near the top, so a long stack is not loaded.
  const QByteArray head = f.read(1024);
  // The cut at 1024 bytes may split a character; the decoder holds back the incomplete tail
  // instead of turning it into a replacement character.
  return QStringDecoder(QStringDecoder::Utf8).decode(head);
}

QString labeledValue(const QString& head, const QString& label) {
  for (const QString& line : head.split(u'\n')) {
    // The 2 stands for the colon and the space: a label of 4 characters gives mid(6). Just the
    // first line of a value that spans several is returned.
    if (line.startsWith(label + QStringLiteral(": "))) return line.mid(label.size() + 2).trimmed();
  }
  return {};
}

}  // namespace

QString CrashLogEntry::summary() const {
  const QString type = exceptionType.trimmed();
  // Trimmed before the split, so leading blank lines do not leave the summary without its message.
  const QString line = exceptionMessage.trimmed().section(u'\n', 0, 0).trimmed();
  if (type.isEmpty()) return line;
  if (line.isEmpty()) return type;
  return type + QStringLiteral(": ") + line;
}

QString truncateWithMarker(const QString& text, qsizetype limit, const QString& marker) {
  // A text of exactly `limit` units passes unchanged; a longer one ends up longer than `limit` by
  // the marker.
  if (text.size() <= limit) return text;
  return cutUtf16(text, limit) + marker;
}

// Just the first line of the message counts: type "OSError" with "a", a line break and "b" gives
// "OSError|a". Errors that differ only in later lines are therefore the same crash to isDuplicate.
QString crashFingerprint(const QString& type, const QString& message) {
  const QString first = message.trimmed().section(u'\n', 0, 0).trimmed();
  return truncateWithMarker(type + u'|' + first, kFingerprintCap);
}

QString beijingFileStamp(qint64 utcMs) { return beijing(utcMs).toString(QStringLiteral("yyyyMMdd-HHmmss")); }
QString beijingDateTimeText(qint64 utcMs) { return beijing(utcMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

QString formatFileSize(qint64 bytes) {
  // 1023 gives "1023 B", 1536 gives "1.5 KB" and 1048576 gives "1.0 MB".
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  const double kb = double(bytes) / 1024.0;
  if (kb >= 1024.0) return QString::number(kb / 1024.0, 'f', 1) + QStringLiteral(" MB");
  return QString::number(kb, 'f', 1) + QStringLiteral(" KB");
}

QString setLogsFolderPath(const QString& folder) {
  QMutexLocker lock(&storeMutex());
  // Hands back the previous folder, so a caller can restore it later.
  return std::exchange(setFolderSlot(), folder);
}

QString logsFolderPath() {
  {
    QMutexLocker lock(&storeMutex());
    // The copy is made while the lock is held, so another thread cannot change the string halfway.
    if (!setFolderSlot().isEmpty()) return setFolderSlot();
  }
  return fallbackLogsFolder();
}

void setAiCallStateProvider(std::function<AiCallState()> provider) {
  QMutexLocker lock(&storeMutex());
  aiStateSlot() = std::move(provider);
}

CrashLogStore::CrashLogStore(QString folderPath, Clock clock)
    : folderPath_(std::move(folderPath)), clock_(std::move(clock)) {}

// An injected clock replaces the system time for stamps and the repeat window alike; both count in
// UTC milliseconds.
qint64 CrashLogStore::now() const { return clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch(); }

CrashLogStore& CrashLogStore::instance() {
  // One store per folder, never destroyed: a reference handed out before the
  // logs folder changed stays valid.
  static QHash<QString, CrashLogStore*> stores;
  const QString folder = logsFolderPath();
  // A reference to the map's slot: a folder seen for the first time gets a null pointer there,
  // which the next line fills.
  CrashLogStore*& store = stores[folder];
  if (!store) store = new CrashLogStore(folder);
  return *store;
}

QStringList CrashLogStore::listLogFiles() const {
  QStringList out;
  QDir dir(folderPath_);
  if (!dir.exists()) return out;
  for (const QFileInfo& fi : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
    if (crashLogNamePattern().match(fi.fileName()).hasMatch()) out.append(fi.absoluteFilePath());
  return out;
}

QList<CrashLogEntry> CrashLogStore::listEntries() const {
  QList<CrashLogEntry> out;
  try {
    static const QRegularExpression stamp(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})-(\\d{2})(\\d{2})(\\d{2})$"));
    for (const QString& path : listLogFiles()) {
      const QFileInfo fi(path);
      // Leaves out entries that match by name but are not files, such as a dangling link.
      if (!fi.isFile()) continue;
      CrashLogEntry e;
      e.path = path;
      const auto m = stamp.match(crashLogNamePattern().match(fi.fileName()).captured(1).trimmed());
      if (m.hasMatch()) {
        e.time = QDateTime(QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()),
                           QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()));
      }
      // Digits that form no real date, such as month 13, pass the pattern but give an invalid
      // time; the file's own time stands in.
      if (!e.time.isValid()) e.time = fi.lastModified();
      e.sizeBytes = fi.size();
      const QString head = readHead(path);
      e.exceptionType = labeledValue(head, QStringLiteral("异常类型"));
      e.exceptionMessage = labeledValue(head, QStringLiteral("异常消息"));
      out.append(e);
    }
    // Newest first; the stable sort keeps entries with the same time in listing order.
    std::stable_sort(out.begin(), out.end(), [](const CrashLogEntry& a, const CrashLogEntry& b) { return a.time > b.time; });
  } catch (...) {
    return {};
  }
  return out;
}

// Looks in memory first and then in the recent files, which also catches a repeat from before a
// restart of the program.
bool CrashLogStore::isDuplicate(const QString& fingerprint, qint64 now) {
  try {
    // A time in the future, as after the clock was set back, does not count as recent; otherwise
    // it could suppress reports for longer than the window.
    auto within = [now](qint64 t) { return now - t >= 0 && now - t < kDedupWindowSeconds * 1000; };
    if (auto it = recentFingerprints_.find(fingerprint); it != recentFingerprints_.end() && within(it.value()))
      return true;
    for (const QString& path : listLogFiles()) {
      const QDateTime mtime = QFileInfo(path).lastModified();
      // The cheap time check comes first, so files outside the window are not read.
      if (!mtime.isValid() || !within(mtime.toMSecsSinceEpoch())) continue;
      if (readSignature(path) == fingerprint) {
        // Remembered with the current time, so the next repeat is answered without reading files.
        // A hit in memory, by contrast, does not renew its time.
        recentFingerprints_.insert(fingerprint, now);
        return true;
      }
    }
  } catch (...) {
  }
  // A check that fails counts as "not a repeat": a double report is better than a lost one.
  return false;
}

QString CrashLogStore::nextFreeName(const QString& stem, const QString& suffix, qint64 now) const {
  QDir dir(folderPath_);
  const QString plain = stem + suffix;
  // exists() follows links and is false for a dangling one, hence the separate link test.
  if (!QFileInfo::exists(dir.filePath(plain)) && !QFileInfo(dir.filePath(plain)).isSymLink()) return dir.filePath(plain);
  // Several crashes in one second give "<stem>.log", "<stem>-2.log" and so on up to 999.
  for (int i = 2; i <= 999; ++i) {
    const QString name = stem + u'-' + QString::number(i) + suffix;
    if (!QFileInfo::exists(dir.filePath(name)) && !QFileInfo(dir.filePath(name)).isSymLink()) return dir.filePath(name);
  }
  // The last resort is not checked for being free; the exclusive create in writeNewFile fails if
  // it is taken. The added digits still fit the name patterns, so pruning finds the file.
  return dir.filePath(stem + u'-' + QString::number(now * 1000) + suffix);
}

// Returns the new file's path. An empty result covers a suppressed repeat as well as a failure,
// and the caller cannot tell them apart.
std::optional<QString> CrashLogStore::write(AiCallState aiBusy, const QString& context, const QString& typeIn,
                                            const QString& messageIn, const QString& source, const QString& stackIn) {
  try {
    const qint64 now = this->now();
    // Redaction sees the whole text before it is cut; cutting first could leave part of a secret
    // that no longer looks like one.
    const QString type = truncateWithMarker(redactSecrets(typeIn), kTypeCap);
    const QString message = truncateWithMarker(redactSecrets(messageIn), kMessageCap);
    const QString fingerprint = crashFingerprint(type, message);
    // Tested before the folder is touched, so a repeat creates nothing.
    if (isDuplicate(fingerprint, now)) return std::nullopt;
    if (!ensurePrivateFolder(folderPath_)) return std::nullopt;
    const QString path = nextFreeName(QStringLiteral("crash-") + beijingFileStamp(now), QStringLiteral(".log"), now);

    QString body;
    auto line = [&body](const QString& l) { body += l + u'\n'; };
    line(QStringLiteral("===== Pendraleth 崩溃日志 ====="));
    line(QStringLiteral("说明: 只记异常与堆栈，不含小说正文；异常消息可能带少量上下文，外发前建议先看一眼。"));
    line(QStringLiteral("格式版本: 1"));
    line(QStringLiteral("时间(北京时间): ") + beijingDateTimeText(now));
    line(QStringLiteral("应用版本: ") + QString::fromLatin1(kAppVersion));
    line(QStringLiteral("构建号: 31"));
    line(QStringLiteral("版本口径: 应用版本=PROJECT_VERSION（Windows 安装包/文件版本同源）；构建号=安卓 versionCode（桌面包没有 +build 后缀）"));
    line(QStringLiteral("操作系统: ") + QSysInfo::prettyProductName());
    line(QStringLiteral("进程架构: ") + processArchitecture());
    line(QStringLiteral("运行时: Qt ") + QString::fromLatin1(qVersion()));
    line(QStringLiteral("进程号: ") + QString::number(QCoreApplication::applicationPid()));
    line(QStringLiteral("来源: ") + sourceLabel(source));
    line(QStringLiteral("异常类型: ") + type);
    line(QStringLiteral("异常消息: ") + message);
    line(QStringLiteral("AI 调用中: ") + aiLine(aiBusy));
    if (!trimmed(context).isEmpty())
      line(QStringLiteral("出错位置: ") + truncateWithMarker(redactSecrets(trimmed(context)), kContextCap));
    // readSignature looks for this label, and the value must stay the plain fingerprint or repeats
    // are no longer recognised after a restart.
    line(QStringLiteral("签名: ") + fingerprint);
    line(QStringLiteral("----- 堆栈 -----"));
    if (!trimmed(stackIn).isEmpty())
      line(trimmedEnd(truncateWithMarker(redactSecrets(stackIn), kStackCap, QStringLiteral("\n…（堆栈过长已截断）"))));
    else
      line(QStringLiteral("（没有拿到堆栈）"));
    line(QStringLiteral("----- 堆栈结束 -----"));
    line(QStringLiteral("===== 记录结束 ====="));

    if (!writeNewFile(path, body.toUtf8())) return std::nullopt;
    // Stored only after the file was written, so a failed write does not suppress the next report
    // of the same crash.
    recentFingerprints_.insert(fingerprint, now);
    prune();
    return path;
  } catch (...) {
    return std::nullopt;
  }
}

void CrashLogStore::prune() {
  QList<QFileInfo> files;
  for (const QString& p : listLogFiles()) files.append(QFileInfo(p));
  if (files.size() <= kMaxFiles) return;
  std::sort(files.begin(), files.end(), lessByModifiedThenName);
  // With two files over the limit, indices 0 and 1 go, which are the oldest.
  for (qsizetype i = 0; i < files.size() - kMaxFiles; ++i) QFile::remove(files[i].absoluteFilePath());
}

// Exports have a name pattern and limit of their own, so they do not push out crash logs or the
// other way round.
void CrashLogStore::pruneExports() {
  try {
    QDir dir(folderPath_);
    if (!dir.exists()) return;
    QList<QFileInfo> files;
    for (const QFileInfo& fi : dir.entryInfoList(QDir::Files))
      if (crashExportNamePattern().match(fi.fileName()).hasMatch()) files.append(fi);
    if (files.size() <= kMaxExports) return;
    std::sort(files.begin(), files.end(), lessByModifiedThenName);
    for (qsizetype i = 0; i < files.size() - kMaxExports; ++i) QFile::remove(files[i].absoluteFilePath());
  } catch (...) {
  }
}

std::optional<QString> CrashLogStore::exportRecent() {
  try {
    // kMaxExports does two jobs: the number of crash logs put into one export, and the number of
    // export files pruneExports keeps.
    const QList<CrashLogEntry> entries = listEntries().mid(0, kMaxExports);
    if (entries.isEmpty()) return std::nullopt;
    const qint64 now = this->now();
    if (!ensurePrivateFolder(folderPath_)) return std::nullopt;
    QString body;
    body += QStringLiteral("===== Pendraleth 崩溃日志导出 =====\n");
    body += QStringLiteral("说明: 只记异常与堆栈，不含小说正文；异常消息可能带少量上下文，外发前建议先看一眼。\n");
    body += QStringLiteral("导出时间(北京时间): ") + beijingDateTimeText(now) + u'\n';
    body += QStringLiteral("客户端版本: ") + QString::fromLatin1(kAppVersion) + u'\n';
    // Counts the chosen logs, including one that turns out to be unreadable and gets a placeholder
    // below.
    body += QStringLiteral("包含记录: ") + QString::number(entries.size()) + QStringLiteral(" 条（最近的在前）\n");
    body += QString(36, u'=') + u'\n';
    body += u'\n';
    for (const CrashLogEntry& e : entries) {
      QFile f(e.path);
      if (f.open(QIODevice::ReadOnly)) {
        body += QString::fromUtf8(f.readAll()) + QStringLiteral("\n\n");
      } else {
        body += QStringLiteral("（这条读不出来，已跳过：") + QFileInfo(e.path).fileName() + QStringLiteral("）\n");
      }
    }
    const QString path = nextFreeName(QStringLiteral("crash-export-") + beijingFileStamp(now), QStringLiteral(".txt"), now);
    if (!writeNewFile(path, body.toUtf8())) return std::nullopt;
    // Runs after the new export exists, so that file counts towards the limit too.
    pruneExports();
    return path;
  } catch (...) {
    return std::nullopt;
  }
}

// Rethrows the error to let the catch clauses test its type. The first matching clause wins, so
// derived types must stand before their bases: filesystem_error before system_error, bad_any_cast
// before bad_cast, out_of_range before logic_error, and std::exception near the end. A plain
// runtime_error matches nothing earlier and gives "Exception".
QString classifyError(std::exception_ptr error) {
  if (!error) return QStringLiteral("Throwable");
  try {
    std::rethrow_exception(error);
  } catch (const std::filesystem::filesystem_error&) {
    return QStringLiteral("FileSystemException");
  } catch (const nlohmann::json::parse_error&) {
    return QStringLiteral("FormatException");
  } catch (const std::future_error&) {
    return QStringLiteral("StateError");
  } catch (const std::system_error&) {
    return QStringLiteral("OSError");
  } catch (const std::bad_optional_access&) {
    return QStringLiteral("StateError");
  } catch (const std::bad_variant_access&) {
    return QStringLiteral("TypeError");
  } catch (const std::bad_any_cast&) {
    return QStringLiteral("TypeError");
  } catch (const std::bad_cast&) {
    return QStringLiteral("TypeError");
  } catch (const std::bad_typeid&) {
    return QStringLiteral("TypeError");
  } catch (const std::out_of_range&) {
    return QStringLiteral("RangeError");
  } catch (const std::length_error&) {
    return QStringLiteral("RangeError");
  } catch (const std::range_error&) {
    return QStringLiteral("RangeError");
  } catch (const std::invalid_argument&) {
    return QStringLiteral("ArgumentError");
  } catch (const std::domain_error&) {
    return QStringLiteral("ArgumentError");
  } catch (const std::logic_error&) {
    return QStringLiteral("Error");
  } catch (const std::bad_alloc&) {
    return QStringLiteral("Error");
  } catch (const std::exception&) {
    return QStringLiteral("Exception");
  } catch (...) {
    return QStringLiteral("Throwable");
  }
}

void recordCrash(const QString& type, const QString& message, const QString& stack, const QString& source,
                 const QString& context) {
  try {
    AiCallState ai = AiCallState::unknown;
    {
      std::function<AiCallState()> provider;
      {
        QMutexLocker lock(&storeMutex());
        // Copied under the lock and called after its release: the mutex is not recursive, so a
        // provider that used the logs folder functions while it was held would deadlock.
        provider = aiStateSlot();
      }
      if (provider) ai = provider();
    }
    CrashLogStore::instance().write(ai, context, type, message, source, stack);
  } catch (...) {
  }
}

void recordCrash(std::exception_ptr error, const QString& stack, const QString& source, const QString& context) {
  try {
    QString message;
    // A null pointer must not be rethrown; it is recorded with an empty message and the type
    // "Throwable".
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
      } catch (...) {
        // A thrown value that is no std::exception has no what(), so a fixed text stands in.
        message = QStringLiteral("（不是标准异常）");
      }
    }
    recordCrash(classifyError(error), message, stack, source, context);
  } catch (...) {
  }
}

}  // namespace pnd
