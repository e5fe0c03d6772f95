#include "transfer/doc_reader.h"

namespace pnd {

QString extractDocText(const QByteArray&) {
  // The reader of the compound file format is not written yet: say so
  // plainly rather than import garbage.
  throw DocReadError(QStringLiteral("这一版还不能读取旧版 Word（.doc）文件：请用 Word / WPS 另存为 .docx、txt 或 md 再导入。"));
}

}  // namespace pnd
