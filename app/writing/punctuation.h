#pragma once

// Half-width punctuation typed into Chinese prose turned into the full-width
// forms, leaving code, bare web addresses and link targets alone, pairing
// straight quotes and converting a full stop only where it ends a Chinese
// sentence. Pure functions; positions are UTF-16 indexes.

#include <QList>
#include <QString>
#include <vector>

namespace pnd {

struct PunctuationRule {
  QString from;
  QString to;
  QString note;
};

struct PunctuationMatch {
  qsizetype start = 0;
  QString from;
  QString to;
  PunctuationRule rule;  // to and note are those of this replacement
};

// The ten built-in rules, in their order of trial.
const QList<PunctuationRule>& defaultPunctuationRules();
inline const QString kTemporaryRuleNote = QStringLiteral("临时规则：只在这一轮有效，关掉窗口就没了");
inline const QString kUnpairedQuoteMark = QStringLiteral("引号不配对");

bool isHanCharacter(QChar c);
bool isChinesePunctuation(QChar c);

// One flag per position: true where nothing may be replaced.
std::vector<bool> protectedSpans(const QString& text);
QList<PunctuationMatch> planPunctuation(const QString& text, const QList<PunctuationRule>& rules);
QString applyPunctuationRules(const QString& text, const QList<PunctuationRule>& rules);
// Planned replacements whose note says a quote had no partner.
int unpairedQuoteCount(const QList<PunctuationMatch>& plan);

}  // namespace pnd
