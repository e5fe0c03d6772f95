#pragma once

// The transport both model clients share, from the POST to the failure the
// caller receives: the credential check before sending, the wait for the
// reply head, the capped reads of a whole body and of stream lines, the
// cancel hook that aborts an exchange, and the one way a failed request is
// logged and handed on. Each client keeps only its protocol.

#include "ai/ai_exception.h"
#include "ai/endpoint_security.h"
#include "ai/event_stream.h"
#include "core/http_exchange.h"
#include "ai/stream_parsing.h"
#include "core/endpoint_config.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace pnd {

// Every wait has its own limit, and nothing a server sends is read without
// a size cap.
struct ModelLimits {
  // Wait for the head of a streamed reply.
  std::chrono::milliseconds head{30000};
  // Silence inside a streamed body; also what an error body may take in all.
  std::chrono::milliseconds idle{60000};
  // A whole-reply request, head and body together. Long chapters written
  // without streaming take minutes, so this is generous.
  std::chrono::milliseconds plain{300000};
  // The cancel notice to the relay.
  std::chrono::milliseconds cancel{5000};
  // One line of a streamed body.
  qsizetype maxLineBytes = kMaxStreamLineBytes;
  // The body of a failed reply: only its first sentence is ever shown, so
  // the rest is not read.
  qsizetype maxErrorBodyBytes = 64 * 1024;
  // The body of a whole reply of HTTP 200.
  qsizetype maxReplyBytes = 32 * 1024 * 1024;
};

// Aborts the exchange when the token is cancelled, for as long as it lives.
class ExchangeCancelHook {
 public:
  ExchangeCancelHook(const CancelToken& token, const std::shared_ptr<HttpExchange>& ex);

 private:
  CancelHookGuard guard_;
};

// POSTs `body` to `url` once the config's credential may go there; throws the
// refusal, or a format error for an address that does not parse.
QCoro::Task<std::shared_ptr<HttpExchange>> postModelRequest(QNetworkAccessManager* http, CredentialPolicy policy,
                                                            EndpointConfig config, QUrl url, HeaderList headers,
                                                            QByteArray body);

// The reply head within the head limit, or a ModelTimeoutError, the
// transport failure or RequestCancelledError.
QCoro::Task<void> awaitReplyHead(std::shared_ptr<HttpExchange> exchange, ModelLimits limits);

// The body of a streamed request's reply that failed, decoded as UTF-8: what
// arrives within the idle limit, cut (at a character boundary) at the
// error-body cap.
QCoro::Task<QString> readBody(std::shared_ptr<HttpExchange> exchange, ModelLimits limits);

// A whole-reply exchange read within the plain limit.
struct WholeReply {
  int status = 0;
  QByteArray body;
  QString contentType;
  // The body decoded by the charset its Content-Type names.
  QString text() const;
};
// Fails with oversizedReplyError when a reply of HTTP 200 is longer than the
// reply cap; the body of any other status is cut at the error-body cap.
QCoro::Task<WholeReply> readWholeReply(std::shared_ptr<HttpExchange> exchange, ModelLimits limits);

// Reads a streamed body line by line within the idle limit and the line
// cap; false when the exchange was cancelled or `stopped` holds.
QCoro::Task<bool> readStreamLines(std::shared_ptr<HttpExchange> exchange, ModelLimits limits,
                                  std::function<void(QByteArrayView)> onLine, std::function<bool()> stopped);

// The body decoded strictly as UTF-8 (a format error otherwise).
QString strictUtf8(const QByteArray& body);

// The failure of a stream that ended without its terminal event.
AIException interruptedStreamError(bool freeChannel);

// Logs a reply other than HTTP 200 (the body redacted) and gives the
// AIException the caller receives for it.
AIException providerFailure(const EndpointConfig& config, int status, const QString& body,
                            const QStringList& secrets);

// What the caller of a model request receives for a failure.
enum class FailureForm {
  asIs,              // unchanged (pre-flight failures, already mapped ones)
  keepTimeouts,      // an AIException and the time-outs unchanged, the rest mapped
  allAsAIException,  // an AIException unchanged, everything else mapped
};
// The failure in `form` (mapped by toAIException with `freeChannel`). A
// cancelled request stays RequestCancelledError in every form.
std::exception_ptr callerFailure(std::exception_ptr error, FailureForm form, bool freeChannel = false);
bool isCancellation(const std::exception_ptr& error);

// Ends a stream with a failure in `form`; a cancelled request ends it
// without one (its listener has already left).
template <class T>
void failStream(const StreamSink<T>& sink, std::exception_ptr error, FailureForm form, bool freeChannel = false) {
  if (isCancellation(error)) return;
  sink.fail(callerFailure(std::move(error), form, freeChannel));
}

}  // namespace pnd
