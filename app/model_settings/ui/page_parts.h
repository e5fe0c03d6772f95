#pragma once
// The frame the model settings pages share: a scrolling column with the
// page margins, and the line a page shows before start-up has built what it
// needs.
#include <QString>

class QVBoxLayout;
class QWidget;

namespace pnd {

// Fills `page` with a frameless scroll area; the column inside it.
QVBoxLayout* scrollingPageColumn(QWidget* page, const QString& scrollKey);
// "设置还没加载好，稍后再打开这一页。" as the page's only content.
void showNotLoaded(QWidget* page, const QString& key);

}  // namespace pnd
