#pragma once
// The substring search that packet operations run over the whole text.

#include <QStringView>

// First position of `needle` in `hay` at or after `from`, exactly as QStringView::indexOf
// (the same UTF-16 units); -1 when there is none.
qsizetype FindText(QStringView hay, QStringView needle, qsizetype from = 0);
