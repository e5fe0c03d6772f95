#pragma once

#include <QString>
#include <functional>

namespace pnd {

// One line to the debug output: the prefix ("[tag] " or "ClassName: "), the
// Chinese sentence and, after " — ", the error. Every line passes the
// installed redactor first, so secrets and manuscript text never leave here.
void logLine(const QString& prefix, const QString& sentence, const QString& error = {});

// Where lines go (standard error by default). Tests capture them here.
using LogSink = std::function<void(const QString& line)>;
void setLogSink(LogSink sink);

// Installed by the diagnostics code once it exists; identity until then.
using LogRedactor = std::function<QString(const QString& line)>;
void setLogRedactor(LogRedactor redactor);

}  // namespace pnd
