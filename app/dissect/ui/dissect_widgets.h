#pragma once
// The pieces 小说拆解 and 风格蒸馏 share: a clickable box, the search row, a
// centred hint, notice lines and the cards of search hits.
#include "dissect/web_novel_sources.h"

#include <QFrame>
#include <QList>
#include <QString>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace pnd {

// A framed box that acts on a left click (the drop zone).
class ClickableBox : public QFrame {
 public:
  ClickableBox(const QString& key, QWidget* parent);
  std::function<void()> onClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
};
void setClickableBoxActive(QFrame* box, bool active);

struct SearchRow {
  QWidget* widget;
  QLineEdit* field;
  QPushButton* clear;
  QPushButton* search;
  QHBoxLayout* row;
};
// The keyword field (hint "例如：斗破苍穹") with its 清空 button, and 搜索.
SearchRow searchRow(const QString& fieldKey, const QString& clearKey, const QString& searchKey, QWidget* parent);
// 搜索 while a search runs: the turning ring in place of its label (key:
// the button's key + "-busy"), the button as wide as before.
void setSearchBusy(QPushButton* search, bool busy);

QWidget* hintPanel(const QString& key, const QString& icon, const QString& title, const QString& line, QWidget* parent);
// An orange line, hidden while empty.
QLabel* noticeLine(const QString& key, QWidget* parent);
void showNotice(QLabel* line, const QString& text);
// Whether no site of the set has an address: a search would ask nobody.
bool noWebNovelSiteConfigured(const WebNovelSourcesOptions& sources);
// The one line a search says then, ending in what to do instead (`upload`,
// e.g. "直接上传 TXT（一样能拆）").
QString noWebNovelSiteLine(const QString& upload);
// One "· " line per notice, keyed prefix + index.
void setNoticeLines(QVBoxLayout* column, const QStringList& notices, const QString& keyPrefix);
// One card per hit (title, site tag, 匹配度, author), keyed prefix + index.
void fillHitCards(QVBoxLayout* column, const QList<WebNovelHit>& hits, const QString& keyPrefix, bool enabled,
                  const std::function<void(int)>& open, const QString& authorPrefix = QString());

}  // namespace pnd
