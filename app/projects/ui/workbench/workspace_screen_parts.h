#pragma once
// What the workspace screen's files share and nobody else needs.
#include <QString>

class QWidget;

namespace pnd::workbench {

inline const QString kLogPrefix = QStringLiteral("[pendraleth] ");
// A notice floats for two seconds, lifted above the editor's save status.
inline constexpr int kNoticeMs = 2000;
inline constexpr int kNoticeFooter = 40;

// The page of a view that is not there (yet): its name and the
// under-construction hint.
QWidget* placeholderPage(const QString& name, QWidget* parent);

}  // namespace pnd::workbench
