/*
 * Reads a file from outside the project as plain text and stores it as a new Markdown document.
 * readImportText picks the reader by extension: old Word files go to extractDocText, .docx files
 * through extractDocxText, decodeWordXml and docxXmlToText, and the rest to decodeImportedText. On
 * the way back in, checkImportDestination turns the typed path into a normal one,
 * importDestinationOf splits it into folder and title, and createImportedDocument finds a free
 * name and has the store write it. The .docx path also carries a budget, by which a long
 * conversion stops when time runs out or it is called off. Failures are thrown with the message to
 * show.
 */
#include "transfer/document_import.h"

#include "core/paths.h"
#include "core/text.h"
#include "projects/store/project_paths.h"
#include "projects/store/tree_path_guard.h"
#include "projects/store/text_import.h"
#include "transfer/doc_reader.h"
#include "transfer/zip_reader.h"
#include "writing/manuscript_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace pnd {

namespace {

// Keeps the dot and lowers the case, so "A.MD" gives ".md". A name whose only dot comes first, or
// that has none, gives an empty string.
QString lowerExtension(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot > 0 ? name.mid(dot).toLower() : QString();
}

// Joins bytes in pairs from the given offset, past the mark: 2D 4E in little-endian order gives
// 0x4E2D, "中". A single byte left at the end is dropped.
QString decodeUtf16(const QByteArray& bytes, qsizetype from, bool littleEndian) {
  QString out;
  out.reserve((bytes.size() - from) / 2);
  for (qsizetype i = from; i + 1 < bytes.size(); i += 2) {
    // char may be signed, and a byte from 0x80 up would then spoil the other half of the unit when
    // the two are combined.
    const auto a = uchar(bytes[i]);
    const auto b = uchar(bytes[i + 1]);
    out.append(QChar(char16_t(littleEndian ? (b << 8 | a) : (a << 8 | b))));
  }
  return out;
}

// Whether every surrogate has its pair (a decoder may pass a lone one on).
bool wellFormedUtf16(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate()) {
      if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate()) return false;
      // Steps over the low half just checked, which the next round would otherwise take for a lone
      // one.
      ++i;
    } else if (c.isLowSurrogate()) {
      return false;
    }
  }
  return true;
}

// The end of a conversion out of time or called off.
[[noreturn]] void refuseSpent(const ImportBudget& budget) {
  // Cancelling is asked first, so a run the user stopped is not reported as too slow.
  if (budget.cancelled && budget.cancelled->load()) throw DocxImportError(kImportCancelled);
  throw DocxImportError(
      QStringLiteral("这份 Word 文件 %1 秒内没读完，没有导入；用 Word / WPS 另存为 txt 再试。").arg(kImportSecondsBudget));
}

}  // namespace

// Judges by the name alone, trimmed as readImportText trims it, so both give the same answer for
// one path.
bool isAcceptedImportExtension(const QString& path) {
  const QString ext = lowerExtension(trimmed(path));
  return ext == QLatin1String(".md") || ext == QLatin1String(".txt") || ext == QLatin1String(".docx") ||
         ext == QLatin1String(".doc");
}

// Goes from the cheap checks to the costly ones, each with its own message, and opens the file
// only when path, extension, existence and size have passed.
QString readImportText(const QString& rawPath, const ImportBudget& budget) {
  const QString path = trimmed(rawPath);
  if (path.isEmpty()) throw DocumentImportError(QStringLiteral("没拿到文件路径，请重新选一次文件。"));
  if (!isAcceptedImportExtension(path))
    throw DocumentImportError(QStringLiteral("仅支持导入 Markdown (.md)、纯文本 (.txt) 或 Word (.docx / .doc) 文件"));
  const QFileInfo info(path);
  if (!info.exists())
    throw DocumentImportError(QStringLiteral("这个文件找不到了（可能被移走或改过名），请重新选一次。"));
  // Must come before readAll, which takes the whole file into memory.
  if (info.size() > kMaxImportFileBytes)
    throw DocumentImportError(QStringLiteral("这个文件超过 256 MB，太大了，不能导入；请拆成几个小文件再试。"));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw DocumentImportError(QStringLiteral("这个文件读不出来：") + file.errorString());
  const QByteArray bytes = file.readAll();
  const QString ext = lowerExtension(path);
  if (ext == QLatin1String(".doc")) {
    try {
      return extractDocText(bytes);
    } catch (const DocReadError& e) {
      // Passes the reader's message on under this module's error type, so callers need not know
      // DocReadError.
      throw DocumentImportError(e.message());
    }
  }
  if (ext == QLatin1String(".docx")) return extractDocxText(bytes, {}, budget);
  // The one rule of every text import: the file tree's, a drop's, this page's.
  if (std::optional<QString> text = decodeImportedText(bytes)) return *text;
  throw DocumentImportError(QStringLiteral(
      "这个文件的编码读不出来（既不是 UTF-8 也不是 GBK）—— 用记事本打开后「另存为」，编码选 UTF-8，再选一次。"));
}

// A byte order mark decides the encoding and is cut off: three bytes for UTF-8, two for UTF-16.
// Without one the bytes must be valid UTF-8. Empty input is an empty text, not an error.
QString decodeUtf8OrFail(const QByteArray& bytes) {
  if (bytes.isEmpty()) return {};
  if (bytes.size() >= 3 && bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.mid(3));
  if (bytes.size() >= 2 && bytes.startsWith("\xFF\xFE")) return decodeUtf16(bytes, 2, true);
  if (bytes.size() >= 2 && bytes.startsWith("\xFE\xFF")) return decodeUtf16(bytes, 2, false);
  // Stateless makes this one complete conversion, not the first piece of a longer stream.
  QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = strict(bytes);
  if (strict.hasError())
    throw DocxImportError(QStringLiteral(
        "这个文件不是 UTF-8 编码（多半是 GBK / ANSI 存的）—— 用记事本打开后「另存为」，编码选 UTF-8，再选一次。"));
  return text;
}

// Takes the main part out of the archive, decodes it and strips its tags. Each way to fail has its
// own message: no archive, no main part, too large once unpacked, unreadable, or empty.
QString extractDocxText(const QByteArray& bytes, ZipLimits limits, const ImportBudget& budget) {
  // The optional lets the reader be built inside the try block and still be there after it.
  std::optional<ZipReader> zip;
  try {
    zip.emplace(bytes, limits);
  } catch (const ZipOpenError&) {
    throw DocxImportError(QStringLiteral(
        "这个 .docx 打不开（可能已损坏，或者根本不是 Word 文件）—— 用 Word / WPS 另存为 txt 或 md 再试。"));
  }
  if (!zip->hasFile(QStringLiteral("word/document.xml"), true))
    throw DocxImportError(QStringLiteral("这个 .docx 里找不到正文（缺 word/document.xml）—— 另存为 txt 或 md 再试。"));
  std::optional<QByteArray> body;
  try {
    body = zip->read(QStringLiteral("word/document.xml"), true);
  } catch (const ZipTooLargeError&) {
    throw DocxImportError(QStringLiteral("这个 .docx 的正文解压后太大，已停止读取 —— 另存为 txt 再试。"));
  } catch (const ZipOpenError& e) {
    throw DocxImportError(e.message());
  }
  if (!body || body->isEmpty())
    throw DocxImportError(QStringLiteral("这个 .docx 的正文是空的 —— 换个文件，或另存为 txt 再试。"));
  // Unpacking may already have used up the time, so the budget is asked before the decoding
  // starts.
  if (budget.spent()) refuseSpent(budget);
  return docxXmlToText(decodeWordXml(*body), budget);
}

// Finds the encoding from the strongest sign to the weakest: a byte order mark, then the zero byte
// beside a leading "<", then the name in the XML declaration, and UTF-8 if none of these is there.
QString decodeWordXml(const QByteArray& part) {
  const auto strict = [&](QStringDecoder::Encoding encoding, qsizetype skip) {
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    QString text = decoder(QByteArrayView(part).sliced(skip));
    // Three tests: bytes the decoder rejects, a surrogate without its pair, and a UTF-16 part of
    // odd length. Seven bytes give 7 % 2 = 1 and are refused; for UTF-8 the divisor is 1, so the
    // last test never strikes.
    if (decoder.hasError() || !wellFormedUtf16(text) || (part.size() - skip) % (encoding == QStringDecoder::Utf8 ? 1 : 2))
      throw DocxImportError(kWordEncodingUnreadable);
    return text;
  };
  if (part.startsWith("\xEF\xBB\xBF")) return strict(QStringDecoder::Utf8, 3);
  if (part.startsWith("\xFF\xFE")) return strict(QStringDecoder::Utf16LE, 2);
  if (part.startsWith("\xFE\xFF")) return strict(QStringDecoder::Utf16BE, 2);
  // "<" is the byte 3C, and in UTF-16 it has a zero byte after it in little-endian order or before
  // it in big-endian. No mark is present here, so nothing is skipped.
  if (part.size() >= 2 && part[0] == '<' && part[1] == '\0') return strict(QStringDecoder::Utf16LE, 0);
  if (part.size() >= 2 && part[0] == '\0' && part[1] == '<') return strict(QStringDecoder::Utf16BE, 0);
  // The declaration is ASCII in every encoding that starts with "<?xml".
  QByteArray name("UTF-8");
  if (part.startsWith("<?xml")) {
    // Only the first 256 bytes are searched. A declaration that does not close within them is
    // ignored and the name stays UTF-8.
    const QByteArray head = part.left(std::min<qsizetype>(part.size(), 256));
    const qsizetype end = head.indexOf("?>");
    const QByteArray declaration = end > 0 ? head.left(end) : QByteArray();
    const qsizetype at = declaration.indexOf("encoding");
    if (at > 0) {
      // 8 is the length of "encoding". From there the loop passes blanks and "=" up to the quote,
      // so encoding="GBK" yields GBK.
      qsizetype i = at + 8;
      while (i < declaration.size() && (declaration[i] == ' ' || declaration[i] == '=' || declaration[i] == '\t')) ++i;
      if (i < declaration.size() && (declaration[i] == '"' || declaration[i] == '\'')) {
        const char quote = declaration[i];
        const qsizetype close = declaration.indexOf(quote, i + 1);
        // A name that was begun but never closed is refused and not replaced by the default.
        if (close < 0) throw DocxImportError(kWordEncodingUnreadable);
        name = declaration.mid(i + 1, close - i - 1).trimmed();
      }
    }
  }
  if (name.compare("UTF-8", Qt::CaseInsensitive) == 0 || name.compare("UTF8", Qt::CaseInsensitive) == 0)
    return strict(QStringDecoder::Utf8, 0);
  // Any other name is left to Qt; one it has no converter for makes the decoder invalid.
  QStringDecoder decoder(name.constData(), QStringDecoder::Flag::Stateless);
  if (!decoder.isValid()) throw DocxImportError(kWordEncodingUnreadable);
  QString text = decoder(part);
  if (decoder.hasError()) throw DocxImportError(kWordEncodingUnreadable);
  return text;
}

QString decodeXmlEntities(const QString& text) {
  QString out = text;
  out.replace(QLatin1String("&lt;"), QLatin1String("<"));
  out.replace(QLatin1String("&gt;"), QLatin1String(">"));
  out.replace(QLatin1String("&quot;"), QLatin1String("\""));
  out.replace(QLatin1String("&apos;"), QLatin1String("'"));
  out.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
  // Matches both forms, hexadecimal and decimal: "&#x4E2D;" and "&#20013;" both give "中".
  static const QRegularExpression ref(QStringLiteral("&#(x[0-9a-fA-F]+|\\d+);"));
  QString decoded;
  qsizetype last = 0;
  for (auto it = ref.globalMatch(out); it.hasNext();) {
    const auto m = it.next();
    const QString body = m.captured(1);
    bool ok = false;
    const qulonglong value = body.startsWith(u'x') ? body.mid(1).toULongLong(&ok, 16) : body.toULongLong(&ok, 10);
    decoded += out.mid(last, m.capturedStart() - last);
    // Zero, a value past the last Unicode code point, or a number too long to convert stays in the
    // text as it was written.
    if (ok && value >= 1 && value <= 0x10FFFF) {
      const char32_t cp = char32_t(value);
      decoded += QString::fromUcs4(&cp, 1);
    } else {
      decoded += m.captured(0);
    }
    last = m.capturedEnd();
  }
  decoded += out.mid(last);
  // Has to come last: "&amp;lt;" stands for the literal text "&lt;", and replacing "&amp;" first
  // would turn it into "<".
  decoded.replace(QLatin1String("&amp;"), QLatin1String("&"));
  return decoded;
}

// Walks from tag to tag, copying what lies between and dropping the tags. The end of a paragraph
// and a line break become newlines, a tab element a tab:
// "<w:p><w:t>甲</w:t><w:br/><w:t>乙</w:t></w:p>" gives "甲" and "乙" on two lines.
QString docxXmlToText(const QString& xml, const ImportBudget& budget) {
  const QStringView all(xml);
  const qsizetype n = all.size();
  QString t;
  t.reserve(n / 2);
  // Whether a closing tag of a hidden element is still ahead: searched for
  // once at most, so a part full of unclosed ones stays one pass.
  bool instrCloseAhead = true, delCloseAhead = true;
  qsizetype i = 0;
  int steps = 0;
  while (i < n) {
    // One step is one tag, so the budget is asked once in 4096 tags and not at each one.
    if (++steps % 4096 == 0 && budget.spent()) refuseSpent(budget);
    const qsizetype lt = all.indexOf(u'<', i);
    if (lt < 0) {
      t += all.sliced(i);
      break;
    }
    t += all.sliced(i, lt - i);
    const qsizetype gt = all.indexOf(u'>', lt + 1);
    if (gt < 0) {
      // An unclosed "<" is no tag: what follows stays text.
      t += all.sliced(lt);
      break;
    }
    // The inside of the tag without its brackets: "/w:p" is a closing one, "w:br/" a self-closing
    // one.
    const QStringView tag = all.sliced(lt + 1, gt - lt - 1);
    const bool closing = tag.startsWith(u'/');
    const bool selfClosing = tag.endsWith(u'/');
    qsizetype nameEnd = closing ? 1 : 0;
    while (nameEnd < tag.size() && !tag[nameEnd].isSpace() && tag[nameEnd] != u'/') ++nameEnd;
    // Attributes are left off, so a tag such as "w:br w:type=..." is still recognised by its name.
    const QStringView name = tag.sliced(closing ? 1 : 0, nameEnd - (closing ? 1 : 0));
    i = gt + 1;
    if (closing) {
      if (name == u"w:p") t += u'\n';
      continue;
    }
    if (selfClosing && name == u"w:tab") t += u'\t';
    else if (selfClosing && name == u"w:br") t += u'\n';
    else if (name == u"w:instrText" || name == u"w:delText") {
      // Field instructions and deleted runs are not the visible text: a TOC
      // field would otherwise leave its switches in the chapter.
      bool& ahead = name == u"w:instrText" ? instrCloseAhead : delCloseAhead;
      if (!ahead) continue;
      const QString close = QStringLiteral("</") + name + u'>';
      const qsizetype at = all.indexOf(close, i);
      if (at < 0) {
        ahead = false;
        continue;
      }
      // Continues behind the closing tag, so nothing of the hidden element reaches the text.
      i = at + close.size();
    }
  }
  // Only now that the tags are gone: decoded earlier, a "&lt;" in the prose would be taken for the
  // start of a tag.
  t = decodeXmlEntities(t);
  QStringList kept;
  // Each line is trimmed and empty ones are dropped, so the result has no blank lines between
  // paragraphs.
  for (const QString& line : t.split(u'\n')) {
    const QString cut = trimmed(line);
    if (!cut.isEmpty()) kept << cut;
  }
  return trimmed(kept.join(u'\n'));
}

// Replaces the extension of the last segment by ".md" and keeps the folder part as typed:
// "卷一/第1章.docx" gives "卷一/第1章.md". A text that ends in a slash, or already in ".md" in any case,
// comes back unchanged.
QString ensureMarkdownName(const QString& text) {
  // Either kind of slash may separate folders. Without one the result is -1, and the name starts
  // at 0.
  const qsizetype cut = std::max(text.lastIndexOf(u'/'), text.lastIndexOf(u'\\'));
  const QString folder = cut >= 0 ? text.left(cut + 1) : QString();
  const QString name = trimmed(text.mid(cut + 1));
  if (name.isEmpty() || name.toLower().endsWith(QLatin1String(".md"))) return text;
  const qsizetype dot = name.lastIndexOf(u'.');
  const QString stem = dot > 0 ? name.left(dot) : name;
  if (stem.isEmpty()) return text;
  return folder + stem + QStringLiteral(".md");
}

// "笔记.docx" is offered as "笔记.md"; a name with nothing before the extension but blanks gets the
// fallback.
QString defaultImportFileName(const QString& sourceName) {
  const qsizetype dot = sourceName.lastIndexOf(u'.');
  const QString base = trimmed(dot > 0 ? sourceName.left(dot) : sourceName);
  return (base.isEmpty() ? QStringLiteral("导入的文档") : base) + QStringLiteral(".md");
}

// Gives either a normalised relative path ending in ".md" or the message that says why not, never
// both.
ImportPathCheck checkImportDestination(const QString& text) {
  QString t = trimmed(text);
  if (t.isEmpty()) return {std::nullopt, QStringLiteral("请填一个文件名（例如 第1章.md）")};
  // Done before the test for a leading slash, so a path that starts with a backslash is caught
  // there too.
  t.replace(u'\\', u'/');
  static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
  if (t.startsWith(u'/') || drive.match(t).hasMatch())
    return {std::nullopt, QStringLiteral("只能填这本小说里的相对路径：不能以 / 开头，也不能带盘符（C: 这种）")};
  if (!t.toLower().endsWith(QLatin1String(".md"))) t += QStringLiteral(".md");
  const std::optional<QString> normal = normalizeProjectRelativePath(t);
  if (!normal) return {std::nullopt, QStringLiteral("这条路径不能用：不许用 .. 跳到小说外面，也不许有空目录名")};
  // ".md" alone has three characters, so a last segment shorter than four has no name in front of
  // the extension, as in "卷一/.md".
  if (normal->section(u'/', -1).size() < 4)
    return {std::nullopt, QStringLiteral("请给文件起个名字（不能只填 `.md`）")};
  return {normal, {}};
}

// Expects a path that checkImportDestination accepted: the last three characters are cut off as
// ".md" without a look. "卷一/第1章.md" gives the folder "卷一" under the root and the title "第1章";
// without a parent the folder is the root itself.
ImportDestination importDestinationOf(const QString& root, const QString& relativePath) {
  const QString parent = parentOfRelativePath(relativePath);
  const QString name = relativePath.section(u'/', -1);
  return {parent.isEmpty() ? root : joinPath(root, parent), name.left(name.size() - 3)};
}

// The preview, the test for a taken name and the creation all get the name here, so they speak of
// the same file.
QString importedDocumentName(const ImportDestination& destination) {
  return sanitizeFileName(destination.title) + QStringLiteral(".md");
}

bool importDestinationTaken(const ImportDestination& destination) {
  return treeEntryExists(joinPath(destination.folder, importedDocumentName(destination)));
}

QString importDestinationPreview(const QString& root, const QString& relativePath) {
  const QString line = QStringLiteral("将保存为：") + relativePath;
  // Holds only for the moment of asking; createImportedDocument looks again before it writes.
  if (!importDestinationTaken(importDestinationOf(root, relativePath))) return line;
  return line + QStringLiteral("（这里已有同名文件：新文件名前会加上时间编号，不覆盖它）");
}

// Creates the folder, settles on a file name and hands the document to the store. The clock can be
// passed in, and an empty one means the current time.
QCoro::Task<ProjectDocument> createImportedDocument(QString text, ImportDestination destination,
                                                    ManuscriptStore* manuscripts, QString projectFolder,
                                                    QString projectId, std::function<qint64()> nowMillis) {
  if (!manuscripts) throw DocumentImportError(QStringLiteral("文档服务还没有准备好"));
  if (!QDir().mkpath(destination.folder))
    throw DocumentImportError(QStringLiteral("无法创建文件夹：") + destination.folder);
  const QString wanted = importedDocumentName(destination);
  const auto taken = [&](const QString& name) {
    return treeEntryExists(joinPath(destination.folder, name));
  };
  const std::optional<QString> name =
      importedFileName(wanted, taken, nowMillis ? nowMillis() : QDateTime::currentMSecsSinceEpoch());
  if (!name)
    throw DocumentImportError(QStringLiteral("文档已存在: ") + QDir::fromNativeSeparators(destination.folder) + u'/' +
                              wanted);
  NewDocument document{projectFolder, destination.folder, projectId, destination.title, text, std::nullopt};
  // The wanted name was not used as it stood, so title and file name both follow the one chosen.
  // chopped(3) takes off ".md", as both fields are filled without the extension.
  if (*name != wanted) {
    // The writer reads the new name in the result line and the tree.
    document.title = name->chopped(3);
    document.fileName = document.title;
  }
  auto creating = manuscripts->createDocument(std::move(document));
  auto created = co_await std::move(creating);
  if (const auto* e = created.errorOrNull()) throw DocumentImportError(e->message());
  co_return *created.valueOrNull();
}

}  // namespace pnd
