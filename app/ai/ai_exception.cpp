/*
 * Builds the texts carried by the model-call failures and turns a caught error back into one
 * displayable string. Each constructor composes its what() text once and stores it, so what() can
 * return a pointer that stays valid as long as the error object does. The two reply-size errors
 * share one closing sentence and are marked not retryable.
 */
#include "ai/ai_exception.h"

namespace pnd {

// what_ reads the member message_, since the parameter has been moved from; this relies on
// message_ being declared before what_.
AIException::AIException(AIExceptionType type, QString message, bool retryable, std::optional<QString> code,
                         bool freeChannel)
    : type_(type),
      message_(std::move(message)),
      retryable_(retryable),
      code_(std::move(code)),
      freeChannel_(freeChannel),
      what_(QString(QStringLiteral("AIException: ") + message_).toStdString()) {}

ModelTimeoutError::ModelTimeoutError(QString message, std::chrono::milliseconds duration)
    : message_(std::move(message)), duration_(duration) {
  // Whole seconds print without decimals: 30000 ms gives "30", 1500 ms gives "1.500".
  const auto ms = duration_.count();
  const QString seconds = ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(ms / 1000.0, 'f', 3);
  what_ = QString(QStringLiteral("TimeoutException after ") + seconds + QStringLiteral("s: ") + message_).toStdString();
}

UnsupportedOperationError::UnsupportedOperationError(QString message)
    : message_(std::move(message)), what_(QString(QStringLiteral("Unsupported operation: ") + message_).toStdString()) {}

namespace {

// "4 MiB", "64 KiB", "900 字节": caps are set in whole units.
QString byteSizeText(qsizetype bytes) {
  // A unit is used when it divides the size exactly: 65536 gives "64 KiB", while 1536 stays "1536
  // 字节".
  if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) return QString::number(bytes >> 20) + QStringLiteral(" MiB");
  if (bytes >= (1 << 10) && bytes % (1 << 10) == 0) return QString::number(bytes >> 10) + QStringLiteral(" KiB");
  return QString::number(bytes) + QStringLiteral(" 字节");
}

const QString kCheckAddress = QStringLiteral("已中断这次回复。连到的可能不是模型接口，请检查接口地址后再试。");

}  // namespace

AIException overlongLineError(qsizetype capBytes) {
  return AIException(AIExceptionType::unknown,
                     QStringLiteral("模型的回复里有一行超过 ") + byteSizeText(capBytes) + QStringLiteral(" 还没有结束，") +
                         kCheckAddress,
                     false);
}

AIException oversizedReplyError(qsizetype capBytes) {
  return AIException(AIExceptionType::unknown,
                     QStringLiteral("模型的整段回复超过 ") + byteSizeText(capBytes) + QStringLiteral("，") + kCheckAddress,
                     false);
}

// The specific types are caught before std::exception, their base, which would otherwise take them
// first. A timeout keeps its what() prefix; a null pointer gives an empty string.
QString errorText(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const AIException& e) {
    return e.message();
  } catch (const ModelTimeoutError& e) {
    return QString::fromStdString(e.what());
  } catch (const UnsupportedOperationError& e) {
    return e.message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("未知错误");
  }
}

}  // namespace pnd
