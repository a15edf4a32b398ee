#pragma once

#include <QtGlobal>

/// The kinds of print task, the parcel's ReportOperator: Korvane's task actions set them and Tessling runs
/// them. Both programs take the numbers from here. Any other value (6, 7, 9, 11 to 255) is no task: Tessling
/// runs nothing for it.
enum TaskKind : quint8 {
    KindPrint = 0,
    KindPreview = 1,
    KindDesign = 2, ///< preview with the design button
    KindUpload = 3, ///< templates to the server
    KindDown = 4, ///< templates from the server
    KindBindPrinter = 5,
    KindCustomPrint = 8, ///< the report manager
    KindPictureUpload = 10,
};
