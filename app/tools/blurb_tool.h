#pragma once

// 简介: the material the writer hands in (capped at 50,000 characters), the
// prompt, and the reading of the reply into styled synopses.

#include "projects/store/generation_history.h"

#include <QList>
#include <QString>

namespace pnd {

struct BlurbMaterial {
  QString name;
  QString text;
};

struct BlurbMaterialText {
  QString text;
  qsizetype total = 0;
  qsizetype used = 0;
};

constexpr qsizetype kBlurbMaterialCap = 50000;
constexpr int kBlurbHistoryCap = 50;

// Adds or replaces by name (a replaced one moves to the end).
void addBlurbMaterial(QList<BlurbMaterial>& list, BlurbMaterial material);
BlurbMaterialText buildBlurbMaterial(const QList<BlurbMaterial>& materials);
QString buildBlurbPrompt(const QString& band, const QString& extra, const QString& material, const QString& title,
                         const QString& reference);
QString blurbSystemPrompt();
QList<BlurbVariant> parseBlurbs(const QString& reply);
QString blurbLengthLabel(const QString& text);
QString blurbPreview(const BlurbRun& run);
QString blurbErrorText(const QString& message);
// "x.x" (characters / 10,000, one decimal).
QString tenThousands(qsizetype count);
QString blurbCopyText(const QList<BlurbVariant>& blurbs);
// "03-07 09:05"
QString monthDayTime(const QDateTime& time);

}  // namespace pnd
