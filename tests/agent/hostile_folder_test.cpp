// A novel whose own folders lead out of it through a link. Opening it is
// refused with a sentence naming the link, and every way a session writes
// into a novel (accepting an AI edit, an assistant turn, a generation and
// its adoption, the trash) is refused the same way: nothing outside the
// novel changes, byte for byte.
#include "agent/agent_run_journal.h"
#include "agent/agent_runner.h"
#include "agent/agent_toolbox.h"
#include "agent/file_tools.h"
#include "ai/model_access_hooks.h"
#include "ai/openai_compatible_client.h"
#include "client_fixture.h"
#include "fake_model_server.h"
#include "log_capture.h"
#include "projects/store/novel_layout.h"
#include "projects/store/project_file_manager.h"
#include "tests/writing/pipeline/pipeline_fixture.h"
#include "writing/review_confirm.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QMap>
#include <QNetworkAccessManager>

using namespace pnd;
using namespace pnd::test;

namespace {

// Every entry under `folder`: a file by the SHA-256 of its bytes, a link by
// its target, a folder as such.
QMap<QString, QByteArray> fingerprint(const QString& folder) {
  QMap<QString, QByteArray> out;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    if (info.isSymLink())
      out[path] = "link " + info.symLinkTarget().toUtf8();
    else if (info.isDir())
      out[path] = "folder";
    else
      out[path] = QCryptographicHash::hash(readAt(path), QCryptographicHash::Sha256).toHex();
  }
  return out;
}

// Moves the novel's folder `name` to `outside` and leaves a link to it in
// its place, as a novel copied with its links would have it.
QString linkOut(const QString& root, const QString& name, const QString& outside) {
  const QString target = outside + u'/' + name;
  EXPECT_TRUE(QDir().mkpath(outside));
  EXPECT_TRUE(QDir().rename(root + u'/' + name, target));
  EXPECT_TRUE(QFile::link(target, root + u'/' + name));
  return target;
}

QString linkSentence(const QString& name) { return QStringLiteral("「") + name + QStringLiteral("」是指向小说文件夹外的链接"); }

}  // namespace

TEST(HostileFolder, ANovelWhoseOwnFolderLinksOutIsNotOpenedAndTheLineNamesTheLink) {
  for (const QString& name : {layout::appFolder(), layout::chaptersFolder(), layout::materialsFolder()}) {
    SCOPED_TRACE(name.toStdString());
    StoreWorld world;
    const QString root = world.makeNovel(QStringLiteral("远山"), QStringLiteral("p-far"), {QStringLiteral("第1章.md")});
    writeAt(root + QStringLiteral("/小说资料/人物库.md"), "# 人物库\n");
    const QString outside = world.home.root() + QStringLiteral("/outside");
    const QString target = linkOut(root, name, outside);
    const auto before = fingerprint(outside);

    const auto opened = runTask(world.s().workspace.openProject(root));
    ASSERT_TRUE(opened.isFailure());
    const QString line = world.s().workspace.lastOpenFailure();
    EXPECT_TRUE(line.contains(linkSentence(name))) << line.toStdString();
    EXPECT_TRUE(line.contains(target)) << line.toStdString();
    EXPECT_FALSE(world.s().workspace.currentSession().has_value());
    EXPECT_EQ(fingerprint(outside), before);
  }
  // A link that stays inside the novel is the writer's own business.
  StoreWorld world;
  const QString root = world.makeNovel(QStringLiteral("近水"), QStringLiteral("p-near"), {QStringLiteral("第1章.md")});
  ASSERT_TRUE(QDir().rename(root + QStringLiteral("/章节内容"), root + QStringLiteral("/正文")));
  ASSERT_TRUE(QFile::link(root + QStringLiteral("/正文"), root + QStringLiteral("/章节内容")));
  EXPECT_TRUE(runTask(world.s().workspace.openProject(root)).isSuccess()) << world.s().workspace.lastOpenFailure().toStdString();
}

TEST(HostileFolder, EveryWriteOfASessionIsRefusedAndNothingOutsideChanges) {
  PipelineWorld w;
  ASSERT_TRUE(w.model.started);
  const QString root = w.root;
  const QString chapter2 = root + QStringLiteral("/章节内容/第2章.md");
  writeAt(chapter2, "# 第2章\n\n第二章正文");
  w.reindex();

  // Made while the novel was sound: an edit waiting for review and a
  // generated candidate waiting for adoption.
  const QString before = QString::fromUtf8(readAt(w.chapterPath()));
  ASSERT_TRUE(runTask(w.world.s().pendingEdits.add(root, kChapterRel, before, QStringLiteral("AI 改过的第一章"))).isSuccess());
  const PendingEdit edit = *w.world.s().pendingEdits.findEdit(root, kChapterRel);
  w.model.set({200, {QStringLiteral("　　雪停了，林照推门出去，院里一片白。")}});
  auto first = w.flow();
  const auto made = drainProgress(first->run(w.request()));
  ASSERT_TRUE(!made.isEmpty() && made.last().candidateId);
  const QString candidateId = *made.last().candidateId;

  // Then the hidden folder becomes a link out of the novel.
  const QString outside = w.world.home.root() + QStringLiteral("/elsewhere");
  linkOut(root, layout::appFolder(), outside);
  const auto outsideBefore = fingerprint(outside);
  const auto chaptersBefore = fingerprint(root + QStringLiteral("/章节内容"));
  const QString line = linkSentence(layout::appFolder());

  // Accepting the AI edit: refused before the chapter or its version is touched.
  const PendingEditConfirmer confirmer(&w.world.s().pendingEdits, w.world.s().files, w.manuscript.land());
  const auto accepted = runTask(confirmer.accept(root, edit, edit.after));
  ASSERT_TRUE(accepted.isFailure());
  EXPECT_TRUE(accepted.errorOrNull()->message().contains(line)) << accepted.errorOrNull()->message().toStdString();

  // An assistant turn against the loopback model: its run journal is not written.
  FakeModelServer server;
  server.enqueue(answerReply(QStringLiteral("好的，我看过了。")));
  auto access = std::make_shared<ModelAccess>();
  access->credentials.loopbackMakerHostsAllowed = true;
  QNetworkAccessManager http;
  EndpointConfig c;
  c.id = QStringLiteral("custom-1");
  c.name = QStringLiteral("本地模型");
  c.baseUrl = server.baseUrl() + QStringLiteral("/v1");
  c.apiKey = QStringLiteral("sk-test-key-123");
  c.protocol = Protocol::openai;
  c.modelId = QStringLiteral("test-model");
  auto box = std::make_shared<AgentToolbox>();
  box->projectRoot = root;
  registerProjectFileTools(*box);
  auto runner = AgentRunner::create(OpenAiCompatibleClient::create(c, access, &http), box);
  runner->journal = AgentRunJournal::forProject(root);
  LogCapture turnLog;
  auto [reply, error] = attempt(runner->run({}, QStringLiteral("系统"), QStringLiteral("看看第一章")));
  ASSERT_FALSE(error) << errorText(error).toStdString();
  EXPECT_EQ(reply->text, QStringLiteral("好的，我看过了。"));
  bool journalRefused = false;
  for (const QString& l : turnLog.lines()) journalRefused |= l.contains(QStringLiteral("写账本失败")) && l.contains(line);
  EXPECT_TRUE(journalRefused) << turnLog.lines().join(u'\n').toStdString();

  // A generation: the stream arrives, its candidate is not written.
  w.model.set({200, {QStringLiteral("　　第二场雪落下来。")}});
  auto second = w.flow();
  const auto generated = drainProgress(second->run(w.request()));
  ASSERT_FALSE(generated.isEmpty());
  EXPECT_EQ(generated.last().stage, FirstChapterStage::failed);
  EXPECT_TRUE(generated.last().message.contains(line)) << generated.last().message.toStdString();

  // Adopting the earlier candidate: refused under the lock it cannot take.
  const AdoptOutcome adopted = runTask(first->adopt(candidateId, {true}));
  EXPECT_FALSE(adopted.ok);
  EXPECT_TRUE(adopted.message.contains(line)) << adopted.message.toStdString();

  // The trash.
  const auto trashed = ProjectFileManager(w.world.s().files).moveFileToProjectTrash(root, chapter2);
  ASSERT_TRUE(trashed.isFailure());
  EXPECT_TRUE(trashed.errorOrNull()->message().contains(line)) << trashed.errorOrNull()->message().toStdString();

  EXPECT_EQ(fingerprint(outside), outsideBefore);
  EXPECT_EQ(fingerprint(root + QStringLiteral("/章节内容")), chaptersBefore);
  EXPECT_EQ(QString::fromUtf8(readAt(w.chapterPath())), before);
}
