/*
 * Asks the writer what to do with a tab whose document is gone from its path, and waits for the
 * answer. showAppDialog builds the content through a callback; each button closes the dialog with
 * its answer as a number, and the coroutine turns that number back into the enum. Following is
 * offered only when a candidate was given, and a dismissed dialog gives no answer.
 */
#include "projects/ui/workbench/missing_document_dialog.h"

#include "shell/ui/app_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace pnd {

namespace {

// The answer travels through the dialog's QVariant as its number.
void addAnswerButton(AppDialog& d, QHBoxLayout* row, QWidget* box, const QString& text, const QString& key,
                     MissingDocumentAnswer answer) {
  auto* button = new QPushButton(text, box);
  button->setObjectName(key);
  // The dialog is the connection's context object, so the captured reference is not used after the
  // dialog is destroyed.
  QObject::connect(button, &QPushButton::clicked, &d, [&d, answer] { d.close(QVariant(int(answer))); });
  row->addWidget(button);
  // Closing the tab is what the Enter key picks.
  if (answer == MissingDocumentAnswer::close) button->setDefault(true);
}

}  // namespace

QCoro::Task<std::optional<MissingDocumentAnswer>> askMissingDocument(ProjectDocument document,
                                                                     std::optional<ProjectDocument> candidate,
                                                                     QWidget* context) {
  auto asking = showAppDialog<int>(
      [document, candidate](AppDialog& d) -> QWidget* {
        auto* box = new QWidget;
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(20, 20, 20, 16);
        auto* title = new QLabel(QStringLiteral("文档已不在原位置"), box);
        QFont f = title->font();
        f.setBold(true);
        title->setFont(f);
        col->addWidget(title);
        QString text = QStringLiteral("「") + document.title + QStringLiteral("」可能被移动、改名或删除了。\n\n原路径：") +
                       document.filePath;
        if (candidate)
          text += QStringLiteral("\n\n项目里找到一个同名文件，可以让标签跟过去：\n") + candidate->filePath;
        auto* body = new QLabel(text, box);
        body->setObjectName(QStringLiteral("missing-doc-text"));
        // Titles and paths are the writer's own text: plain format keeps characters such as < from
        // being read as markup.
        body->setTextFormat(Qt::PlainText);
        body->setWordWrap(true);
        col->addWidget(body);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        addAnswerButton(d, row, box, QStringLiteral("先留着"), QStringLiteral("missing-doc-keep"),
                        MissingDocumentAnswer::keep);
        if (candidate)
          addAnswerButton(d, row, box, QStringLiteral("跟随到新位置"), QStringLiteral("missing-doc-follow"),
                          MissingDocumentAnswer::follow);
        addAnswerButton(d, row, box, QStringLiteral("关闭标签"), QStringLiteral("missing-doc-close"),
                        MissingDocumentAnswer::close);
        col->addLayout(row);
        return box;
      },
      context);
  const std::optional<int> answer = co_await std::move(asking);
  if (!answer) co_return std::nullopt;
  // Only the three known numbers are mapped back; another value would count as no answer.
  switch (MissingDocumentAnswer(*answer)) {
    case MissingDocumentAnswer::keep: co_return MissingDocumentAnswer::keep;
    case MissingDocumentAnswer::follow: co_return MissingDocumentAnswer::follow;
    case MissingDocumentAnswer::close: co_return MissingDocumentAnswer::close;
  }
  co_return std::nullopt;
}

}  // namespace pnd
