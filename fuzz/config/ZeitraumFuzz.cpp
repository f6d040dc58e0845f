// Any text as a stored period: the tests must not crash, and a valid period drawn into the finest
// grid must give a text that draws the same cells again.
#include "config/BreloZeitraum.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (int day = 0; day <= 8; ++day) PeriodContains(text, day, QTime(12, 0));
    ZeitraumGrid grid(12);
    if (TextToGrid(text, grid) != IsValidPeriod(text)) std::abort();
    if (!IsValidPeriod(text)) return 0;
    const QString drawn = GridToText(grid);
    ZeitraumGrid again(12);
    if (!drawn.isEmpty() && !TextToGrid(drawn, again)) std::abort();
    for (int day = 1; day <= ZeitraumGrid::Days; ++day)
        for (int row = 0; row < grid.rows(); ++row)
            if (grid.isMarked(day, row) != again.isMarked(day, row)) std::abort();
    return 0;
}
