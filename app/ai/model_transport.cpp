/*
 * Carries a model request from the POST to the reply bytes and turns what goes wrong on the way
 * into exceptions. postModelRequest starts an exchange; a streamed request then passes through
 * awaitReplyHead and readStreamLines, or readBody when its status is a failure, while a whole
 * reply goes straight to readWholeReply. The readers drain what has arrived before they wait for
 * more. callerFailure comes last and decides which exception type leaves the client.
 */
#include "ai/model_transport.h"

#include "ai/failure_mapping.h"
#include "ai/provider_redaction.h"
#include "core/log.h"

#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QUtf8StringView>
#include <stdexcept>

namespace pnd {
namespace {

// Whole seconds print without a fraction, anything else with three significant digits: 60000 ms
// gives "60", 1500 ms gives "1.5".
QString secondsText(std::chrono::milliseconds d) {
  const auto ms = d.count();
  return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(ms / 1000.0, 'g', 3);
}

// Qt reports -1 for a deadline that never expires, and the clamp makes that 0, an immediate
// time-out, so the limits behind these deadlines have to be finite.
std::chrono::milliseconds remainingOf(const QDeadlineTimer& deadline) {
  return std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
}

// A failure of the connection itself. The failure mapping knows it by its
// words ("network …"); what the writer reads is the mapping's own sentence.
[[noreturn]] void throwTransportFailure(const QString& why) {
  throw std::runtime_error(QString(QStringLiteral("network connection failed: ") + why).toStdString());
}

[[noreturn]] void throwNoReply(const HttpExchange& ex) {
  throwTransportFailure(ex.transportError().value_or(QStringLiteral("no reply")));
}

// The first `cap` bytes, without a UTF-8 sequence cut in two.
QByteArray cutAtCharacter(QByteArray body, qsizetype cap) {
  if (body.size() <= cap) return body;
  // body[end] is the first byte to be dropped; while it is a continuation byte, the cut falls
  // inside a character and moves back. With cap 4 and the bytes 61 62 E4 B8 AD, end goes 4, 3, 2
  // and stops at the lead byte E4, leaving "ab".
  qsizetype end = cap;
  while (end > 0 && (static_cast<uchar>(body[end]) & 0xc0) == 0x80) --end;
  body.truncate(end);
  return body;
}

}  // namespace

ExchangeCancelHook::ExchangeCancelHook(const CancelToken& token, const std::shared_ptr<HttpExchange>& ex)
    : guard_(token, [weak = std::weak_ptr<HttpExchange>(ex)] {
        // The hook holds the exchange weakly, so a token that outlives the request does not keep
        // the exchange alive, and a late cancel finds nothing to do.
        if (auto s = weak.lock()) s->cancel();
      }) {}

QCoro::Task<std::shared_ptr<HttpExchange>> postModelRequest(QNetworkAccessManager* http, CredentialPolicy policy,
                                                            EndpointConfig config, QUrl url, HeaderList headers,
                                                            QByteArray body) {
  // isValid() alone is not enough: QUrl accepts a relative address such as "host/v1", which has
  // neither scheme nor host.
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
    throw std::runtime_error("FormatException: the endpoint address does not parse");
  // The refusal is awaited before the POST, so no header carrying the key leaves while the check
  // is pending.
  if (auto refusal = co_await credentialRefusal(std::move(policy), config, url)) throw *refusal;
  co_return HttpExchange::post(http, url, headers, body);
}

QCoro::Task<void> awaitReplyHead(std::shared_ptr<HttpExchange> ex, ModelLimits limits) {
  const auto limit = limits.head;
  const auto w = co_await ex->waitForHead(limit);
  if (w == HttpExchange::Wait::cancelled) throw RequestCancelledError();
  if (w == HttpExchange::Wait::timedOut) throw ModelTimeoutError(QStringLiteral("连接超时"), limit);
  if (ex->status() == 0) {
    // Ended without any reply: wait for the failure to be reported.
    if (!ex->isFinished()) {
      // This second wait gets a full limit of its own, so a connection that ends without a reply
      // can take up to twice limits.head before it fails.
      const auto w2 = co_await ex->waitForFinished(limit);
      if (w2 == HttpExchange::Wait::cancelled) throw RequestCancelledError();
      if (w2 == HttpExchange::Wait::timedOut) throw ModelTimeoutError(QStringLiteral("连接超时"), limit);
    }
    if (ex->status() == 0) throwNoReply(*ex);
  }
}

QCoro::Task<QString> readBody(std::shared_ptr<HttpExchange> ex, ModelLimits limits) {
  QByteArray body;
  // One deadline covers the whole body and is not renewed when bytes arrive, so a server that
  // trickles cannot hold the caller past limits.idle.
  const QDeadlineTimer deadline(limits.idle);
  while (true) {
    body += ex->readAvailable();
    // The comparison is strict: a body of exactly the cap is read on until it ends or one more
    // byte shows that it has to be cut.
    if (body.size() > limits.maxErrorBodyBytes || ex->atEnd()) break;
    const auto w = co_await ex->waitForDataWithin(remainingOf(deadline));
    if (w == HttpExchange::Wait::cancelled) throw RequestCancelledError();
    if (w == HttpExchange::Wait::timedOut) break;  // an error body that stalls: what arrived is enough
  }
  co_return QString::fromUtf8(cutAtCharacter(std::move(body), limits.maxErrorBodyBytes));
}

QString WholeReply::text() const { return decodeByCharset(body, contentType); }

QCoro::Task<WholeReply> readWholeReply(std::shared_ptr<HttpExchange> ex, ModelLimits limits) {
  const QDeadlineTimer deadline(limits.plain);
  QByteArray body;
  while (true) {
    body += ex->readAvailable();
    // No separate wait for the head precedes this loop, so the status is read again on each pass
    // and can still be 0 on the first ones.
    const int status = ex->status();
    if (status == 200 && body.size() > limits.maxReplyBytes) throw oversizedReplyError(limits.maxReplyBytes);
    // A failed reply is shortened instead of rejected, because its status and opening text are
    // still needed. The caller has to check the status itself.
    if (status > 0 && status != 200 && body.size() > limits.maxErrorBodyBytes) {
      body = cutAtCharacter(std::move(body), limits.maxErrorBodyBytes);
      break;
    }
    if (ex->atEnd()) break;
    const auto w = co_await ex->waitForDataWithin(remainingOf(deadline));
    if (w == HttpExchange::Wait::cancelled) throw RequestCancelledError();
    if (w == HttpExchange::Wait::timedOut)
      throw ModelTimeoutError(QStringLiteral("等模型整段回复超过 ") + secondsText(limits.plain) + QStringLiteral(" 秒"),
                              limits.plain);
  }
  if (ex->status() == 0) throwNoReply(*ex);
  // A reply of 200 cut off by the connection is a network failure, not a
  // malformed answer.
  if (ex->status() == 200 && ex->isFinished())
    if (auto err = ex->transportError()) throwTransportFailure(*err);
  co_return WholeReply{ex->status(), std::move(body), ex->contentType()};
}

QCoro::Task<bool> readStreamLines(std::shared_ptr<HttpExchange> ex, ModelLimits limits,
                                  std::function<void(QByteArrayView)> onLine, std::function<bool()> stopped) {
  SseLineFramer framer(limits.maxLineBytes);
  // This limit applies to each wait separately, so a stream may run for any length of time as long
  // as it does not fall silent for that long.
  const auto limit = limits.idle;
  // A server that sends faster than the lines are handled (megabytes at
  // once) is read a slice at a time, and the event loop gets its turn
  // between slices once one turn has held it a while: the window draws and
  // takes keys while a long reply arrives, and a stop is seen at once.
  constexpr qsizetype kSlice = 64 * 1024;
  // 8 ms. A read of 150 KiB is fed as slices of 64, 64 and 22 KiB, with the clock checked after
  // each one.
  constexpr qint64 kTurnNs = 8'000'000;
  QElapsedTimer turn;
  turn.start();
  while (true) {
    // The local copy owns the bytes that the slices view, so they stay valid while the coroutine
    // sleeps between slices.
    const QByteArray bytes = ex->readAvailable();
    if (!bytes.isEmpty()) {
      for (qsizetype at = 0; at < bytes.size(); at += kSlice) {
        framer.feed(QByteArrayView(bytes).sliced(at, std::min(kSlice, bytes.size() - at)), onLine);
        if (stopped()) co_return false;
        if (turn.nsecsElapsed() > kTurnNs) {
          co_await QCoro::sleepFor(std::chrono::milliseconds(0));
          // The sleep lets other code run, so the exchange may have been cancelled meanwhile; the
          // remaining slices are then dropped.
          if (stopped() || ex->isCancelled()) co_return false;
          turn.restart();
        }
      }
      // Reading again before looking at atEnd() makes sure that bytes which arrived during the
      // slices are not left behind.
      continue;
    }
    if (ex->atEnd()) break;
    const auto w = co_await ex->waitForData(limit);
    // The wait has already given the event loop its turn, so the time spent there must not count
    // against the next slices.
    turn.restart();
    if (w == HttpExchange::Wait::cancelled || stopped()) co_return false;
    if (w == HttpExchange::Wait::timedOut)
      throw ModelTimeoutError(QStringLiteral("流式输出中断 ") + secondsText(limit) + QStringLiteral(" 秒"), limit);
  }
  // A broken connection is reported before the framer is finished, so true means that the body
  // ended without a transport error. Whether the protocol's end marker came is for the caller to
  // check.
  if (auto err = ex->transportError()) throwTransportFailure(*err);
  framer.finish();
  co_return true;
}

QString strictUtf8(const QByteArray& body) {
  // QString::fromUtf8 would silently put replacement characters in place of bad bytes, so the
  // check has to come first.
  if (!QUtf8StringView(body).isValidUtf8()) throw std::runtime_error("FormatException: the reply body is not UTF-8");
  return QString::fromUtf8(body);
}

AIException interruptedStreamError(bool freeChannel) {
  return AIException(AIExceptionType::networkError,
                     QStringLiteral("模型的回复中途断开了，没有收到结束标记，这次回复不完整。可以直接重试。"), true,
                     std::nullopt, freeChannel);
}

AIException providerFailure(const EndpointConfig& config, int status, const QString& body,
                            const QStringList& secrets) {
  // The log line gets the redacted body, while the mapping below gets the raw one together with
  // the secrets. The exception is returned, and throwing it is left to the caller.
  logLine(QStringLiteral("[ai] "),
          QStringLiteral("模型接口（") + config.id + QStringLiteral("）返回 HTTP ") + QString::number(status),
          redactProviderText(body, secrets));
  return aiExceptionFromResponse(status, body, secrets);
}

bool isCancellation(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const RequestCancelledError&) {
    return true;
  } catch (...) {
  }
  return false;
}

// Rethrowing is the way to learn the type behind an exception_ptr. A time-out under
// allAsAIException falls out of its handler and is mapped at the end like any unknown type; a null
// pointer comes back as null.
std::exception_ptr callerFailure(std::exception_ptr error, FailureForm form, bool freeChannel) {
  if (form == FailureForm::asIs || !error) return error;
  try {
    std::rethrow_exception(error);
  } catch (const AIException&) {
    return error;
  } catch (const RequestCancelledError&) {
    return error;
  } catch (const ModelTimeoutError&) {
    if (form == FailureForm::keepTimeouts) return error;
  } catch (...) {
  }
  return std::make_exception_ptr(toAIException(error, freeChannel));
}

}  // namespace pnd
