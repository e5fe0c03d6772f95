#pragma once

// How enumerations carry their stored value names and text
// forms. A value is stored by its value name ("blackGold") and printed as the
// enumeration's name, a full stop and the value name ("AppStyle.blackGold").
// Declaration order is part of the contract: indexes select forms elsewhere
// (AppStyle picks its style metrics, RevealStatus the outcome's text form).
//
//   valueName(AppStyle::blackGold)               -> "blackGold"
//   textForm(AppStyle::blackGold)                -> "AppStyle.blackGold"
//   enumFromName<AppStyle>("fresh")              -> AppStyle::fresh
//   enumFromNameOr<AppStyle>("x", AppStyle::spacious)
//   enumIndex(AppStyle::fresh)                   -> 1
//   enumValues<AppStyle>()                        -> every value in order
//
// Identifiers that are C++ keywords carry a trailing underscore in code
// (ProjectCardAction::export_, OpKind::delete_); their value names do not.
// Values nothing uses are declared as unusedN so later indexes stay right;
// their names are never stored. Private enumerations keep the leading
// underscore in their printed name ("_Step.outline") while the C++ type has
// a plain name (DissectStep).

#include "core/host_platform.h"
#include "core/mutation_result.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <type_traits>
#include <vector>

namespace pnd {

namespace enum_detail {
// Splits "a, b, c_" into value names ("a", "b", "c").
QStringList splitValueList(const char* list);
}  // namespace enum_detail

template <typename E>
struct EnumMeta;  // specialised by PND_ENUM / PND_ENUM_META for every enumeration

#define PND_ENUM_META(Type, Printed, ListText)                                  \
  template <>                                                                   \
  struct EnumMeta<Type> {                                                       \
    static constexpr const char* printedName = Printed;                         \
    static const QStringList& names() {                                         \
      static const QStringList n = enum_detail::splitValueList(ListText);       \
      return n;                                                                 \
    }                                                                           \
  };

// Declares `enum class Type { values }` and its names. Printed is the
// enumeration name used in text forms.
#define PND_ENUM(Type, Printed, ...)          \
  enum class Type { __VA_ARGS__ };            \
  PND_ENUM_META(Type, Printed, #__VA_ARGS__)

template <typename E>
int enumIndex(E value) {
  return static_cast<int>(static_cast<std::underlying_type_t<E>>(value));
}

template <typename E>
int enumCount() {
  return static_cast<int>(EnumMeta<E>::names().size());
}

template <typename E>
QString valueName(E value) {
  const QStringList& n = EnumMeta<E>::names();
  const int i = enumIndex(value);
  return i >= 0 && i < n.size() ? n[i] : QString();
}

template <typename E>
QString enumName() {
  return QString::fromLatin1(EnumMeta<E>::printedName);
}

template <typename E>
QString textForm(E value) {
  return enumName<E>() + u'.' + valueName(value);
}

// The value whose name equals `name` exactly (case-sensitive). Unused
// placeholders are never matched.
template <typename E>
std::optional<E> enumFromName(const QString& name) {
  const QStringList& n = EnumMeta<E>::names();
  for (int i = 0; i < n.size(); ++i)
    if (n[i] == name && !n[i].startsWith(QLatin1String("unused"))) return static_cast<E>(i);
  return std::nullopt;
}

template <typename E>
E enumFromNameOr(const QString& name, E fallback) {
  return enumFromName<E>(name).value_or(fallback);
}

template <typename E>
std::vector<E> enumValues() {
  std::vector<E> out;
  for (int i = 0; i < enumCount<E>(); ++i) out.push_back(static_cast<E>(i));
  return out;
}

// ---- enumerations declared elsewhere in core ------------------------------
PND_ENUM_META(MutationErrorCode, "MutationErrorCode",
              "projectRootAmbiguity, pathEscape, revisionConflict, unresolvedRecovery, migrationRequired, "
              "protocolUnavailable, storageFailure")
PND_ENUM_META(PlatformKind, "PlatformKind", "windows, macOS, linux, android")

// ---- the endpoint protocol, stored in every endpoint record ---------------
PND_ENUM(Protocol, "Protocol", openai, anthropic)

// Every module declares its own enumerations with PND_ENUM in its *_enums.h
// (shell/shell_enums.h, ai/ai_enums.h, …), next to the code that uses them.

// ---- shared messages, used verbatim by several screens -------------------------
inline const QString kPdfNeedsChineseFontMessage = QStringLiteral(
    "导出 PDF 需要一份中文字体：请先联网一次，或到「设置 → 外观 → 应用字体」里下载 / 导入一款字体，然后再导出。");
inline const QString kFreeModelNotForToolsMessage = QStringLiteral(
    "公益模型不能用在这几个工具上：蒸馏 / 拆书 / 扫榜 / 脑洞 / 简介。「起名」可以用公益模型；"
    "这几个请先在模型选择里换成官方模型或你自己的接入。");
inline const QString kGenerationStoppedMessage = QStringLiteral("用户已停止生成");

// ---- small text forms of shared records ------------------------------------------
// folder + "/" + name + ".md"
QString relativeMarkdownPath(const QString& folder, const QString& name);
// label + ": " + value
QString labelledValue(const QString& label, const QString& value);
// "[" + title + "](" + address + ")" + "\n" + text
QString markdownLinkWithText(const QString& title, const QString& address, const QString& text);
// "[" + text + "](" + address + ")"
QString markdownLink(const QString& text, const QString& address);
// A decimal with at least one digit after the point: 1 -> "1.0", 1.15 -> "1.15".
QString decimalText(double value);

}  // namespace pnd
